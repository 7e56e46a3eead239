// SPDX-License-Identifier: MIT
// How soon a note sounds: yav_sfsynth beside the fluidsynth program with its
// own JACK drivers (-a jack -m jack), on a private real-time JACK server
// (dummy driver, 48 kHz), same SoundFont (TimGM6mb), preset (0, piano), gain
// and reverb. A note source and an audio recorder of our own, as two JACK
// clients, so that the server runs source, synthesizers and recorder in that
// order within one cycle.
//
// 1. Onset latency: a note-on at frame 0 of a cycle, to both synthesizers in
//    the same cycle; onset = the first sample above 1e-4 from that cycle on.
//    A note during which the server reports an xrun is left out (counted):
//    the frames then no longer line up. Median,
//    p99 and max, at 64 and 256 frames a period.
// 2. Notes at random frames of the cycle (fresh offsets each run), per note
//    onset minus the frame the note was sent for: median, p99 and the spread
//    (max - min), at 1e-4 and at 1e-3, for both; and note by note, one's
//    onset minus the other's (the same notes in the same cycles). The
//    piano's attack first bumps to about 8e-5, so any sound left over, far
//    under hearing, moves the 1e-4 crossing by up to 12 frames; the steep
//    rise through 1e-3 moves less.
// 3. Xruns over a long run of 1,000 notes a second with a program change
//    every 100 ms, each synthesizer alone on the server in turn, 64 frames.
//
// Usage: bench_sfsynth_latency [--notes N] [--xrun-seconds S]
//        (defaults: 200 notes for each measure, 300 s for each synthesizer)
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "jack_server.h"
#include "spsc_ring.h"
#include "stats.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using yav::bench::Median;

namespace {

const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
constexpr float kOnset = 1e-4f;
constexpr float kOnsetLoud = 1e-3f;
// A tail left over from the last note, still under kOnset, moves the crossing
// too: the next note waits until the output is ten times quieter, for long
// enough that the reverb's own tail has come. The piano's reverb send is the
// font's, so a cut note still reaches the reverb, which answers some 45 ms
// later, at up to 2e-3, after a silence that looks like the end.
constexpr float kQuiet = 1e-5f;
constexpr int64_t kQuietFrames = 7200;  // 150 ms
constexpr double kGain = 0.8;           // yav_sfsynth's default, given to fluidsynth too
constexpr int kContenders = 2;          // 0: yav_sfsynth, 1: fluidsynth
const char* const kNames[kContenders] = {"yav_sfsynth", "fluidsynth"};

struct Command {
    uint32_t offset = 0;
    uint8_t bytes[3] = {};
    uint8_t size = 0;
    bool measure = false;  // the frame it goes out at is the one to measure from
};

// The note source: two MIDI outputs, one to each synthesizer. It writes what
// the main thread queues (to both at once), or, in the xrun run, a stream of
// its own.
struct Source {
    jack_client_t* client = nullptr;
    jack_port_t* out[kContenders] = {};
    yav::jack::SpscRing<Command> queue{256};
    std::atomic<int64_t> sentAt{-1};
    std::atomic<int64_t> sentCycle{-1};  // the start of the cycle it went out in
    // The stream: 1,000 notes a second, a program change every 100 ms.
    std::atomic<bool> streaming{false};
    uint64_t frame = 0;
    uint32_t offs[4096] = {};  // when each key's note-off is due, ring by index
    uint8_t offKeys[4096] = {};
    size_t offHead = 0, offTail = 0;
    uint8_t program = 0;
    uint32_t random = 12345;

