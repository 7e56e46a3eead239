// SPDX-License-Identifier: MIT
// Many busy devices: yav_sfsynth serving N devices against N processes of
// `fluidsynth -a jack -m jack`, each alone on a private real-time JACK server
// (dummy driver, 48 kHz), the same font (FluidR3_GM) and the same notes:
// per device a sustained preset (church organ) with K keys held. For each
// run: JACK's DSP load as jack_cpu_load() reports it to a client (median and
// highest of samples every 20 ms), the synthesizers' processor time (the
// run time of all their threads, as % of one core), their resident memory
// (VmRSS, summed) and the xruns the server reported, over the window.
//
// Usage: bench_sfsynth_load [--quick] [--rounds R] [--seconds S]
//        [--devices 1,4,16] [--periods 64,256] [--keys 32,128]
//        [--only yav_sfsynth|fluidsynth]
//   --quick: 1 round of 3 s windows.  Default: 2 rounds of 8 s windows,
//   the two synthesizers alternated.
#include <jack/jack.h>
#include <jack/midiport.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "jack_server.h"
#include "stats.h"

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using yav::bench::Median;

namespace {

const char* const kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
uint8_t program = 19;             // GM church organ, sounding while held, unless told
constexpr size_t kPerCycle = 12;  // MIDI messages a port carries per cycle, well inside its buffer

struct Msg {
    uint8_t bytes[3];
    uint8_t size;
};

// The bench's own client: a MIDI output per device, and the xrun count. The
// main thread fills the plans while `armed` is false; the process thread
// sends them, a few a cycle, and clears `armed` when all are out.
struct Source {
    jack_client_t* client = nullptr;
    std::vector<jack_port_t*> out;
    std::vector<std::vector<Msg>> plan;
    std::vector<size_t> sent;
    std::atomic<bool> armed{false};
    std::atomic<int> xruns{0};

    static int Process(jack_nframes_t n, void* arg) {
        auto* s = static_cast<Source*>(arg);
        const bool armed = s->armed.load(std::memory_order_acquire);
        bool left = false;
        for (size_t p = 0; p < s->out.size(); ++p) {
            void* buf = jack_port_get_buffer(s->out[p], n);
            jack_midi_clear_buffer(buf);
            if (!armed) continue;
            for (size_t k = 0; k < kPerCycle && s->sent[p] < s->plan[p].size(); ++k) {
                const Msg& m = s->plan[p][s->sent[p]++];
                jack_midi_event_write(buf, 0, m.bytes, m.size);
            }
            left = left || s->sent[p] < s->plan[p].size();
        }
        if (armed && !left) s->armed.store(false, std::memory_order_release);
        return 0;
    }
    static int Xrun(void* arg) {
        static_cast<Source*>(arg)->xruns.fetch_add(1);
        return 0;
    }
    bool Open(size_t ports) {
        jack_status_t status{};
        client = jack_client_open("bench-load", JackNoStartServer, &status);
        if (client == nullptr) return false;
        for (size_t p = 0; p < ports; ++p)
            out.push_back(jack_port_register(client, ("to " + std::to_string(p + 1)).c_str(),
                                             JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput, 0));
        plan.resize(ports);
        sent.resize(ports);
        jack_set_process_callback(client, &Source::Process, this);
        jack_set_xrun_callback(client, &Source::Xrun, this);
        return jack_activate(client) == 0;
    }
    // Sends the same messages to every port and waits until they are out.
    bool Send(const std::vector<Msg>& msgs) {
        for (size_t p = 0; p < plan.size(); ++p) {
            plan[p] = msgs;
            sent[p] = 0;
        }
        armed.store(true, std::memory_order_release);
        const auto deadline = Clock::now() + 10s;
        while (armed.load(std::memory_order_acquire) && Clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        return !armed.load();
    }
    ~Source() {
        if (client != nullptr) jack_client_close(client);
    }
};

struct Usage {
    double Seconds = 0;  // run time of all threads
    long RssKb = 0;
};

// Run time from each thread's schedstat, in nanoseconds: the clock ticks of
// /proc/<pid>/stat (10 ms) are too coarse to tell one device's cost from
// another's to a few per cent in a window of seconds.
Usage UsageOf(pid_t pid) {
    Usage u;
    const fs::path tasks = "/proc/" + std::to_string(pid) + "/task";
    std::error_code ec;
    for (const auto& task : fs::directory_iterator(tasks, ec)) {
        std::ifstream schedstat(task.path() / "schedstat");
        double ns = 0;
        if (schedstat >> ns) u.Seconds += ns / 1e9;
    }
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) u.RssKb = std::atol(line.c_str() + 6);
    return u;
}

struct Figures {
    double LoadMedian = 0, LoadMax = 0;  // %
    double Cpu = 0;                      // % of one core
    double RssMb = 0;
    int Xruns = 0;
};

double Percentile(std::vector<float> v, double p) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[std::min(v.size() - 1, static_cast<size_t>(p * static_cast<double>(v.size())))];
}

