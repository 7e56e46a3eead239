// SPDX-License-Identifier: MIT
// The synthesizer host's process thread on a private JACK server: it plays
// notes, controllers and pitch bends itself, while program changes load
// samples from disk on the MIDI thread, and in all of that it never takes a
// lock or calls the allocator. Every allocator and lock entry point of the
// process (ours, FluidSynth's, GLib's, libjack's) is intercepted here and
// counted per JACK process callback; the host's callback is told apart by
// its client's name.
#include <dlfcn.h>
#include <link.h>
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <pthread.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "device_synth.h"
#include "audio_probe.h"
#include "jack_env.h"
#include "peer_client.h"
#include "sfman_sf2_writer.h"
#include "temp_folder.h"
#include "synth_host.h"

using namespace yav::test;
using yav::sfsynth::DeviceSynth;
using yav::sfsynth::SynthHost;
namespace fs = std::filesystem;

namespace {

testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment(64));

const char* const kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

}  // namespace

// Not beside a sanitizer, which has an allocator of its own.
#ifndef YAV_NO_INTERCEPT
namespace {

// One process callback as registered, with what its runs did.
struct Callback {
    jack_client_t* client = nullptr;
    JackProcessCallback real = nullptr;
    void* arg = nullptr;
    std::atomic<long> cycles{0};
    std::atomic<long> allocations{0};
    std::atomic<long> gompAllocations{0};
    std::atomic<long> locks{0};
};

constexpr int kMaxCallbacks = 16;
Callback callbacks[kMaxCallbacks];
std::atomic<int> registered{0};
thread_local Callback* running = nullptr;  // the callback this thread is in
std::atomic<long> locksElsewhere{0};
std::atomic<long> glibLocksElsewhere{0};

// Where libgomp lies in memory: FluidSynth's renderer enters an OpenMP
// parallel region every block, and libgomp allocates and frees the region's
// team then. That is counted apart (see the test).
uintptr_t gompFrom = 0, gompTo = 0;

// What libgomp allocated on this thread and has not freed yet (it frees
// through a tail call, so the caller of free is not libgomp's).
thread_local void* gompBlocks[8];

void Allocated(void* caller, void* block) {
    if (running == nullptr) return;
    const auto at = reinterpret_cast<uintptr_t>(caller);
    if (at >= gompFrom && at < gompTo) {
        for (void*& slot : gompBlocks)
            if (slot == nullptr) {
                slot = block;
                break;
            }
        running->gompAllocations.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    running->allocations.fetch_add(1, std::memory_order_relaxed);
}

void Freeing(void* block) {
    if (running == nullptr || block == nullptr) return;
    for (void*& slot : gompBlocks)
        if (slot == block) {
            slot = nullptr;
            return;
        }
    running->allocations.fetch_add(1, std::memory_order_relaxed);
}
void Locking(bool glib = false) {
    if (running != nullptr)
        running->locks.fetch_add(1, std::memory_order_relaxed);
    else
        (glib ? glibLocksElsewhere : locksElsewhere).fetch_add(1, std::memory_order_relaxed);
}

int Wrapped(jack_nframes_t frames, void* arg) {
    auto* c = static_cast<Callback*>(arg);
    running = c;
    const int result = c->real(frames, c->arg);
    running = nullptr;
    c->cycles.fetch_add(1, std::memory_order_relaxed);
    return result;
}

template <class F>
F Next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

using MutexFn = int (*)(pthread_mutex_t*);
using RwFn = int (*)(pthread_rwlock_t*);
using GMutexFn = void (*)(void*);
using GTryFn = int (*)(void*);
using SetProcessFn = int (*)(jack_client_t*, JackProcessCallback, void*);
MutexFn realLock, realTryLock;
RwFn realRdLock, realWrLock;
GMutexFn realGLock, realGRecLock;
GTryFn realGTryLock;
SetProcessFn realSetProcess;

// Before any thread of ours or of a library's starts.
void Resolve() {
    realLock = Next<MutexFn>("pthread_mutex_lock");
    realTryLock = Next<MutexFn>("pthread_mutex_trylock");
    realRdLock = Next<RwFn>("pthread_rwlock_rdlock");
    realWrLock = Next<RwFn>("pthread_rwlock_wrlock");
    realGLock = Next<GMutexFn>("g_mutex_lock");
    realGRecLock = Next<GMutexFn>("g_rec_mutex_lock");
    realGTryLock = Next<GTryFn>("g_mutex_trylock");
    realSetProcess = Next<SetProcessFn>("jack_set_process_callback");
}
int FindGomp(dl_phdr_info* info, size_t, void*) {
    if (info->dlpi_name == nullptr || std::strstr(info->dlpi_name, "libgomp") == nullptr) return 0;
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& h = info->dlpi_phdr[i];
        if (h.p_type != PT_LOAD) continue;
        const uintptr_t from = info->dlpi_addr + h.p_vaddr;
        if (gompFrom == 0 || from < gompFrom) gompFrom = from;
        gompTo = std::max<uintptr_t>(gompTo, from + h.p_memsz);
    }
    return 1;
}
__attribute__((constructor)) void ResolveEarly() {
    Resolve();
    dl_iterate_phdr(&FindGomp, nullptr);
}

}  // namespace