    static int Process(jack_nframes_t n, void* arg) {
        auto* s = static_cast<Source*>(arg);
        void* buf[kContenders];
        for (int c = 0; c < kContenders; ++c) {
            buf[c] = jack_port_get_buffer(s->out[c], n);
            jack_midi_clear_buffer(buf[c]);
        }
        const jack_nframes_t start = jack_last_frame_time(s->client);
        Command cmd;
        while (s->queue.Pop(cmd)) {
            for (void* b : buf)
                jack_midi_event_write(b, std::min<uint32_t>(cmd.offset, n - 1), cmd.bytes,
                                      cmd.size);
            if (cmd.measure) {
                s->sentAt.store(static_cast<int64_t>(start) +
                                std::min<uint32_t>(cmd.offset, n - 1));
                s->sentCycle.store(start);
            }
        }
        if (!s->streaming.load(std::memory_order_relaxed)) return 0;
        for (jack_nframes_t i = 0; i < n; ++i, ++s->frame) {
            auto put = [&](const uint8_t* b, size_t size) {
                for (void* out : buf) jack_midi_event_write(out, i, b, size);
            };
            if (s->frame % 4800 == 0) {  // 100 ms
                const uint8_t pc[] = {0xC0, s->program};
                s->program = static_cast<uint8_t>((s->program + 1) % 128);
                put(pc, 2);
            }
            while (s->offHead != s->offTail && s->offs[s->offTail % 4096] <= s->frame) {
                const uint8_t off[] = {0x80, s->offKeys[s->offTail % 4096], 0};
                put(off, 3);
                ++s->offTail;
            }
            if (s->frame % 48 == 0 && s->offHead - s->offTail < 4096) {  // 1 ms
                s->random = s->random * 1103515245u + 12345u;
                const auto key = static_cast<uint8_t>(36 + (s->random >> 16) % 60);
                const uint8_t on[] = {0x90, key, 80};
                put(on, 3);
                s->offs[s->offHead % 4096] = static_cast<uint32_t>(s->frame + 2400);  // 50 ms
                s->offKeys[s->offHead % 4096] = key;
                ++s->offHead;
            }
        }
        return 0;
    }
};

// The recorder: a stereo input per synthesizer; the first frame above the
// thresholds after the note was sent, and the last frame that was not quiet.
struct Recorder {
    jack_client_t* client = nullptr;
    jack_port_t* in[kContenders][2] = {};
    Source* source = nullptr;
    std::atomic<int64_t> onset[kContenders] = {};
    std::atomic<int64_t> onsetLoud[kContenders] = {};
    std::atomic<int64_t> lastLoud[kContenders] = {};
    std::atomic<int64_t> now{0};
    std::atomic<int> xruns{0};

