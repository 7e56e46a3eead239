// SPDX-License-Identifier: MIT
// Learning a SoundFont's presets: ours binds the manager library through
// TYAV_SFManager, opens a device holding the file and reads all 128 x 128
// (bank, preset) names; FluidSynth's library, in its fastest mode for this
// (dynamic sample loading: no sample is read), loads the file and lists its
// presets. Both run in this one process, alternated round by round, which
// side goes first alternating too, so that a busy machine slows both alike;
// the figures are medians over the rounds. Peak memory comes from a child
// process per side, each doing one round.
//
// Usage: bench_sfman [rounds [file.sf2 ...]]
//   defaults: 51 rounds, FluidR3_GM.sf2 and TimGM6mb.sf2
#include <fcntl.h>
#include <fluidsynth.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "YAV_SFManager.h"
#include "stats.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

using yav::bench::Median;

std::string DeviceName(size_t k) { return "Bench " + std::to_string(k); }

struct OursRound {
    bool Ok = false;
    double Bind = 0, Open = 0, Names = 0;  // ms
    double Reopen = 0;                     // ms, median of a few, the library bound
    int Found = 0;
    double Total() const { return Bind + Open + Names; }
};

// Bind, open, 16,384 name queries; then, the library still bound, the
// device closed and opened again: each open reads and checks the file's
// metadata again.
OursRound Ours(size_t device) {
    OursRound r;
    const auto start = Clock::now();
    TYAV_SFManager sf;
    int32_t index = -1;
    if (sf.FindDevice(DeviceName(device), index) != YAV_OK) return r;
    const auto bound = Clock::now();
    if (sf.OpenDevice(index) != YAV_OK) return r;
    const auto opened = Clock::now();
    std::string name;
    for (int32_t bank = 0; bank < 128; ++bank) {
        for (int32_t preset = 0; preset < 128; ++preset) {
            if (sf.GetPresetName(bank, preset, name) == YAV_OK) ++r.Found;
        }
    }
    const auto end = Clock::now();
    std::vector<double> reopens;
    for (int i = 0; i < 5; ++i) {
        sf.CloseDevice();
        const auto before = Clock::now();
        if (sf.OpenDevice(index) != YAV_OK) return r;
        reopens.push_back(Ms(Clock::now() - before));
    }
    r.Bind = Ms(bound - start);
    r.Open = Ms(opened - bound);
    r.Names = Ms(end - opened);
    r.Reopen = Median(reopens);
    r.Ok = true;
    return r;
}

struct FluidRound {
    bool Ok = false;
    double Load = 0;  // ms: sfload and the preset listing
    int Listed = 0;
};

// The synthesizer is made before the clock starts, as a program would have
// one already; loading the file and listing its presets is timed.
FluidRound Fluid(const std::string& file) {
    FluidRound r;
    fluid_settings_t* settings = new_fluid_settings();
    fluid_settings_setint(settings, "synth.dynamic-sample-loading", 1);
    fluid_synth_t* synth = new_fluid_synth(settings);
    if (synth != nullptr) {
        const auto start = Clock::now();
        const int id = fluid_synth_sfload(synth, file.c_str(), 0);
        fluid_sfont_t* font = id == FLUID_FAILED ? nullptr : fluid_synth_get_sfont_by_id(synth, id);
        if (font != nullptr) {
            std::vector<std::string> names;
            fluid_sfont_iteration_start(font);
            while (fluid_preset_t* p = fluid_sfont_iteration_next(font)) {
                names.push_back(std::to_string(fluid_preset_get_banknum(p)) + "-" +
                                std::to_string(fluid_preset_get_num(p)) + " " +
                                fluid_preset_get_name(p));
            }
            r.Load = Ms(Clock::now() - start);
            r.Listed = static_cast<int>(names.size());
            r.Ok = true;
        }
        delete_fluid_synth(synth);
    }
    delete_fluid_settings(settings);
    return r;
}

// Runs this program again in `mode` for one round on `device`; its peak
// resident set in kB, or -1.
long PeakOfChild(const std::string& self, const char* mode, size_t device) {
    const pid_t pid = fork();
    if (pid < 0) return -1;
    if (pid == 0) {
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        const std::string k = std::to_string(device);
        execl(self.c_str(), self.c_str(), mode, k.c_str(), static_cast<char*>(nullptr));
        _exit(127);
    }
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return -1;
    return usage.ru_maxrss;
}

