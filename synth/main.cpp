// SPDX-License-Identifier: MIT
// yav_sfsynth: plays every SoundFont device of the device file, each as a
// JACK MIDI input with its own FluidSynth synthesizer, so that the presets a
// program lists for a device through our manager are the presets it hears.
//
//   yav_sfsynth [--gain G] [--no-connect] [--verbose]
//   yav_sfsynth --list
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <future>
#include <string>
#include <thread>
#include <vector>

#include "device_file.h"
#include "manager_folder.h"
#include "device_synth.h"
#include "font_watch.h"
#include "notify.h"
#include "sfman_h.h"
#include "synth_host.h"

namespace sfman = yav::sfman;

namespace {

using sfman::Printable;
using yav::sfsynth::DeviceSynth;
using yav::sfsynth::SynthHost;

constexpr const char* kClientName = "yav_sfsynth";
// The first this many devices of the device file are served, the rest never.
// Each costs its synthesizer's memory (about 8.5 MB with a small font, 13 MB
// with FluidR3_GM: the font's presets are held per device, its samples once)
// and three JACK ports: 64 stay under a gigabyte and take 192 ports of the
// server's (jackd --port-max), where one device a MIDI channel needs 16.
constexpr size_t kMaxServedDevices = 64;

void Usage(std::FILE* to) {
    std::fputs(
        "usage: yav_sfsynth [--gain G] [--no-connect] [--verbose]\n"
        "       yav_sfsynth --list\n"
        "Plays each SoundFont device of the device file (sfman32.conf) on the running JACK\n"
        "server: a MIDI input named after the device, and a pair of audio outputs.\n"
        "  --gain G      FluidSynth's synth.gain, 0 to 10 (default 0.8: a single note at\n"
        "                velocity 80 peaks near -19 dBFS, a 16-note chord near -3)\n"
        "  --list        print the devices and the ports they would get, and end\n"
        "  --no-connect  leave the audio outputs unconnected (else: the system's playback)\n"
        "  --verbose     write each bank select and program change to standard error\n",
        to);
}

// The name as the manager lists it: its device record holds so many bytes.
std::string ListedName(const std::string& name) {
    return name.substr(0, sizeof(TSFDeviceCaps{}.Name));
}

void List(const sfman::DeviceSource& source) {
    if (source.Path.empty())
        std::printf("no device file: the default device\n");
    else
        std::printf("device file %s\n", Printable(source.Path).c_str());
    for (size_t i = 0; i < source.Devices.size(); ++i) {
        const sfman::DeviceEntry& d = source.Devices[i];
        const std::string port = Printable(std::string(kClientName) + ":" + ListedName(d.Name));
        std::printf("\"%s\"\n", Printable(ListedName(d.Name)).c_str());
        if (i >= kMaxServedDevices) {
            std::printf("  not served: past the first %zu devices\n", kMaxServedDevices);
            continue;
        }
        if (const std::string why = yav::sfsynth::Unservable(d); !why.empty()) {
            std::printf("  not served: %s\n", why.c_str());
            continue;
        }
        std::printf("  MIDI input     %s\n", port.c_str());
        std::printf("  audio outputs  %s left, %s right\n", port.c_str(), port.c_str());
        for (const sfman::SoundFontRef& f : d.Files)
            std::printf("  bank %-5u     %s\n", static_cast<unsigned>(f.StartBank),
                        Printable(f.Path).c_str());
    }
}

void ServerGone() { kill(getpid(), SIGUSR1); }

struct Options {
    bool list = false, verbose = false, connect = true;
    double gain = DeviceSynth::kDefaultGain;
};

// Fills `opt` from the command line; returns -1 to go on, else the status
// to end with (after --help, or a wrong option).
int ParseOptions(int argc, char** argv, Options& opt) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--gain" || a.rfind("--gain=", 0) == 0) {
            const char* value = a == "--gain" ? (i + 1 < argc ? argv[++i] : nullptr) : argv[i] + 7;
            char* end = nullptr;
            const double g = value ? std::strtod(value, &end) : -1;
            if (value == nullptr || end == value || *end != '\0' ||
                !(g >= 0 && g <= DeviceSynth::kMaxGain)) {
                std::fprintf(stderr, "yav_sfsynth: --gain takes a number from 0 to %g\n",
                             DeviceSynth::kMaxGain);
                return 2;
            }
            opt.gain = g;
        } else if (a == "--list") {
            opt.list = true;
        } else if (a == "--verbose") {
            opt.verbose = true;
        } else if (a == "--no-connect") {
            opt.connect = false;
        } else if (a == "--help" || a == "-h") {
            Usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "yav_sfsynth: unknown option %s\n", argv[i]);
            Usage(stderr);
            return 2;
        }
    }
    return -1;
}

// Read once: what is served stays as it was at start.
sfman::DeviceSource ReadDevices() {
    sfman::DeviceSource source = sfman::FindDevices(sfman::LoadedManagerFolder());
    for (const std::string& skipped : source.Unreadable)
        std::fprintf(stderr, "yav_sfsynth: passed over %s\n", Printable(skipped).c_str());
    return source;
}

// The signals that end us are taken by sigwait in WaitForEnd; every thread
// made from here on (JACK's, FluidSynth's, ours) inherits the mask.
sigset_t BlockEndingSignals() {
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGINT, SIGTERM, SIGHUP, SIGUSR1}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    // A reader of our standard error that has gone must not end us uncleanly.
    signal(SIGPIPE, SIG_IGN);
    return ending;
}