extern "C" {
void* __libc_malloc(size_t);
void* __libc_calloc(size_t, size_t);
void* __libc_realloc(void*, size_t);
void* __libc_memalign(size_t, size_t);
void __libc_free(void*);

void* malloc(size_t n) {
    void* p = __libc_malloc(n);
    Allocated(__builtin_return_address(0), p);
    return p;
}
void* calloc(size_t n, size_t size) {
    void* p = __libc_calloc(n, size);
    Allocated(__builtin_return_address(0), p);
    return p;
}
void* realloc(void* old, size_t n) {
    Freeing(old);
    void* p = __libc_realloc(old, n);
    Allocated(__builtin_return_address(0), p);
    return p;
}
void* memalign(size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    Allocated(__builtin_return_address(0), p);
    return p;
}
void* aligned_alloc(size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    Allocated(__builtin_return_address(0), p);
    return p;
}
int posix_memalign(void** out, size_t align, size_t n) {
    void* p = __libc_memalign(align, n);
    Allocated(__builtin_return_address(0), p);
    if (p == nullptr) return ENOMEM;
    *out = p;
    return 0;
}
void free(void* p) {
    Freeing(p);
    __libc_free(p);
}

int pthread_mutex_lock(pthread_mutex_t* m) {
    Locking();
    if (realLock == nullptr) Resolve();
    return realLock(m);
}
int pthread_mutex_trylock(pthread_mutex_t* m) {
    Locking();
    if (realTryLock == nullptr) Resolve();
    return realTryLock(m);
}
int pthread_rwlock_rdlock(pthread_rwlock_t* l) {
    Locking();
    if (realRdLock == nullptr) Resolve();
    return realRdLock(l);
}
int pthread_rwlock_wrlock(pthread_rwlock_t* l) {
    Locking();
    if (realWrLock == nullptr) Resolve();
    return realWrLock(l);
}
// GLib's GMutex is a futex of its own on Linux, not a pthread mutex.
void g_mutex_lock(void* m) {
    Locking(true);
    if (realGLock == nullptr) Resolve();
    realGLock(m);
}
int g_mutex_trylock(void* m) {
    Locking(true);
    if (realGTryLock == nullptr) Resolve();
    return realGTryLock(m);
}
void g_rec_mutex_lock(void* m) {
    Locking(true);
    if (realGRecLock == nullptr) Resolve();
    realGRecLock(m);
}

int jack_set_process_callback(jack_client_t* client, JackProcessCallback cb, void* arg) {
    const int i = registered.fetch_add(1);
    if (i >= kMaxCallbacks) return -1;
    callbacks[i].client = client;
    callbacks[i].real = cb;
    callbacks[i].arg = arg;
    if (realSetProcess == nullptr) Resolve();
    return realSetProcess(client, &Wrapped, &callbacks[i]);
}
}

namespace {

Callback* CallbackOf(jack_client_t* client) {
    for (int i = 0; i < std::min(registered.load(), kMaxCallbacks); ++i)
        if (callbacks[i].client == client) return &callbacks[i];
    return nullptr;
}

// A client whose callback locks and allocates once: the counting sees it.
struct Offender {
    jack_client_t* client = nullptr;
    std::atomic<bool> done{false};
    std::mutex mu;
    static int Process(jack_nframes_t, void* arg) {
        auto* self = static_cast<Offender*>(arg);
        if (!self->done.exchange(true)) {
            std::lock_guard lock(self->mu);
            // operator new called directly, which the compiler must keep (a
            // new-expression whose block nobody reads may be left out).
            void* volatile block = ::operator new[](64);
            ::operator delete[](block);
        }
        return 0;
    }
};

}  // namespace