// N synthesizer processes' worth of one contender, started and ready.
struct Contender {
    std::vector<std::unique_ptr<yav::test::ChildProcess>> processes;
    std::vector<std::string> midi;  // a MIDI input per device
    bool fluid = false;

    bool Start(bool isFluid, size_t devices, yav::test::JackServer& server) {
        fluid = isFluid;
        if (!fluid) {
            auto p = std::make_unique<yav::test::ChildProcess>();
            if (!p->Start({YAV_SFSYNTH, "--no-connect"}, {false, true, ""})) return false;
            for (size_t d = 0; d < devices; ++d)
                midi.push_back("yav_sfsynth:D" + std::to_string(d + 1));
            const bool ready = p->ReadUntil("yav_sfsynth: ready: ", 120s);
            if (!ready) std::fprintf(stderr, "yav_sfsynth:\n%s\n", p->Output().c_str());
            processes.push_back(std::move(p));
            if (!ready) return false;
        } else {
            for (size_t d = 0; d < devices; ++d) {
                const std::string id = "fs" + std::to_string(d + 1);
                auto p = std::make_unique<yav::test::ChildProcess>();
                if (!p->Start({"fluidsynth", "-a", "jack", "-m", "jack", "-g", "0.8", "-o",
                               "midi.autoconnect=0", "-o", "audio.jack.autoconnect=0", "-o",
                               "midi.jack.id=" + id, "-o", "audio.jack.id=" + id, kFluidR3},
                              {true, true, ""}))
                    return false;
                midi.push_back(id + ":midi_00");
                processes.push_back(std::move(p));
            }
            // Its shell reads our pipe (never its network shell) and prompts once loaded.
            for (auto& p : processes)
                if (!p->ReadUntil("\n> ", 180s)) {
                    std::fprintf(stderr, "fluidsynth:\n%s\n", p->Output().c_str());
                    return false;
                }
        }
        for (const std::string& port : midi)
            if (!server.WaitForPort(port, 60s)) return false;
        return true;
    }
    void Stop(yav::test::JackServer& server) {
        for (auto& p : processes) {
            if (fluid) p->Write("quit\n");
            p->Stop();
        }
        for (const std::string& port : midi) server.WaitForPort(port, 10s, false);
        processes.clear();
        midi.clear();
    }
    Usage Total() const {
        Usage u;
        for (const auto& p : processes) {
            const Usage one = UsageOf(p->Pid());
            u.Seconds += one.Seconds;
            u.RssKb += one.RssKb;
        }
        return u;
    }
};

std::vector<Msg> Chord(size_t keys) {
    std::vector<Msg> m;
    m.push_back({{0xC0, program, 0}, 2});
    // Centred on middle C; all 128 keys for 128.
    const size_t first = keys >= 128 ? 0 : 60 - keys / 2;
    for (size_t k = 0; k < keys; ++k)
        m.push_back({{0x90, static_cast<uint8_t>(first + k), 100}, 3});
    return m;
}

std::vector<Msg> Silence() { return {{{0xB0, 123, 0}, 3}, {{0xB0, 120, 0}, 3}}; }

bool Measure(Source& source, Contender& c, size_t keys, int seconds, Figures& f) {
    if (!source.Send(Chord(keys))) return false;
    std::this_thread::sleep_for(1500ms);  // every voice started and settled
    const Usage before = c.Total();
    const int xrunsBefore = source.xruns.load();
    const auto start = Clock::now();
    std::vector<float> load;
    while (Clock::now() - start < std::chrono::seconds(seconds)) {
        load.push_back(jack_cpu_load(source.client));
        std::this_thread::sleep_for(20ms);
    }
    const double elapsed = std::chrono::duration<double>(Clock::now() - start).count();
    const Usage after = c.Total();
    f.Xruns = source.xruns.load() - xrunsBefore;
    f.LoadMedian = Median(load);
    f.LoadMax = Percentile(load, 1.0);
    f.Cpu = 100.0 * (after.Seconds - before.Seconds) / elapsed;
    f.RssMb = static_cast<double>(after.RssKb) / 1024.0;
    const bool ok = source.Send(Silence());
    std::this_thread::sleep_for(500ms);
    return ok;
}

std::vector<unsigned> List(const char* text) {
    std::vector<unsigned> v;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ','))
        if (std::atoi(item.c_str()) > 0)
            v.push_back(static_cast<unsigned>(std::atoi(item.c_str())));
    return v;
}

}  // namespace

