// SPDX-License-Identifier: MIT
// yav_sfsynth against the fluidsynth program on the same two SoundFonts, on a
// private dummy-driver JACK server: the time from start until every MIDI port
// is there (and until each says it is ready), and resident memory once ready,
// with yav_sfsynth's samples loaded as presets are chosen. Then its memory
// after every preset of the large font has been chosen once, what one device
// more costs (the figure its manual page gives), and how soon a font saved in
// place plays (from the end of the write to the program's "reloaded").
//
// Usage: bench_sfsynth [runs]   (default 5; figures are medians, with the least)
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "child_process.h"
#include "jack_server.h"
#include "peer_client.h"
#include "stats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

namespace {

const char* const kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// Rss is the total of the other three, which split it by the kind of page behind it. The tables
// add Anon and File as private memory and keep Shared apart, since the JACK segment is mapped by
// every client.
struct Memory {
    long Rss = 0, Anon = 0, File = 0, Shared = 0;  // kB
};

// Scans the kernel's status text for the process line by line, trying each of the four labels. A
// process that has already gone gives no lines, so all four figures stay 0; read it while the
// child still runs.
Memory MemoryOf(pid_t pid) {
    Memory m;
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    auto field = [&](const char* name, long& v) {
        if (line.rfind(name, 0) == 0) v = std::atol(line.c_str() + std::strlen(name));
    };
    while (std::getline(in, line)) {
        field("VmRSS:", m.Rss);
        field("RssAnon:", m.Anon);
        field("RssFile:", m.File);
        field("RssShmem:", m.Shared);
    }
    return m;
}

// Both times count from the same start. The ready marker is looked for only after the wait for
// ports, so Ready is at least as large as Ports even if the program announced itself earlier.
struct Run {
    double Ports = 0;  // ms until every MIDI port exists
    double Ready = 0;  // ms until the program says it is ready
    Memory Mem;
};

// One program to time. Ports holds full JACK names, "client:port", and all of them must exist for
// a run to count. FeedStdin marks a program that is told to quit through its input.
struct Contender {
    const char* Name;
    std::vector<std::string> Argv;
    std::vector<std::string> Ports;
    std::string ReadyMarker;  // in its output
    bool FeedStdin = false;
};

// Runs the contender once, from start to stop, and fills in run. afterReady is called while the
// process is still alive and after run.Mem is taken, so a caller can put the process to work and
// read its memory again. Returns false if it does not start, does not get ready or lacks a port.
bool Measure(yav::test::JackServer& server, const Contender& c, Run& run,
             const std::function<void(pid_t)>& afterReady = {}) {
    yav::test::ChildProcess p;
    const auto start = Clock::now();
    if (!p.Start(c.Argv, {c.FeedStdin, true, ""})) return false;
    const auto deadline = start + 120s;
    size_t present = 0;
    while (present < c.Ports.size() && Clock::now() < deadline) {
        // Counted afresh each round; adding to the last round's count would take one port seen
        // twice for two ports.
        present = 0;
        for (const std::string& port : c.Ports) present += server.HasPort(port) ? 1 : 0;
        if (present < c.Ports.size()) std::this_thread::sleep_for(500us);
    }
    // Also reached when the deadline passes with ports missing. The figure is then no measurement,
    // and the last line of the function turns the run into a failure.
    run.Ports = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (!p.ReadUntil(c.ReadyMarker, 120s)) {
        std::fprintf(stderr, "%s did not get ready:\n%s\n", c.Name, p.Output().c_str());
        return false;
    }
    run.Ready = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    std::this_thread::sleep_for(300ms);  // let start-up work settle before reading memory
    run.Mem = MemoryOf(p.Pid());
    if (afterReady) afterReady(p.Pid());
    if (c.FeedStdin) p.Write("quit\n");
    p.Stop();
    // The next run looks for the same names, and a port left from this process would count as
    // present at once and shorten its time.
    for (const std::string& port : c.Ports) server.WaitForPort(port, 10s, false);
    return present == c.Ports.size();
}

using yav::bench::Median;

}  // namespace

