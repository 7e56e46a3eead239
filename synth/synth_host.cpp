// SPDX-License-Identifier: MIT
#include "synth_host.h"

#include <jack/midiport.h>
#include <jack/thread.h>
#include <pthread.h>

#include <algorithm>

#include <cerrno>
#include <cstdlib>
#include <cstdio>
#include <cstring>

#include "jack_library.h"

namespace yav::sfsynth {
namespace {

using jack::Libjack;

// Plays MIDI from JACK ports through one synthesizer per device and writes the sound to the
// device's two audio ports. Open, AddDevice and Start come in that order, since devices are
// refused without a client and once it is active. In each JACK cycle Process fetches the port
// buffers and has the pool run Play once per device. Play applies quick messages itself, but from
// a slow one on it queues them for MidiThread, which alone applies messages until the counts
// Pushed, Applied and Done show that the synthesizer can go back.
std::atomic<bool> JackVerbose{false};

// JACK passes this function no context pointer, so the switch it reads is shared by the whole
// process.
void OnJackMessage(const char* message) {
    if (JackVerbose.load()) std::fprintf(stderr, "yav_sfsynth: jack: %s\n", message);
}

}  // namespace

bool SynthHost::Open(const std::string& name, std::string& why) {
    // JACK's own messages about a missing server would repeat what we say.
    Libjack().set_error_function(OnJackMessage);
    Libjack().set_info_function(OnJackMessage);
    jack_status_t status{};
    client_ = Libjack().client_open(name.c_str(), JackNoStartServer, &status);
    if (client_ == nullptr) {
        why = (status & JackServerFailed) != 0
                  ? "no JACK server is running: " + jack::NoServerText()
                  : "the JACK server refused the client";
        return false;
    }
    // Both callbacks are set before Start activates the client, because JACK takes no process
    // callback from an active one.
    Libjack().set_process_callback(client_, &SynthHost::Process, this);
    Libjack().on_shutdown(client_, &SynthHost::Shutdown, this);
    return true;
}

double SynthHost::SampleRate() const { return client_ ? Libjack().get_sample_rate(client_) : 0.0; }

// JACK may have altered the name asked for if another client held it, so port names are to be
// built from this one.
std::string SynthHost::ClientName() const {
    return client_ ? Libjack().get_client_name(client_) : "";
}

// A device's place in devices_ is also its job number in the pool and its index in MidiThread's
// record of drops, so the list stays fixed while the client runs.
bool SynthHost::AddDevice(const std::string& name, std::unique_ptr<DeviceSynth> synth,
                          std::string& why) {
    if (client_ == nullptr || active_) return false;
    if (name.empty()) {
        why = "a port needs a name, and the device has none";
        return false;
    }
    auto d = std::make_unique<Device>(std::move(synth));
    d->Name = name;
    d->Midi =
        Libjack().port_register(client_, name.c_str(), JACK_DEFAULT_MIDI_TYPE, JackPortIsInput, 0);
    // Each port is tried only if the one before it was granted, so a null Right stands for a
    // failure at any of the three.
    if (d->Midi != nullptr)
        d->Left = Libjack().port_register(client_, (name + " left").c_str(),
                                          JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (d->Left != nullptr)
        d->Right = Libjack().port_register(client_, (name + " right").c_str(),
                                           JACK_DEFAULT_AUDIO_TYPE, JackPortIsOutput, 0);
    if (d->Right == nullptr) {
        for (jack_port_t* p : {d->Midi, d->Left})
            if (p != nullptr) Libjack().port_unregister(client_, p);
        why = "JACK refused its ports (another device has the same name, or the name is too long)";
        return false;
    }
    devices_.push_back(std::move(d));
    return true;
}

bool SynthHost::Start(bool connect, bool verbose, std::string& why) {
    if (client_ == nullptr || active_) return false;
    JackVerbose.store(verbose);
    verbose_ = verbose;
    // The semaphore, the MIDI thread and the workers exist before activate, since JACK may call
    // Process before activate returns.
    sem_init(&wake_, 0, 0);
    wake_ready_ = true;
    stopping_.store(false);
    midi_ = std::thread(&SynthHost::MidiThread, this, verbose);
    StartWorkers();
    if (Libjack().activate(client_) != 0) {
        why = "the JACK server would not run the client";
        return false;
    }
    active_ = true;
    if (verbose)
        std::fprintf(stderr, "yav_sfsynth: JACK library %s\n", jack::LibraryInUse().c_str());
    ScheduleMidiThread();
    // JACK connects only the ports of an active client, so this follows activate.
    if (connect) {
        for (const auto& d : devices_) ConnectToPlayback(*d);
    }
    return true;
}

void SynthHost::StartWorkers() {
    // Three devices a thread: each worker costs a wake and a sleep every
    // cycle, and renders running side by side slow one another down, so that
    // at 16 devices a thread for every three rendered each device sooner
    // than one for every two and cost a seventh less processor time for the
    // same cycle length, at 64 frames a period and at 256 (bench_sfsynth_load).
    size_t limit = worker_limit_;
    if (const char* e = std::getenv("YAV_SFSYNTH_RENDER_WORKERS"))
        limit = std::strtoul(e, nullptr, 10);
    const size_t processors = std::max(1u, std::thread::hardware_concurrency());
    // The process thread renders too, so it is taken off the count: 16 devices give 18 / 3 - 1 = 5
    // workers, 6 threads in all, and 1 to 3 devices give none. The processor count less one caps
    // this, so 4 processors allow 3 workers.
    const size_t workers = std::min(
        {limit, (devices_.size() + 2) / 3 - std::min<size_t>(devices_.size(), 1), processors - 1});
    pool_.Start(workers, devices_.size(), &SynthHost::PlayDevice, this, &MarkAudioThread);
    if (workers == 0 || !Libjack().is_realtime(client_)) return;
    // As urgent as the process thread, which waits for them within its cycle.
    const int priority = Libjack().client_real_time_priority(client_);
    for (std::thread& t : pool_.Threads())
        if (Libjack().acquire_real_time_scheduling(t.native_handle(), priority) != 0) {
            // An ordinary thread would hold the process thread up.
            std::fprintf(stderr,
                         "yav_sfsynth: no permission for real-time priority %d; the devices are "
                         "rendered one after another on JACK's process thread\n",
                         priority);
            // Starting with no workers first ends the ones that run and empties the list this loop
            // walks, so the return must follow at once.
            pool_.Start(0, devices_.size(), &SynthHost::PlayDevice, this, nullptr);
            return;
        }
}

void SynthHost::ScheduleMidiThread() {
    const pthread_t thread = midi_.native_handle();
    if (!Libjack().is_realtime(client_)) return;
    // One below the process thread, so that reading presets does not compete with rendering on
    // equal terms; the priority stays at least 1.
    const int priority = std::max(1, Libjack().client_real_time_priority(client_) - 1);
    if (Libjack().acquire_real_time_scheduling(thread, priority) != 0)
        std::fprintf(stderr,
                     "yav_sfsynth: no permission for real-time priority %d; program changes are "
                     "played on an ordinary thread\n",
                     priority);
}

void SynthHost::ConnectToPlayback(const Device& d) {
    const char** playback = Libjack().get_ports(client_, nullptr, JACK_DEFAULT_AUDIO_TYPE,
                                                JackPortIsPhysical | JackPortIsInput);
    if (playback == nullptr) return;
    if (playback[0] != nullptr) {
        Libjack().connect(client_, Libjack().port_name(d.Left), playback[0]);
        // With a single playback port both sides go to it.
        Libjack().connect(client_, Libjack().port_name(d.Right),
                          playback[1] ? playback[1] : playback[0]);
    }
    Libjack().free(playback);
}

// The order matters: the cycles end first, then the workers and the MIDI thread that use the
// devices, then the client, and only then are the devices and the semaphore destroyed. A second
// call finds nothing left to end.
void SynthHost::Stop() {
    // No process cycle runs after this, so the synthesizers are ours alone.
    if (active_ && !server_gone_.load()) Libjack().deactivate(client_);
    active_ = false;
    pool_.Stop();
    if (midi_.joinable()) {
        stopping_.store(true);
        // The thread sleeps on the semaphore and looks at stopping_ only after waking, so the flag
        // is set first and then posted.
        sem_post(&wake_);
        midi_.join();
    }
    if (client_ != nullptr) Libjack().client_close(client_);
    client_ = nullptr;
    devices_.clear();
    if (wake_ready_) sem_destroy(&wake_);
    wake_ready_ = false;
}

// Renders up to the last block start at or before `frame`, so that a message takes effect on a
// block boundary. If kBlock were 64 and phase_ 10, frame 100 would give into = 110 % 64 = 46 and
// start = 54, which is where the block ends. Frame 30 would give into = 40, a block begun in the
// cycle before, so start is 0 and nothing is rendered.
void CycleRender::To(uint32_t frame) {
    frame = std::min(frame, frames_);
    const uint32_t into = (phase_ + frame) % kBlock;
    const uint32_t start = into > frame ? 0 : frame - into;
    if (start <= rendered_) return;
    synth_.Render(start - rendered_, left_ + rendered_, right_ + rendered_);
    rendered_ = start;
}

void CycleRender::Finish() {
    if (rendered_ < frames_)
        synth_.Render(frames_ - rendered_, left_ + rendered_, right_ + rendered_);
    rendered_ = frames_;
    // Where the next cycle begins within its block: with a kBlock of 64, phase 10 and 100 frames
    // leave 46.
    phase_ = (phase_ + frames_) % kBlock;
}

int SynthHost::Process(jack_nframes_t frames, void* self) {
    auto* host = static_cast<SynthHost*>(self);
    MarkAudioThread();
    host->frames_ = frames;
    // Buffers are fetched anew each cycle, as JACK does not promise the same addresses twice, and
    // before Run, which makes them visible to the workers.
    for (const auto& d : host->devices_) {
        d->In = Libjack().port_get_buffer(d->Midi, frames);
        d->LeftOut = static_cast<float*>(Libjack().port_get_buffer(d->Left, frames));
        d->RightOut = static_cast<float*>(Libjack().port_get_buffer(d->Right, frames));
    }
    host->pool_.Run();
    bool wake = false;
    for (const auto& d : host->devices_) wake = wake || d->Wake;
    if (wake) sem_post(&host->wake_);
    // Raised only after Run has returned, when no job of this cycle still renders; MidiThread
    // hands this counter to Adopt.
    host->cycles_.fetch_add(1);
    return 0;
}

void SynthHost::PlayDevice(void* self, size_t index) {
    auto* host = static_cast<SynthHost*>(self);
    host->Play(*host->devices_[index], host->frames_);
}

void SynthHost::Play(Device& d, jack_nframes_t frames) {
    d.Wake = false;
    // Everything handed over has been played and the synthesizer let go.
    if (d.HandedOff && d.Done.load(std::memory_order_acquire) == d.Pushed) d.HandedOff = false;
    // A synthesizer on offer is adopted on the MIDI thread, in order with
    // the messages: its channels' presets may read from disk.
    if (const uint64_t offers = d.Synth.Offers(); offers != d.Adopting) {
        MidiRecord r;
        r.Size = MidiRecord::kAdopt;
        // If the queue is full, Adopting keeps its old value and the offer is tried again next
        // cycle.
        if (d.Queue.Push(r)) {
            d.Adopting = offers;
            ++d.Pushed;
            d.HandedOff = true;
        }
    }
    // The synthesizer in the slot now; one replaced meanwhile stays valid
    // until this cycle ends. A new one starts at the start of a block.
    DeviceSynth* synth = d.Synth.Get();
    if (synth != d.Rendering) {
        d.Rendering = synth;
        d.Phase = 0;
    }
    CycleRender render(*synth, frames, d.LeftOut, d.RightOut, d.Phase);
    const uint32_t count = Libjack().midi_get_event_count(d.In);
    for (uint32_t i = 0; i < count; ++i) {
        jack_midi_event_t e;
        if (Libjack().midi_event_get(&e, d.In, i) != 0 || e.size == 0) continue;
        // Once one message is slow, all that follow it are queued too, even quick ones: a note
        // played here could otherwise overtake the program change before it.
        if (!d.HandedOff && DeviceSynth::IsSlow(e.buffer, e.size, verbose_)) d.HandedOff = true;
        if (d.HandedOff) {
            MidiRecord r;
            if (e.size <= sizeof r.Bytes) {
                r.Size = static_cast<uint16_t>(e.size);
                std::memcpy(r.Bytes, e.buffer, e.size);
            }
            // A message too long for the record leaves Size at zero and counts as dropped, as does
            // one that finds the queue full. Only pushed records are counted in Pushed, or Done
            // could never catch up with it.
            if (r.Size != 0 && d.Queue.Push(r))
                ++d.Pushed;
            else
                d.Dropped.fetch_add(1, std::memory_order_relaxed);
            continue;
        }
        // The sound before the message is rendered first, with the synthesizer as it was.
        render.To(e.time);
        synth->Apply(e.buffer, e.size, nullptr);
    }
    render.Finish();
    // The MIDI thread looks again each cycle while it holds the synthesizer.
    d.Wake = d.HandedOff;
}

// Only sets a flag and passes the news on; the flag later keeps Stop from calling deactivate on a
// server that no longer runs.
void SynthHost::Shutdown(void* self) {
    auto* host = static_cast<SynthHost*>(self);
    host->server_gone_.store(true);
    if (host->server_gone_notify_ != nullptr) host->server_gone_notify_();
}

void SynthHost::MidiThread(bool verbose) {
    std::string log;
    std::vector<uint64_t> dropped(devices_.size(), 0);
    for (;;) {
        while (sem_wait(&wake_) != 0 && errno == EINTR) {
        }
        if (stopping_.load()) return;
        for (size_t i = 0; i < devices_.size(); ++i) {
            Device& d = *devices_[i];
            MidiRecord r;
            // The queue is emptied on each wake, so several posts for one batch do no harm.
            while (d.Queue.Pop(r)) {
                if (r.Size == MidiRecord::kAdopt) {
                    d.Synth.Adopt(cycles_);
                    ++d.Applied;
                    continue;
                }
                log.clear();
                d.Synth->Apply(r.Bytes, r.Size, verbose ? &log : nullptr);
                ++d.Applied;
                if (!log.empty())
                    std::fprintf(stderr, "yav_sfsynth: \"%s\" channel %d: %s\n",
                                 sfman::Printable(d.Name).c_str(), (r.Bytes[0] & 0x0F) + 1,
                                 sfman::Printable(log).c_str());
            }
            // Kept while a voice of a preset given up still sounds: when it
            // ends, its samples are freed, here and not on the process thread.
            if (d.Applied != d.Done.load(std::memory_order_relaxed) && !d.Synth->OldVoicesSound())
                d.Done.store(d.Applied, std::memory_order_release);
            const uint64_t now = d.Dropped.load(std::memory_order_relaxed);
            if (verbose && now != dropped[i])
                std::fprintf(stderr, "yav_sfsynth: \"%s\": %llu MIDI messages dropped so far\n",
                             sfman::Printable(d.Name).c_str(),
                             static_cast<unsigned long long>(now));
            dropped[i] = now;
        }
    }
}

}  // namespace yav::sfsynth