TEST(SynthProcessThread, PlaysChannelMessagesWithNoLockAndNoAllocationWhileProgramsLoadFromDisk) {
    if (!fs::exists(kFluidR3)) GTEST_SKIP() << kFluidR3 << " is not installed";

    {
        Offender offender;
        jack_status_t status{};
        offender.client = jack_client_open("yav-rt-offender", JackNoStartServer, &status);
        ASSERT_NE(offender.client, nullptr);
        jack_set_process_callback(offender.client, &Offender::Process, &offender);
        ASSERT_EQ(jack_activate(offender.client), 0);
        EXPECT_TRUE(Eventually([&] { return offender.done.load(); }));
        Callback* seen = CallbackOf(offender.client);
        ASSERT_NE(seen, nullptr);
        EXPECT_TRUE(Eventually([&] { return seen->cycles.load() > 2; }));
        EXPECT_GE(seen->locks.load(), 1);
        EXPECT_GE(seen->allocations.load(), 2);
        jack_client_close(offender.client);
    }

    // The source and the observer that joins it, before any font is read:
    // FluidSynth pins the samples it loads, which for a user under the usual
    // memory-lock limit takes all of it, and libjack then cannot lock a new
    // client's memory in this process.
    PeerClient source;
    ASSERT_TRUE(source.Open("yav-rt-notes", {"out"}, {}));
    ASSERT_TRUE(Server().WaitForPort(source.SourceName(0), 10s));

    yav::sfsynth::RouteFluidSynthMessages(false);
    SynthHost host;
    std::string why;
    ASSERT_TRUE(host.Open("yav-sfsynth-rt", why)) << why;
    // FluidR3_GM's samples load preset by preset: every program change reads the disk.
    auto synth = DeviceSynth::Create({"GM", {{0, kFluidR3}}, {}}, host.SampleRate(), why);
    ASSERT_TRUE(synth) << why;
    ASSERT_TRUE(synth->LoadsSamplesOnDemand());
    ASSERT_TRUE(host.AddDevice("GM", std::move(synth), why)) << why;
    ASSERT_TRUE(host.Start(false, false, why)) << why;

    ASSERT_TRUE(Server().Connect(source.SourceName(0), "yav-sfsynth-rt:GM"));
    Callback* synthCycles = nullptr;
    for (int i = 0; i < registered.load() && i < kMaxCallbacks; ++i)
        if (callbacks[i].client != nullptr &&
            std::string(jack_get_client_name(callbacks[i].client)) == "yav-sfsynth-rt")
            synthCycles = &callbacks[i];
    ASSERT_NE(synthCycles, nullptr);
    const long glibBefore = glibLocksElsewhere.load();

    // Notes held across program changes, so that voices of presets given up
    // still sound and end later; chords that run out of voices; controllers,
    // pitch bends, pressure; a few programs a second.
    std::mt19937 random(7);
    std::vector<int> held;
    // Now and then a synthesizer built anew takes the device's place, as when
    // its font is saved: the process thread hands it over to the MIDI thread.
    int replaced = 0;
    for (int step = 0; step < 600; ++step) {
        if (auto before = host.Slot(0).TakeRetired(host.Cycles().load())) ++replaced;
        if (step % 100 == 50 && !host.Slot(0).Busy()) {
            auto next = DeviceSynth::Create({"GM", {{0, kFluidR3}}, {}}, host.SampleRate(), why);
            ASSERT_TRUE(next) << why;
            EXPECT_TRUE(host.Slot(0).Offer(next));
        }
        const auto ch = static_cast<uint8_t>(random() % 4);
        const auto key = static_cast<uint8_t>(36 + random() % 60);
        switch (random() % 8) {
            case 0:
                if (step % 5 == 0)
                    source.Send(
                        0, {static_cast<uint8_t>(0xC0 | ch), static_cast<uint8_t>(random() % 128)});
                break;
            case 1:
                source.Send(0, {static_cast<uint8_t>(0xB0 | ch),
                                static_cast<uint8_t>(random() % 2 ? 7 : 64),
                                static_cast<uint8_t>(random() % 128)});
                break;
            case 2:
                source.Send(0,
                            {static_cast<uint8_t>(0xE0 | ch), static_cast<uint8_t>(random() % 128),
                             static_cast<uint8_t>(random() % 128)});
                break;
            case 3:
                source.Send(
                    0, {static_cast<uint8_t>(0xD0 | ch), static_cast<uint8_t>(random() % 128)});
                break;
            case 4:
                if (!held.empty()) {
                    const int k = held.back();
                    held.pop_back();
                    source.Send(0, {static_cast<uint8_t>(0x80 | (k >> 8)),
                                    static_cast<uint8_t>(k & 0x7F), 0});
                }
                break;
            default:
                for (int n = 0; n < (step % 50 == 0 ? 40 : 1); ++n) {
                    const auto k = static_cast<uint8_t>((key + n) & 0x7F);
                    source.Send(0, {static_cast<uint8_t>(0x90 | ch), k, 100});
                    held.push_back(ch << 8 | k);
                }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int k : held)
        source.Send(0, {static_cast<uint8_t>(0x80 | (k >> 8)), static_cast<uint8_t>(k & 0x7F), 0});
    // Long enough for every voice to end and its samples to go.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    if (auto before = host.Slot(0).TakeRetired(host.Cycles().load())) ++replaced;
    host.Stop();
    EXPECT_GE(replaced, 3);

    EXPECT_GT(synthCycles->cycles.load(), 1000);
    EXPECT_EQ(synthCycles->locks.load(), 0);
    EXPECT_EQ(synthCycles->allocations.load(), 0);
    // libgomp's team for FluidSynth's parallel region, one per block, in
    // FluidSynth's own JACK driver just the same: seen, and left to libgomp.
    std::printf("process thread: %ld cycles, %ld allocations by libgomp\n",
                synthCycles->cycles.load(), synthCycles->gompAllocations.load());
    // FluidSynth's sample cache lock, taken on the MIDI thread as programs load.
    EXPECT_GT(glibLocksElsewhere.load(), glibBefore);
}
#endif

// A note right behind a program change plays with the preset it chose: the
// note waits for the program change that the MIDI thread makes, also when
// both come in one cycle. Program 5 is a preset with no zone for key 60
// (nothing sounds), program 0 TimGM6mb's piano.
TEST(SynthProcessThread, ANoteAfterAProgramChangePlaysTheNewPreset) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    yav::test::TempFolder folder("test_sfsynth_rt");
    ASSERT_TRUE(folder.Made());
    sfman_test::Bytes font = sfman_test::Build(sfman_test::FontPlan{{{"Silent", 5, 0}}});
    // The instrument's key range, 0-127, down to key 0 alone.
    const uint8_t range[] = {sfman_test::kKeyRangeGen, 0, 0, 0x7F};
    auto at = std::search(font.begin(), font.end(), std::begin(range), std::end(range));
    ASSERT_NE(at, font.end());
    at[3] = 0;
    const std::string silent = folder.Write("silent.sf2", font);
    yav::sfsynth::RouteFluidSynthMessages(false);
    SynthHost host;
    std::string why;
    ASSERT_TRUE(host.Open("yav-sfsynth-order", why)) << why;
    auto synth =
        DeviceSynth::Create({"Mixed", {{0, silent}, {0, kTimGM6mb}}, {}}, host.SampleRate(), why);
    ASSERT_TRUE(synth) << why;
    ASSERT_TRUE(host.AddDevice("Mixed", std::move(synth), why)) << why;
    ASSERT_TRUE(host.Start(false, false, why)) << why;
    AudioProbe probe("yav-rt-probe");
    ASSERT_TRUE(probe.Open());
    // The observer that joins them sees new ports a little later than
    // their own clients do (PipeWire's JACK).
    for (const std::string& port :
         {std::string("yav-sfsynth-order:Mixed left"), std::string("yav-sfsynth-order:Mixed right"),
          probe.Port(0), probe.Port(1)})
        ASSERT_TRUE(Server().WaitForPort(port, 10s)) << port;
    ASSERT_TRUE(Server().Connect("yav-sfsynth-order:Mixed left", probe.Port(0)));
    ASSERT_TRUE(Server().Connect("yav-sfsynth-order:Mixed right", probe.Port(1)));
    PeerClient source;
    ASSERT_TRUE(source.Open("yav-rt-order", {"out"}, {}));
    for (const std::string& port : {source.SourceName(0), std::string("yav-sfsynth-order:Mixed")})
        ASSERT_TRUE(Server().WaitForPort(port, 10s)) << port;
    ASSERT_TRUE(Server().Connect(source.SourceName(0), "yav-sfsynth-order:Mixed"));
    // Sound once the connections carry it.
    ASSERT_TRUE(Eventually([&] {
        source.Send(0, {0x90, 60, 100});
        const bool loud = probe.Peak(200ms) > 1e-2f;
        source.Send(0, {0x80, 60, 0});
        return loud;
    }));
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        for (const int program : {5, 0}) {
            // A late cycle drops MIDI (the change, the note or both), and
            // on a busy machine not every client hears of it: a try that
            // gave the other answer is made again. A note played before its
            // program change gives the same wrong answer every time.
            float peak = 0;
            for (int attempt = 0; attempt < 3; ++attempt) {
                // Until the last note has died away.
                ASSERT_TRUE(Eventually([&] { return probe.Peak(100ms) < 1e-3f; }));
                source.Send(0, {0xC0, static_cast<uint8_t>(program)});
                source.Send(0, {0x90, 60, 100});
                peak = 0;
                if (program == 5) {
                    peak = probe.Peak(300ms);
                } else {
                    // However slow the machine, the new preset's note sounds.
                    Eventually([&] { return (peak = std::max(peak, probe.Peak(100ms))) > 1e-2f; },
                               5s);
                }
                source.Send(0, {0x80, 60, 0});
                if (program == 5 ? peak < 1e-3f : peak > 1e-2f) break;
            }
            if (program == 5)
                EXPECT_LT(peak, 1e-3f) << "the note came before the program change";
            else
                EXPECT_GT(peak, 1e-2f) << "xruns: " << source.Xruns();
        }
    }
}