    static int Process(jack_nframes_t n, void* arg) {
        auto* r = static_cast<Recorder*>(arg);
        const int64_t start = jack_last_frame_time(r->client);
        // From the start of the note's cycle: a synthesizer that plays every
        // event of a cycle at its start sounds before the note's own frame.
        const int64_t sent = r->source->sentCycle.load();
        for (int c = 0; c < kContenders; ++c) {
            const float* l = static_cast<const float*>(jack_port_get_buffer(r->in[c][0], n));
            const float* rt = static_cast<const float*>(jack_port_get_buffer(r->in[c][1], n));
            for (jack_nframes_t i = 0; i < n; ++i) {
                const float level = std::max(std::fabs(l[i]), std::fabs(rt[i]));
                if (level <= kQuiet) continue;
                r->lastLoud[c].store(start + i);
                if (sent < 0 || start + i < sent) continue;
                if (level > kOnset && r->onset[c].load() < 0) r->onset[c].store(start + i);
                if (level > kOnsetLoud && r->onsetLoud[c].load() < 0)
                    r->onsetLoud[c].store(start + i);
            }
        }
        r->now.store(start + n);
        return 0;
    }
    static int Xrun(void* arg) {
        static_cast<Recorder*>(arg)->xruns.fetch_add(1);
        return 0;
    }
};

bool OpenClients(Source& s, Recorder& r) {
    jack_status_t status{};
    s.client = jack_client_open("bench-notes", JackNoStartServer, &status);
    r.client = jack_client_open("bench-recorder", JackNoStartServer, &status);
    if (!s.client || !r.client) return false;
    for (int c = 0; c < kContenders; ++c) {
        s.out[c] = jack_port_register(s.client, (std::string("to ") + kNames[c]).c_str(),
                                      JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0);
        for (int ch = 0; ch < 2; ++ch)
            r.in[c][ch] = jack_port_register(
                r.client, (std::string(kNames[c]) + (ch ? " right" : " left")).c_str(),
                JACK_DEFAULT_AUDIO_TYPE, JackPortIsInput, 0);
        r.onset[c].store(-1);
        r.onsetLoud[c].store(-1);
        r.lastLoud[c].store(0);
    }
    r.source = &s;
    jack_set_process_callback(s.client, &Source::Process, &s);
    jack_set_process_callback(r.client, &Recorder::Process, &r);
    jack_set_xrun_callback(r.client, &Recorder::Xrun, &r);
    return jack_activate(s.client) == 0 && jack_activate(r.client) == 0;
}

void CloseClients(Source& s, Recorder& r) {
    for (jack_client_t* c : {s.client, r.client})
        if (c) jack_client_close(c);
    s.client = r.client = nullptr;
}

// A synthesizer process with its MIDI input and audio outputs.
struct Synth {
    yav::test::ChildProcess process;
    std::string midi, left, right;
};

bool WaitForText(const fs::path& log, const std::string& text, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (Clock::now() < deadline) {
        std::ifstream in(log);
        const std::string all((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
        if (all.find(text) != std::string::npos) return true;
        std::this_thread::sleep_for(50ms);
    }
    return false;
}

bool StartSynth(int which, Synth& s, const fs::path& work, yav::test::JackServer& server) {
    const fs::path log = work / (std::string(kNames[which]) + ".log");
    fs::remove(log);
    if (which == 0) {
        if (!s.process.Start({YAV_SFSYNTH, "--no-connect"}, {false, false, log.string()}))
            return false;
        s.midi = "yav_sfsynth:Tim";
        s.left = "yav_sfsynth:Tim left";
        s.right = "yav_sfsynth:Tim right";
        if (!WaitForText(log, "yav_sfsynth: ready", 60s)) return false;
    } else {
        const std::vector<std::string> argv = {"fluidsynth",
                                               "-a",
                                               "jack",
                                               "-m",
                                               "jack",
                                               "-g",
                                               std::to_string(kGain),
                                               "-o",
                                               "midi.autoconnect=0",
                                               "-o",
                                               "audio.jack.autoconnect=0",
                                               "-o",
                                               "midi.jack.id=fluidsynth",
                                               "-o",
                                               "audio.jack.id=fluidsynth",
                                               kTimGM6mb};
        // Its shell reads our pipe (never its network shell).
        if (!s.process.Start(argv, {true, false, log.string()})) return false;
        s.midi = "fluidsynth:midi_00";
        s.left = "fluidsynth:left";
        s.right = "fluidsynth:right";
    }
    for (const std::string& p : {s.midi, s.left, s.right})
        if (!server.WaitForPort(p, 60s)) {
            std::fprintf(stderr, "%s has no port %s\n", kNames[which], p.c_str());
            return false;
        }
    return true;
}

void StopSynth(int which, Synth& s, yav::test::JackServer& server) {
    if (which == 1) s.process.Write("quit\n");
    s.process.Stop();
    server.WaitForPort(s.midi, 10s, false);
}

struct Figures {
    std::vector<int64_t> latency;  // frames, crossing 1e-4
    std::vector<int64_t> loud;     // crossing 1e-3
    int missing = 0;
    int xrun = 0;  // left out: the server reported an xrun while the note was measured
    // The first contender's only: its onset minus the other's, note by note,
    // for the notes both sounded (crossing 1e-4).
    std::vector<int64_t> versus;
};

double Percentile(std::vector<int64_t> v, double p) {
    if (v.empty()) return NAN;
    std::sort(v.begin(), v.end());
    const double rank = std::ceil(p * static_cast<double>(v.size()));
    const size_t i = rank < 1 ? 0 : std::min(v.size() - 1, static_cast<size_t>(rank) - 1);
    return static_cast<double>(v[i]);
}

// Notes to both synthesizers at once; `randomOffset` sends each at a random
// frame of its cycle, else at frame 0.
bool Notes(Source& s, Recorder& r, int count, unsigned period, bool randomOffset,
           Figures out[kContenders]) {
    // Fresh offsets each run: a fixed set could miss a block's worst frame.
    std::mt19937 random(std::random_device{}());
    auto send = [&](uint32_t offset, std::initializer_list<uint8_t> bytes, bool measure) {
        Command c;
        c.offset = offset;
        c.size = static_cast<uint8_t>(bytes.size());
        std::copy(bytes.begin(), bytes.end(), c.bytes);
        c.measure = measure;
        while (!s.queue.Push(c)) std::this_thread::sleep_for(1ms);
    };
    auto quiet = [&] {
        const auto deadline = Clock::now() + 20s;
        while (Clock::now() < deadline) {
            const int64_t now = r.now.load();
            bool all = true;
            for (int c = 0; c < kContenders; ++c)
                all = all && now - r.lastLoud[c].load() > kQuietFrames;
            if (all) return true;
            std::this_thread::sleep_for(2ms);
        }
        return false;
    };
    // Piano, no reverb or chorus send: a note dies away fast.
    send(0, {0xC0, 0}, false);
    send(0, {0xB0, 91, 0}, false);
    send(0, {0xB0, 93, 0}, false);
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < count; ++i) {
        if (!quiet()) return false;
        for (int c = 0; c < kContenders; ++c) {
            r.onset[c].store(-1);
            r.onsetLoud[c].store(-1);
        }
        s.sentAt.store(-1);
        s.sentCycle.store(-1);
        const uint32_t offset = randomOffset ? static_cast<uint32_t>(random() % period) : 0;
        const int xrunsBefore = r.xruns.load();
        send(offset, {0x90, 60, 100}, true);
        const auto deadline = Clock::now() + 1s;
        while (Clock::now() < deadline && (r.onsetLoud[0].load() < 0 || r.onsetLoud[1].load() < 0))
            std::this_thread::sleep_for(1ms);
        const int64_t sent = s.sentAt.load();
        // A late cycle shifts the frames one side counts against the other's.
        const bool xrun = r.xruns.load() != xrunsBefore;
        for (int c = 0; c < kContenders; ++c) {
            const int64_t on = r.onset[c].load(), loud = r.onsetLoud[c].load();
            if (xrun) {
                ++out[c].xrun;
            } else if (on < 0 || loud < 0 || sent < 0) {
                ++out[c].missing;
            } else {
                out[c].latency.push_back(on - sent);
                out[c].loud.push_back(loud - sent);
            }
        }
        if (!xrun && sent >= 0 && r.onset[0].load() >= 0 && r.onset[1].load() >= 0 &&
            r.onsetLoud[0].load() >= 0 && r.onsetLoud[1].load() >= 0)
            out[0].versus.push_back(r.onset[0].load() - r.onset[1].load());
        send(0, {0x80, 60, 0}, false);
        send(0, {0xB0, 120, 0}, false);  // all sound off: no release to wait for
    }
    return true;
}

void Print(const char* what, unsigned period, const Figures f[kContenders], bool spread) {
    double median[kContenders], p99[kContenders];
    for (int c = 0; c < kContenders; ++c) {
        median[c] = Median(f[c].latency);
        p99[c] = Percentile(f[c].latency, 0.99);
        const double max = Percentile(f[c].latency, 1.0);
        const double min = Percentile(f[c].latency, 0.0);
        const double loudMin = Percentile(f[c].loud, 0.0), loudMax = Percentile(f[c].loud, 1.0);
        if (spread)
            std::printf(
                "  %-12s onset - sent frame at 1e-4: median %5.0f  p99 %5.0f  min %5.0f  max %5.0f"
                "  spread %4.0f; at 1e-3: median %5.0f  min %5.0f  max %5.0f  spread %4.0f frames"
                "  (%zu notes, %d missing, %d left out for an xrun)\n",
                kNames[c], median[c], p99[c], min, max, max - min, Median(f[c].loud), loudMin,
                loudMax, loudMax - loudMin, f[c].latency.size(), f[c].missing, f[c].xrun);
        else
            std::printf(
                "  %-12s median %5.0f  p99 %5.0f  max %5.0f frames  (%.2f / %.2f / %.2f ms)  min "
                "%3.0f"
                "  (%zu notes, %d missing, %d left out for an xrun)\n",
                kNames[c], median[c], p99[c], max, median[c] / 48.0, p99[c] / 48.0, max / 48.0, min,
                f[c].latency.size(), f[c].missing, f[c].xrun);
    }
    if (!spread)
        std::printf(
            "  ratio yav_sfsynth / fluidsynth: median %.2f, p99 %.2f  (goal <= 1.05)  [%s, %u "
            "frames]\n",
            median[0] / median[1], p99[0] / p99[1], what, period);
    else
        std::printf(
            "  yav_sfsynth - fluidsynth, note by note: median %+.0f  p99 %+.0f  min %+.0f  max "
            "%+.0f frames (%zu notes); their medians differ by %+.0f  [%s, %u frames]\n",
            Median(f[0].versus), Percentile(f[0].versus, 0.99), Percentile(f[0].versus, 0.0),
            Percentile(f[0].versus, 1.0), f[0].versus.size(), median[0] - median[1], what, period);
}

// The server names the client it found unfinished at each xrun: the
// synthesizer itself, or one of ours (a recorder or source woken late).
struct Blame {
    int synth = 0, others = 0;
};
Blame BlameSince(const std::string& log, size_t from, const char* synth) {
    Blame b;
    const std::string mark = "JackEngine::XRun: client = ";
    for (size_t at = log.find(mark, from); at != std::string::npos;
         at = log.find(mark, at + mark.size())) {
        const size_t name = at + mark.size();
        const size_t end = log.find(' ', name);
        const std::string who = log.substr(name, end == std::string::npos ? end : end - name);
        (who == synth ? b.synth : b.others)++;
    }
    return b;
}

yav::test::JackServer::Options ServerOptions(unsigned period) {
    yav::test::JackServer::Options o;
    o.rate = 48000;
    o.period = period;
    o.realtime_priority = 70;
    return o;
}

}  // namespace

int main(int argc, char** argv) {
    int notes = 200;
    int xrunSeconds = 300;
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--notes" && i + 1 < argc)
            notes = std::max(1, std::atoi(argv[++i]));
        else if (a == "--xrun-seconds" && i + 1 < argc)
            xrunSeconds = std::max(0, std::atoi(argv[++i]));
        else {
            std::fprintf(stderr, "usage: bench_sfsynth_latency [--notes N] [--xrun-seconds S]\n");
            return 2;
        }
    }
    if (!fs::exists(kTimGM6mb)) {
        std::fprintf(stderr, "%s is not installed\n", kTimGM6mb);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);  // figures as they come, also into a file
    char pattern[] = "/tmp/bench_sfsynth_latency_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path work = pattern;
    fs::create_directories(work / "yav");
    std::ofstream(work / "yav" / "sfman32.conf") << "device Tim\nsoundfont 0 " << kTimGM6mb << "\n";
    setenv("XDG_CONFIG_HOME", work.c_str(), 1);

