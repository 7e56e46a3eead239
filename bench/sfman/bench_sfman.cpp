// Opening a SoundFont and reading all 128 x 128 (bank, preset) names through
// TYAV_SFManager and our manager library, against FluidSynth loading the same
// file and listing its presets. Each side runs once, in a child process of its
// own, so that its peak memory is its own: ours, FluidSynth's library doing
// the same in-process work (bench_sfman_fluid, built with libfluidsynth), and the
// fluidsynth program fed "inst 1" through its standard input.
//
// Usage: bench_sfman [file.sf2 [smaller.sf2]]
//   defaults: FluidR3_GM.sf2, and TimGM6mb.sf2 to show that our memory does
//   not follow the sample data.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "YAV_SFManager.h"

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double Seconds(Clock::duration d) { return std::chrono::duration<double>(d).count(); }

// The measured work, in the child: bind, open, 16,384 name queries.
int RunOurs() {
    const auto start = Clock::now();
    TYAV_SFManager sf;
    int32_t index = -1;
    if (sf.FindDevice("Bench", index) != YAV_OK || sf.OpenDevice(index) != YAV_OK) {
        std::fprintf(stderr, "cannot open the bench device (error %d)\n", sf.LastError);
        return 1;
    }
    const auto opened = Clock::now();
    int found = 0;
    std::string name;
    for (int32_t bank = 0; bank < 128; ++bank) {
        for (int32_t preset = 0; preset < 128; ++preset) {
            if (sf.GetPresetName(bank, preset, name) == YAV_OK) ++found;
        }
    }
    const auto end = Clock::now();
    // Opening alone, the library already bound and the file in the page
    // cache: each open reads and checks the file's metadata again.
    std::vector<double> opens;
    for (int i = 0; i < 21; ++i) {
        sf.CloseDevice();
        const auto before = Clock::now();
        if (sf.OpenDevice(index) != YAV_OK) return 1;
        opens.push_back(Seconds(Clock::now() - before));
    }
    std::nth_element(opens.begin(), opens.begin() + 10, opens.end());
    sf.CloseDevice();
    std::printf("%.9f %.9f %d %.9f\n", Seconds(opened - start), Seconds(end - opened), found,
                opens[10]);
    return 0;
}

struct ChildRun {
    bool Ok = false;
    double Wall = 0;  // spawn to exit, seconds
    long PeakKb = 0;  // the child's own peak resident set
    std::string Out;
};

// Starts argv with `input` on its standard input and collects its output.
ChildRun Spawn(char* const argv[], const std::string& input) {
    ChildRun run;
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) return run;
    const auto start = Clock::now();
    const pid_t pid = fork();
    if (pid < 0) return run;
    if (pid == 0) {
        dup2(in[0], 0);
        dup2(out[1], 1);
        const int null = open("/dev/null", O_WRONLY);
        if (null >= 0) dup2(null, 2);
        close(in[0]);
        close(in[1]);
        close(out[0]);
        close(out[1]);
        execvp(argv[0], argv);
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0) {
    }
    close(in[1]);
    char buf[65536];
    ssize_t n;
    while ((n = read(out[0], buf, sizeof buf)) > 0) run.Out.append(buf, static_cast<size_t>(n));
    close(out[0]);
    int status = 0;
    struct rusage usage {};
    if (wait4(pid, &status, 0, &usage) != pid) return run;
    run.Wall = Seconds(Clock::now() - start);
    run.PeakKb = usage.ru_maxrss;
    run.Ok = WIFEXITED(status) && WEXITSTATUS(status) == 0;
    return run;
}

struct Ours {
    ChildRun Run;
    double Open = 0, Names = 0, Reopen = 0;
    int Found = 0;
};

Ours MeasureOurs(const std::string& self, const std::string& file, const fs::path& config) {
    fs::create_directories(config / "yav");
    std::ofstream(config / "yav" / "sfman32.conf") << "device Bench\nsoundfont 0 " << file << "\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    std::string mode = "--ours";
    char* argv[] = {const_cast<char*>(self.c_str()), mode.data(), nullptr};
    Ours o;
    o.Run = Spawn(argv, "");
    if (o.Run.Ok)
        std::sscanf(o.Run.Out.c_str(), "%lf %lf %d %lf", &o.Open, &o.Names, &o.Found, &o.Reopen);
    return o;
}

struct Fluid {
    ChildRun Run;
    int Listed = 0;
};

struct FluidLib {
    ChildRun Run;
    double Work = 0;
    int Listed = 0;
};

FluidLib MeasureLibFluidSynth(const std::string& self, const std::string& file) {
    FluidLib f;
    // A program of its own, so that our side never has libfluidsynth loaded.
    std::string helper = (fs::path(self).parent_path() / "bench_sfman_fluid").string(), path = file;
    if (!fs::exists(helper)) return f;
    char* argv[] = {helper.data(), path.data(), nullptr};
    f.Run = Spawn(argv, "");
    if (f.Run.Ok) std::sscanf(f.Run.Out.c_str(), "%lf %d", &f.Work, &f.Listed);
    return f;
}