int main(int argc, char** argv) {
    int rounds = 2, seconds = 8;
    std::string only;  // one contender alone
    std::vector<unsigned> deviceCounts = {1, 4, 16}, periods = {64, 256}, keyCounts = {32, 128};
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--quick") {
            rounds = 1;
            seconds = 3;
        } else if (a == "--rounds" && i + 1 < argc) {
            rounds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--seconds" && i + 1 < argc) {
            seconds = std::max(1, std::atoi(argv[++i]));
        } else if (a == "--devices" && i + 1 < argc) {
            deviceCounts = List(argv[++i]);
        } else if (a == "--periods" && i + 1 < argc) {
            periods = List(argv[++i]);
        } else if (a == "--program" && i + 1 < argc) {
            program = static_cast<uint8_t>(std::atoi(argv[++i]) & 0x7F);
        } else if (a == "--only" && i + 1 < argc) {
            only = argv[++i];
        } else if (a == "--keys" && i + 1 < argc) {
            keyCounts = List(argv[++i]);
        } else {
            std::fprintf(stderr,
                         "usage: bench_sfsynth_load [--quick] [--rounds R] [--seconds S] "
                         "[--devices 1,4,16] [--periods 64,256] [--keys 32,128] [--only "
                         "yav_sfsynth|fluidsynth]\n");
            return 2;
        }
    }
    if (!fs::exists(kFluidR3)) {
        std::fprintf(stderr, "%s is not installed\n", kFluidR3);
        return 1;
    }
    signal(SIGPIPE, SIG_IGN);
    setvbuf(stdout, nullptr, _IOLBF, 0);
    char pattern[] = "/tmp/bench_sfsynth_load_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path work = pattern;
    setenv("XDG_CONFIG_HOME", work.c_str(), 1);
    std::printf(
        "yav_sfsynth (N devices) against N fluidsynth -a jack -m jack, FluidR3_GM, program %d "
        "with K keys held per device; private JACK server, dummy driver, 48000 Hz, "
        "real time (priority 70); %d s windows, %d rounds; %u processors\n",
        program, seconds, rounds, std::thread::hardware_concurrency());
    std::printf("%-6s %-5s %-4s %-12s %16s %10s %10s %6s\n", "period", "dev", "keys", "",
                "DSP load med/max", "CPU %core", "RSS MB", "xruns");
    for (int round = 1; round <= rounds; ++round) {
        for (const unsigned period : periods) {
            yav::test::JackServer server;
            yav::test::JackServer::Options o;
            o.rate = 48000;
            o.period = period;
            o.realtime_priority = 70;
            if (!server.Start(o)) {
                std::fprintf(stderr, "no private JACK server:\n%s\n", server.Log().c_str());
                return 1;
            }
            for (const unsigned devices : deviceCounts) {
                fs::create_directories(work / "yav");
                std::ofstream conf(work / "yav" / "sfman32.conf");
                for (unsigned d = 1; d <= devices; ++d)
                    conf << "device D" << d << "\nsoundfont 0 " << kFluidR3 << "\n";
                conf.close();
                // Alternated, which goes first too, against drift in the machine's load.
                for (int k = 0; k < 2; ++k) {
                    const bool fluid = (k + round) % 2 == 0;
                    if (!only.empty() && only != (fluid ? "fluidsynth" : "yav_sfsynth")) continue;
                    Source source;
                    Contender c;
                    if (!source.Open(devices) || !c.Start(fluid, devices, server)) {
                        std::fprintf(stderr, "could not start %s\n",
                                     fluid ? "fluidsynth" : "yav_sfsynth");
                        return 1;
                    }
                    for (unsigned d = 0; d < devices; ++d)
                        if (!server.Connect(jack_port_name(source.out[d]), c.midi[d])) return 1;
                    std::this_thread::sleep_for(1s);
                    for (const unsigned keys : keyCounts) {
                        Figures f;
                        if (!Measure(source, c, keys, seconds, f)) {
                            std::fprintf(stderr, "the notes did not go out\n");
                            return 1;
                        }
                        std::printf(
                            "%-6u %-5u %-4u %-12s %7.1f / %5.1f %10.2f %10.0f %6d   [round %d]\n",
                            period, devices, keys, fluid ? "fluidsynth" : "yav_sfsynth",
                            f.LoadMedian, f.LoadMax, f.Cpu, f.RssMb, f.Xruns, round);
                    }
                    c.Stop(server);
                }
            }
            server.Stop();
        }
    }
    std::printf(
        "(DSP load: jack_cpu_load(), the server's share of the period spent in the graph; CPU: "
        "run time of the synthesizer processes, all threads (schedstat); RSS: their VmRSS summed, "
        "each fluidsynth with all of FluidR3_GM loaded, yav_sfsynth loading samples as presets "
        "are chosen)\n");
    std::error_code ec;
    fs::remove_all(work, ec);
    return 0;
}