std::vector<std::string> Files(int argc, char** argv) {
    std::vector<std::string> files;
    for (int i = 2; i < argc; ++i) files.emplace_back(argv[i]);
    if (files.empty())
        files = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", "/usr/share/sounds/sf2/TimGM6mb.sf2"};
    return files;
}

}  // namespace

int main(int argc, char** argv) {
    for (int level = 0; level < LAST_LOG_LEVEL; ++level)
        fluid_set_log_function(level, nullptr, nullptr);
    // A child measuring one side's memory: bench_sfman --ours|--fluid <k>,
    // with the parent's device file and files in the environment.
    if (argc == 3 && (std::string(argv[1]) == "--ours" || std::string(argv[1]) == "--fluid")) {
        const size_t k = std::strtoul(argv[2], nullptr, 10);
        if (std::string(argv[1]) == "--ours") return Ours(k).Ok ? 0 : 1;
        const char* file = std::getenv("BENCH_SFMAN_FILE");
        return file != nullptr && Fluid(file).Ok ? 0 : 1;
    }
    const int rounds = argc >= 2 ? std::max(1, std::atoi(argv[1])) : 51;
    const std::vector<std::string> files = Files(argc, argv);
    const std::string self = fs::canonical("/proc/self/exe").string();
    char pattern[] = "/tmp/bench_sfman_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path config = pattern;
    fs::create_directories(config / "yav");
    {
        std::ofstream conf(config / "yav" / "sfman32.conf");
        for (size_t k = 0; k < files.size(); ++k)
            conf << "device " << DeviceName(k) << "\nsoundfont 0 " << files[k] << "\n";
    }
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);

    std::printf(
        "%d rounds, ours and libfluidsynth (synth.dynamic-sample-loading=1) alternated "
        "in one process; medians\n",
        rounds);
    int status = 0;
    for (size_t k = 0; k < files.size(); ++k) {
        const std::string& file = files[k];
        std::error_code ec;
        const auto size = fs::file_size(file, ec);
        if (ec) {
            std::printf("%s: not found\n", file.c_str());
            status = 1;
            continue;
        }
        std::vector<double> bind, open, names, total, openAndNames, reopen, fluid;
        int found = 0, listed = 0;
        bool ok = true;
        for (int i = 0; i < rounds && ok; ++i) {
            OursRound o;
            FluidRound f;
            if (i % 2 == 0) {
                o = Ours(k);
                f = Fluid(file);
            } else {
                f = Fluid(file);
                o = Ours(k);
            }
            ok = o.Ok && f.Ok;
            bind.push_back(o.Bind);
            open.push_back(o.Open);
            names.push_back(o.Names);
            total.push_back(o.Total());
            openAndNames.push_back(o.Open + o.Names);
            reopen.push_back(o.Reopen);
            fluid.push_back(f.Load);
            found = o.Found;
            listed = f.Listed;
        }
        std::printf("\n%s (%.1f MB)\n", file.c_str(), double(size) / 1e6);
        if (!ok) {
            std::printf("  failed (ours or FluidSynth could not read it)\n");
            status = 1;
            continue;
        }
        const double ours = Median(total), theirs = Median(fluid);
        std::printf(
            "  ours: bind %.3f + open %.3f + 16384 name queries %.3f = %.3f ms (%d names)\n",
            Median(bind), Median(open), Median(names), ours, found);
        std::printf("  ours, opening the device again: %.3f ms\n", Median(reopen));
        std::printf("  libfluidsynth sfload + preset listing: %.3f ms (%d presets)\n", theirs,
                    listed);
        std::printf("  ratio libfluidsynth / ours: %.1fx\n", theirs / ours);
        // FluidSynth's synthesizer is made before its clock starts; this is
        // ours with the library bound before the clock, for comparison only.
        std::printf("  ratio libfluidsynth / ours without the bind: %.1fx\n",
                    theirs / Median(openAndNames));
        setenv("BENCH_SFMAN_FILE", file.c_str(), 1);
        const long oursKb = PeakOfChild(self, "--ours", k);
        const long fluidKb = PeakOfChild(self, "--fluid", k);
        if (oursKb > 0 && fluidKb > 0)
            std::printf(
                "  peak RSS of a process doing one round: ours %ld kB, libfluidsynth %ld kB "
                "(%.1fx)\n",
                oursKb, fluidKb, double(fluidKb) / double(oursKb));
    }
    std::error_code ec;
    fs::remove_all(config, ec);
    return status;
}