// With render workers beside the process thread, each device's notes sound
// on its own outputs and on no other device's, whichever thread renders it.
TEST(SynthProcessThread, EachDeviceSoundsOnItsOwnOutputsWhenWorkersRenderBesideIt) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    yav::sfsynth::RouteFluidSynthMessages(false);
    SynthHost host;
    std::string why;
    ASSERT_TRUE(host.Open("yav-sfsynth-workers", why)) << why;
    const std::vector<std::string> names = {"A", "B", "C", "D", "E"};
    for (const std::string& name : names) {
        auto synth = DeviceSynth::Create({name, {{0, kTimGM6mb}}, {}}, host.SampleRate(), why);
        ASSERT_TRUE(synth) << why;
        ASSERT_TRUE(host.AddDevice(name, std::move(synth), why)) << why;
    }
    host.LimitRenderWorkers(3);
    ASSERT_TRUE(host.Start(false, false, why)) << why;
    if (std::thread::hardware_concurrency() > 3) {
        EXPECT_EQ(host.RenderWorkers(), 1u);
    }
    PeerClient source;
    ASSERT_TRUE(source.Open("yav-rt-workers", {"out"}, {}));
    AudioProbe probe("yav-rt-workers-probe");
    ASSERT_TRUE(probe.Open());
    for (size_t heard = 0; heard < names.size(); ++heard) {
        SCOPED_TRACE("listening to " + names[heard]);
        const std::string out = "yav-sfsynth-workers:" + names[heard];
        ASSERT_TRUE(Server().Connect(out + " left", probe.Port(0)));
        ASSERT_TRUE(Server().Connect(out + " right", probe.Port(1)));
        for (size_t played = 0; played < names.size(); ++played) {
            SCOPED_TRACE("playing " + names[played]);
            const std::string in = "yav-sfsynth-workers:" + names[played];
            ASSERT_TRUE(Server().Connect(source.SourceName(0), in));
            ASSERT_TRUE(Eventually([&] { return probe.Peak(100ms) < 1e-3f; }));
            if (played == heard) {
                // Sound once the connections carry it.
                EXPECT_TRUE(Eventually([&] {
                    source.Send(0, {0x90, 60, 100});
                    const bool loud = probe.Peak(200ms) > 1e-2f;
                    source.Send(0, {0x80, 60, 0});
                    return loud;
                }));
            } else {
                source.Send(0, {0x90, 60, 100});
                EXPECT_LT(probe.Peak(300ms), 1e-3f);
                source.Send(0, {0x80, 60, 0});
            }
            source.Send(0, {0xB0, 120, 0});
            ASSERT_TRUE(Server().Disconnect(source.SourceName(0), in));
        }
        ASSERT_TRUE(Server().Disconnect(out + " left", probe.Port(0)));
        ASSERT_TRUE(Server().Disconnect(out + " right", probe.Port(1)));
    }
}