int main(int argc, char** argv) {
    // Text that is not a number becomes 0 and is raised to 1, so there is at least one figure to
    // take a median of.
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 5;
    for (const char* f : {kFluidR3, kTimGM6mb}) {
        if (!fs::exists(f)) {
            std::fprintf(stderr, "%s is not installed\n", f);
            return 1;
        }
    }
    // A writable array, because mkdtemp puts the real name in place of the X's.
    char pattern[] = "/tmp/bench_sfsynth_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path root = pattern;
    fs::create_directories(root / "yav");
    // The unnamed stream is destroyed at the end of the statement, so the file is complete before
    // any program starts.
    std::ofstream(root / "yav" / "sfman32.conf")
        << "device FluidR3\nsoundfont 0 " << kFluidR3 << "\ndevice TimGM6mb\nsoundfont 0 "
        << kTimGM6mb << "\n";
    // Set before the first child is started, so that the children inherit it.
    setenv("XDG_CONFIG_HOME", root.c_str(), 1);

    yav::test::JackServer server;
    if (!server.Start()) {
        std::fprintf(stderr, "no private JACK server:\n%s\n", server.Log().c_str());
        return 1;
    }
    // The name serves as JACK client id for both MIDI and audio, and so also forms the port name
    // to wait for. Contender keeps only the pointer, so pass a string literal.
    auto fluidsynth = [](const char* name, std::vector<std::string> extra) {
        std::vector<std::string> a = {"fluidsynth",
                                      "-a",
                                      "jack",
                                      "-m",
                                      "jack",
                                      "-o",
                                      "midi.autoconnect=0",
                                      "-o",
                                      "audio.jack.autoconnect=0",
                                      "-o",
                                      std::string("midi.jack.id=") + name,
                                      "-o",
                                      std::string("audio.jack.id=") + name};
        a.insert(a.end(), extra.begin(), extra.end());
        a.push_back(kFluidR3);
        a.push_back(kTimGM6mb);
        // Its shell reads our pipe and prompts once everything is loaded.
        return Contender{name, a, {std::string(name) + ":midi_00"}, "\n> ", true};
    };
    // The sweep over the presets below takes element 0, so yav_sfsynth has to stay first.
    const Contender contenders[] = {
        {"yav_sfsynth, 2 devices",
         {YAV_SFSYNTH, "--no-connect"},
         {"yav_sfsynth:FluidR3", "yav_sfsynth:TimGM6mb"},
         "yav_sfsynth: ready: ",
         false},
        fluidsynth("fluidsynth", {}),
        fluidsynth("fluidsynth-dynamic", {"-o", "synth.dynamic-sample-loading=1"}),
    };

    std::printf(
        "Two SoundFonts, FluidR3_GM (%.0f MB) and TimGM6mb (%.0f MB); %d runs each; JACK dummy "
        "driver, %u Hz, %u frames.\n\n",
        fs::file_size(kFluidR3) / 1e6, fs::file_size(kTimGM6mb) / 1e6, runs, server.Settings().rate,
        server.Settings().period);
    std::printf("%-34s %20s %20s %12s %12s %12s\n", "", "MIDI ports ms", "ready ms", "VmRSS MB",
                "private MB", "JACK shm MB");
    for (const Contender& c : contenders) {
        std::vector<double> ports, ready;
        Run last;
        for (int i = 0; i < runs; ++i) {
            Run r;
            if (!Measure(server, c, r)) return 1;
            ports.push_back(r.Ports);
            ready.push_back(r.Ready);
            // Times are medians over the runs, but the memory columns come from the last run
            // alone.
            last = r;
        }
        char p[32], q[32];
        std::snprintf(p, sizeof p, "%.0f (min %.0f)", Median(ports),
                      *std::min_element(ports.begin(), ports.end()));
        std::snprintf(q, sizeof q, "%.0f (min %.0f)", Median(ready),
                      *std::min_element(ready.begin(), ready.end()));
        // Kilobytes over 1024: 51200 kB prints as 50.0. The font sizes in the heading are in
        // millions of bytes instead.
        std::printf("%-34s %20s %20s %12.1f %12.1f %12.1f\n",
                    (std::string(c.Name) + (c.Name[0] == 'y' ? " (on demand)" : "")).c_str(), p, q,
                    last.Mem.Rss / 1024.0, (last.Mem.Anon + last.Mem.File) / 1024.0,
                    last.Mem.Shared / 1024.0);
    }

    // Every preset of the large font chosen once, on one channel.
    Run swept;
    Memory after;
    yav::test::PeerClient source;
    if (!source.Open("bench-source", {"out"}, {})) return 1;
    // swept.Mem is the memory at start, before the callback; after is read at the callback's end.
    const bool ok = Measure(server, contenders[0], swept, [&](pid_t pid) {
        server.Connect(source.SourceName(0), "yav_sfsynth:FluidR3");
        for (int preset = 0; preset < 128; ++preset) {
            // Bank select 0 comes first, since a program change picks from the bank last selected.
            // The 128 steps of 20 ms take about 2.6 s.
            source.Send(0, {0xB0, 0, 0});
            source.Send(0, {0xC0, static_cast<uint8_t>(preset)});
            std::this_thread::sleep_for(20ms);
        }
        // Time for loading set off by the last choices to finish before memory is read.
        std::this_thread::sleep_for(1s);
        after = MemoryOf(pid);
    });
    if (!ok) return 1;
    std::printf(
        "\nyav_sfsynth after choosing each of FluidR3_GM's 128 bank-0 presets in turn: VmRSS %.1f "
        "MB, "
        "private %.1f MB (at start %.1f MB)\n",
        after.Rss / 1024.0, (after.Anon + after.File) / 1024.0,
        (swept.Mem.Anon + swept.Mem.File) / 1024.0);
    std::printf(
        "(private = anonymous + file-backed resident pages; JACK shm is the server's shared "
        "memory, mapped by every client)\n");

    // What a device costs: 1 device and 33 of the same font, resident memory once ready.
    std::printf("\nmemory a device costs (VmRSS, 33 devices against 1, one font):\n");
    // Subtracting the one-device figure removes what the program needs anyway and leaves 32
    // devices. With 20480 kB and 53248 kB, 32768 / 32 / 1024 gives 1.0 MB a device. Each count is
    // measured once.
    for (const char* font : {kTimGM6mb, kFluidR3}) {
        long rss[2] = {0, 0};
        const int counts[2] = {1, 33};
        for (int k = 0; k < 2; ++k) {
            std::ofstream conf(root / "yav" / "sfman32.conf");
            std::vector<std::string> ports;
            for (int i = 0; i < counts[k]; ++i) {
                conf << "device D" << i << "\nsoundfont 0 " << font << "\n";
                ports.push_back("yav_sfsynth:D" + std::to_string(i));
            }
            // The stream is still in scope when Measure starts the program; without the close,
            // lines still in its buffer would be missing from the file.
            conf.close();
            const Contender many{
                "yav_sfsynth", {YAV_SFSYNTH, "--no-connect"}, ports, "yav_sfsynth: ready: ", false};
            Run r;
            if (!Measure(server, many, r)) return 1;
            rss[k] = r.Mem.Rss;
        }
        std::printf("  %-14s %6.1f MB a device (1 device %.1f MB, 33 devices %.1f MB)\n",
                    fs::path(font).filename().c_str(), (rss[1] - rss[0]) / 32.0 / 1024.0,
                    rss[0] / 1024.0, rss[1] / 1024.0);
    }

    // A font saved in place, in turn the large one and the small one.
    const fs::path saved = root / "saved.sf2";
    // Works on a copy, as the installed fonts must not be overwritten. It starts as the small font
    // so that the first save, the large one, already changes the content.
    fs::copy_file(kTimGM6mb, saved);
    std::ofstream(root / "yav" / "sfman32.conf")
        << "device Saved\nsoundfont 0 " << saved.string() << "\n";
    // Started directly and not through Measure, because one process has to live through all the
    // saves.
    yav::test::ChildProcess p;
    if (!p.Start({YAV_SFSYNTH, "--no-connect"}, {false, true, ""}) ||
        !p.ReadUntil("yav_sfsynth: ready: ", 60s))
        return 1;
    std::printf("\na font saved in place, until \"reloaded\" (ms after the write ended):");
    // Even turns write the large font and odd ones the small, so each font is saved runs times.
    for (int i = 0; i < 2 * runs; ++i) {
        const char* font = i % 2 == 0 ? kFluidR3 : kTimGM6mb;
        // Taken before the write, so that the search skips the "reloaded" of earlier saves but
        // cannot miss one printed early for this save.
        const size_t from = p.Output().size();
        {
            // The inner block closes both streams at its end, so the clock read after it starts
            // once the last bytes are written out.
            std::ifstream in(font, std::ios::binary);
            // Truncates and refills the existing file, which keeps its identity; a new file
            // renamed over it would be a different case.
            std::ofstream(saved, std::ios::binary | std::ios::in | std::ios::trunc) << in.rdbuf();
        }
        const auto written = Clock::now();
        if (!p.ReadUntil("\": reloaded ", 30s, from)) return 1;
        std::printf(" %s %.0f", i % 2 == 0 ? "FluidR3" : "Tim",
                    std::chrono::duration<double, std::milli>(Clock::now() - written).count());
        std::this_thread::sleep_for(300ms);
    }
    std::printf("\n");
    p.Stop();
    server.Stop();
    std::error_code ec;
    // With an error code, a failed clean-up throws nothing and leaves the exit status at 0.
    fs::remove_all(root, ec);
    return 0;
}