Fluid MeasureFluidSynth(const std::string& file) {
    // No MIDI driver, audio to /dev/null, no user configuration sourced, the
    // shell fed through stdin.
    std::string a0 = "fluidsynth", a1 = "-n", a2 = "-q", a3 = "-a", a4 = "file", a5 = "-o",
                a6 = "audio.file.name=/dev/null", a7 = "-f", a8 = "/dev/null", a9 = file;
    char* argv[] = {a0.data(), a1.data(), a2.data(), a3.data(), a4.data(), a5.data(),
                    a6.data(), a7.data(), a8.data(), a9.data(), nullptr};
    Fluid f;
    f.Run = Spawn(argv, "inst 1\nquit\n");
    size_t pos = 0;
    while ((pos = f.Run.Out.find('-', pos)) != std::string::npos) {
        // "bbb-ppp name" lines
        if (pos >= 3 && pos + 4 <= f.Run.Out.size() &&
            std::isdigit(static_cast<unsigned char>(f.Run.Out[pos - 1])) &&
            std::isdigit(static_cast<unsigned char>(f.Run.Out[pos + 3])) &&
            f.Run.Out[pos + 4] == ' ')
            ++f.Listed;
        ++pos;
    }
    return f;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "--ours") return RunOurs();
    const std::string big = argc >= 2 ? argv[1] : "/usr/share/sounds/sf2/FluidR3_GM.sf2";
    const std::string small = argc >= 3 ? argv[2] : "/usr/share/sounds/sf2/TimGM6mb.sf2";
    const std::string self = fs::canonical("/proc/self/exe").string();
    char pattern[] = "/tmp/bench_sfman_XXXXXX";
    if (mkdtemp(pattern) == nullptr) return 1;
    const fs::path config = pattern;

    std::error_code ec;
    const auto bigSize = fs::file_size(big, ec);
    if (ec) {
        std::fprintf(stderr, "%s: not found\n", big.c_str());
        return 1;
    }
    const Ours ours = MeasureOurs(self, big, config);
    const Fluid fluid = MeasureFluidSynth(big);
    const FluidLib lib = MeasureLibFluidSynth(self, big);
    std::printf("SoundFont: %s (%.1f MB)\n", big.c_str(), double(bigSize) / 1e6);
    if (!ours.Run.Ok) {
        std::printf("ours: failed\n");
        fs::remove_all(config, ec);
        return 1;
    }
    std::printf(
        "ours (TYAV_SFManager + libsfman32): open %.3f ms, 16384 name queries %.3f ms "
        "(%d names), in-process total %.3f ms\n",
        ours.Open * 1e3, ours.Names * 1e3, ours.Found, (ours.Open + ours.Names) * 1e3);
    std::printf("ours, opening the device again (median of 21): %.3f ms\n", ours.Reopen * 1e3);
    std::printf("ours as a process: %.3f ms, peak RSS %ld kB\n", ours.Run.Wall * 1e3,
                ours.Run.PeakKb);
    if (lib.Run.Ok) {
        std::printf(
            "libfluidsynth sfload + preset listing: %.3f ms (%d presets), peak RSS %ld kB\n",
            lib.Work * 1e3, lib.Listed, lib.Run.PeakKb);
        std::printf("ratio libfluidsynth / ours, in-process work: %.1fx; peak memory %.1fx\n",
                    lib.Work / (ours.Open + ours.Names),
                    double(lib.Run.PeakKb) / double(ours.Run.PeakKb));
    }
    if (fluid.Run.Ok) {
        std::printf(
            "fluidsynth load + inst as a process: %.3f ms (%d presets listed), peak RSS "
            "%ld kB\n",
            fluid.Run.Wall * 1e3, fluid.Listed, fluid.Run.PeakKb);
        std::printf(
            "ratio fluidsynth / ours: %.1fx (process to process), %.1fx (against our "
            "in-process work)\n",
            fluid.Run.Wall / ours.Run.Wall, fluid.Run.Wall / (ours.Open + ours.Names));
        std::printf("peak memory fluidsynth / ours: %.1fx\n",
                    double(fluid.Run.PeakKb) / double(ours.Run.PeakKb));
    } else {
        std::printf("fluidsynth: did not run (is it installed?)\n");
    }
    if (fs::exists(small, ec)) {
        const Ours other = MeasureOurs(self, small, config);
        if (other.Run.Ok)
            std::printf("ours on %s (%.1f MB): peak RSS %ld kB, in-process %.3f ms\n",
                        small.c_str(), double(fs::file_size(small, ec)) / 1e6, other.Run.PeakKb,
                        (other.Open + other.Names) * 1e3);
    }
    fs::remove_all(config, ec);
    return 0;
}