    std::printf(
        "yav_sfsynth and fluidsynth -a jack -m jack on TimGM6mb, preset 0, gain %.1f; private JACK "
        "server, dummy driver, 48000 Hz, real time (priority 70)\n",
        kGain);
    int status = 0;
    for (const unsigned period : {64u, 256u}) {
        yav::test::JackServer server;
        if (!server.Start(ServerOptions(period))) {
            std::fprintf(stderr, "no private JACK server:\n%s\n", server.Log().c_str());
            return 1;
        }
        Source source;
        Recorder recorder;
        Synth synths[kContenders];
        bool ok = OpenClients(source, recorder);
        for (int c = 0; c < kContenders && ok; ++c) {
            ok = StartSynth(c, synths[c], work, server) &&
                 server.Connect(jack_port_name(source.out[c]), synths[c].midi) &&
                 server.Connect(synths[c].left, jack_port_name(recorder.in[c][0])) &&
                 server.Connect(synths[c].right, jack_port_name(recorder.in[c][1]));
        }
        if (!ok) {
            std::fprintf(stderr, "could not set up the %u-frame run\n", period);
            return 1;
        }
        std::printf(
            "\n%u frames a period (%.2f ms), server %s, both synthesizers on it, the same notes to "
            "both in the same cycles:\n",
            period, period / 48.0, jack_is_realtime(source.client) ? "real time" : "NOT real time");
        Figures atZero[kContenders], atRandom[kContenders];
        const int xrunsBefore = recorder.xruns.load();
        if (!Notes(source, recorder, notes, period, false, atZero) ||
            !Notes(source, recorder, notes, period, true, atRandom)) {
            std::fprintf(stderr, "a synthesizer did not fall silent\n");
            return 1;
        }
        std::printf(" onset latency, notes at frame 0 of the cycle:\n");
        Print("onset", period, atZero, false);
        std::printf(
            " notes at random frames of the cycle, fresh each run (goals for yav_sfsynth: spread "
            "<= 64 frames; at 64 frames, median within 2 frames of fluidsynth's):\n");
        Print("spread", period, atRandom, true);
        std::printf(" xruns during these notes: %d\n", recorder.xruns.load() - xrunsBefore);
        for (int c = 0; c < kContenders; ++c) StopSynth(c, synths[c], server);
        CloseClients(source, recorder);
        server.Stop();
    }