// Adds the first kMaxServedDevices devices to the host; returns one line per
// device, in the device file's order, to be written once the ports are live,
// and puts the devices served in `served`, in the host's order.
std::vector<std::string> AddDevices(SynthHost& host, const sfman::DeviceSource& source, double gain,
                                    std::vector<sfman::DeviceEntry>& served) {
    const std::vector<sfman::DeviceEntry>& devices = source.Devices;
    const std::string client = host.ClientName();
    std::vector<std::string> report = {source.Path.empty()
                                           ? "yav_sfsynth: no device file; the default device"
                                           : "yav_sfsynth: devices from " + source.Path};
    std::string why;
    for (size_t i = 0; i < devices.size() && i < kMaxServedDevices; ++i) {
        const sfman::DeviceEntry& d = devices[i];
        const std::string name = ListedName(d.Name);
        auto synth = DeviceSynth::Create(d, host.SampleRate(), why, gain);
        const bool onDemand = synth && synth->LoadsSamplesOnDemand();
        if (!synth || !host.AddDevice(name, std::move(synth), why)) {
            report.push_back("yav_sfsynth: not serving \"" + name + "\": " + why);
            continue;
        }
        served.push_back(d);
        report.push_back(
            "yav_sfsynth: serving \"" + name + "\" as " + client + ":" + name + " (" +
            std::to_string(d.Files.size()) + (d.Files.size() == 1 ? " SoundFont" : " SoundFonts") +
            (onDemand ? "; samples load as presets are chosen)" : "; all samples loaded)"));
    }
    if (devices.size() > kMaxServedDevices) {
        const size_t past = devices.size() - kMaxServedDevices;
        report.push_back("yav_sfsynth: not serving the " + std::to_string(past) +
                         (past == 1 ? " device" : " devices") + " past the first " +
                         std::to_string(kMaxServedDevices) + " (from \"" +
                         ListedName(devices[kMaxServedDevices].Name) + "\" on): at most " +
                         std::to_string(kMaxServedDevices) +
                         " are served, each with its own synthesizer and JACK ports");
    }
    return report;
}

// What the ready notice says, on standard error and to the service manager.
std::string ServedStatus(const SynthHost& host, size_t devices) {
    return std::to_string(host.DeviceCount()) + " of " + std::to_string(devices) +
           " SoundFont devices served";
}

int WaitForEnd(const sigset_t& ending) {
    int caught = 0;
    while (sigwait(&ending, &caught) != 0) {
    }
    return caught;
}

// Stops the watcher and the host, and returns the status to end with. A
// stalled server (stopped, wedged) would keep libjack's goodbye waiting for
// ever: the toolkit's JACK layer waits about 2 s for a server, and so do we,
// then end without it.
int Stop(SynthHost& host, yav::sfsynth::FontWatch& watch, int caught) {
    yav::sfsynth::TellServiceManager("STOPPING=1");
    const char* name = caught == SIGINT    ? "SIGINT"
                       : caught == SIGTERM ? "SIGTERM"
                       : caught == SIGHUP  ? "SIGHUP"
                                           : nullptr;
    const int status = caught == SIGUSR1 ? 1 : 0;
    std::promise<void> stopped;
    std::future<void> done = stopped.get_future();
    std::thread stopper([&host, &watch, &stopped] {
        // The watcher first: it may be reading a font, and it uses the devices.
        watch.Stop();
        host.Stop();
        stopped.set_value();
    });
    if (done.wait_for(std::chrono::seconds(2)) != std::future_status::ready) {
        std::fprintf(stderr,
                     "yav_sfsynth: ending%s%s; the JACK server has not answered for 2 s, so "
                     "it is left to part from us itself\n",
                     name ? " on " : "", name ? name : "");
        std::fflush(nullptr);
        _exit(status);
    }
    stopper.join();
    if (caught == SIGUSR1) {
        std::fprintf(stderr, "yav_sfsynth: the JACK server has gone; ending\n");
        return status;
    }
    std::fprintf(stderr, "yav_sfsynth: ending on %s\n", name);
    return status;
}

}  // namespace

int main(int argc, char** argv) {
    Options opt;
    if (const int status = ParseOptions(argc, argv, opt); status >= 0) return status;
    const sfman::DeviceSource source = ReadDevices();
    if (opt.list) {
        List(source);
        return 0;
    }
    const sigset_t ending = BlockEndingSignals();

    yav::sfsynth::RouteFluidSynthMessages(opt.verbose);
    SynthHost host;
    std::string why;
    if (!host.Open(kClientName, why)) {
        std::fprintf(stderr, "yav_sfsynth: %s\n", why.c_str());
        return 1;
    }
    host.OnServerGone(ServerGone);
    std::vector<sfman::DeviceEntry> served;
    const std::vector<std::string> report = AddDevices(host, source, opt.gain, served);
    const bool started = host.DeviceCount() > 0 && host.Start(opt.connect, opt.verbose, why);
    for (const std::string& line : report) std::fprintf(stderr, "%s\n", Printable(line).c_str());
    if (!started) {
        std::fprintf(stderr, "yav_sfsynth: %s\n",
                     host.DeviceCount() == 0 ? "no SoundFont device to serve" : why.c_str());
        return 1;
    }
    const std::string status = ServedStatus(host, source.Devices.size());
    std::fprintf(stderr, "yav_sfsynth: ready: %s\n", status.c_str());
    // A font saved while it plays is taken up; one that no longer reads is
    // silenced until it reads again.
    yav::sfsynth::FontWatch watch;
    watch.Start(host, std::move(served), host.SampleRate(), opt.gain);
    // Under systemd (Type=notify): started once the ports are there to connect to.
    yav::sfsynth::TellServiceManager("READY=1\nSTATUS=" + status);
    return Stop(host, watch, WaitForEnd(ending));
}