    if (xrunSeconds > 0) {
        const unsigned period = 64;
        std::printf(
            "\nxruns: 1,000 notes a second (each 50 ms long) and a program change every 100 ms, %u "
            "frames a period, each synthesizer alone on the server, %d s each in slices of at most "
            "30 s, alternated:\n",
            period, xrunSeconds);
        yav::test::JackServer server;
        if (!server.Start(ServerOptions(period))) {
            std::fprintf(stderr, "no private JACK server:\n%s\n", server.Log().c_str());
            return 1;
        }
        int xruns[kContenders] = {};
        Blame blame[kContenders];
        int done[kContenders] = {};
        while (done[0] < xrunSeconds || done[1] < xrunSeconds) {
            for (int c = 0; c < kContenders; ++c) {
                const int slice = std::min(30, xrunSeconds - done[c]);
                if (slice <= 0) continue;
                Source source;
                Recorder recorder;
                Synth synth;
                if (!OpenClients(source, recorder) || !StartSynth(c, synth, work, server) ||
                    !server.Connect(jack_port_name(source.out[c]), synth.midi) ||
                    !server.Connect(synth.left, jack_port_name(recorder.in[c][0])) ||
                    !server.Connect(synth.right, jack_port_name(recorder.in[c][1]))) {
                    std::fprintf(stderr, "could not set up the xrun run\n");
                    return 1;
                }
                std::this_thread::sleep_for(500ms);
                const int before = recorder.xruns.load();
                const size_t logFrom = server.Log().size();
                source.streaming.store(true);
                std::this_thread::sleep_for(std::chrono::seconds(slice));
                source.streaming.store(false);
                const int count = recorder.xruns.load() - before;
                const Blame b = BlameSince(server.Log(), logFrom, kNames[c]);
                xruns[c] += count;
                blame[c].synth += b.synth;
                blame[c].others += b.others;
                done[c] += slice;
                std::printf(
                    "    %-12s %3d s to %3d s: %d xruns (server found unfinished: the "
                    "synthesizer %d, the benchmark's clients %d)\n",
                    kNames[c], done[c] - slice, done[c], count, b.synth, b.others);
                StopSynth(c, synth, server);
                CloseClients(source, recorder);
            }
        }
        for (int c = 0; c < kContenders; ++c)
            std::printf(
                "  %-12s %d xruns in %d s; the synthesizer unfinished %d times, the benchmark's "
                "clients %d\n",
                kNames[c], xruns[c], done[c], blame[c].synth, blame[c].others);
        server.Stop();
    }
    std::error_code ec;
    fs::remove_all(work, ec);
    return status;
}
