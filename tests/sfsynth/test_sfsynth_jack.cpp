// SPDX-License-Identifier: MIT
// yav_sfsynth on a private JACK server, against our manager library: what
// the toolkit lists for a device is what the device's port plays when the
// toolkit selects it there, and the ports sound, connect and go as they
// should.
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "YAV_MIDIOutput.h"
#include "YAV_SFManager.h"
#include "child_process.h"
#include "audio_probe.h"
#include "jack_env.h"
#include "notify_socket.h"
#include "sfman_sf2_writer.h"
#include "temp_folder.h"

using namespace yav::test;
using namespace sfman_test;
namespace fs = std::filesystem;

namespace {

testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment);

const char* const kFluidR3 = "/usr/share/sounds/sf2/FluidR3_GM.sf2";
const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// FluidSynth's reverb keeps a tiny offset in its lines against denormals.
constexpr float kSilence = 1e-5f;
constexpr float kSound = 1e-2f;

// A device file in a private configuration folder, read there by both the
// program and our manager library in this process.
class Synth : public ::testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(Root.Made()); }
    void TearDown() override { Program.Stop(); }
    void WriteDeviceFile(const std::string& text) { Root.WriteDeviceFile(text); }
    std::string WriteFont(const std::string& name, const Bytes& bytes) {
        return Root.Write(name, bytes);
    }
    // Starts the program and waits until it says it is ready.
    void Start(std::vector<std::string> options = {"--verbose", "--no-connect"}) {
        options.insert(options.begin(), YAV_SFSYNTH);
        ASSERT_TRUE(Program.Start(options, {false, true, ""}));
        ASSERT_TRUE(Program.ReadUntil("yav_sfsynth: ready: ", 60s)) << Program.Output();
        Program.ReadUntil("\n", 5s, Program.Output().find("yav_sfsynth: ready: "));
    }
    // Sends the toolkit's selection of (bank, preset) and returns what the
    // program reports channel 1 of the device now plays. A late cycle may
    // drop MIDI, so a missing or other answer is asked for again: a wrong
    // choice of preset gives the same wrong answer every time.
    std::string Select(TYAV_MIDIOutput& out, const std::string& device, int bank, int preset,
                       const std::string& expected) {
        const std::string marker =
            "\"" + device + "\" channel 1: program change " + std::to_string(preset) + ": ";
        std::string answer = "(no answer)";
        for (int attempt = 0; attempt < 3 && answer != expected; ++attempt) {
            const size_t from = Program.Output().size();
            out.SendShortMessage(0xB0, 0, static_cast<uint8_t>(bank & 0xFF));
            out.SendShortMessage(0xC0, static_cast<uint8_t>(preset & 0xFF), 0);
            if (!Program.ReadUntil(marker, 5s, from)) continue;
            const size_t at = Program.Output().find(marker, from) + marker.size();
            Program.ReadUntil("\n", 5s, at);
            const std::string& all = Program.Output();
            answer = all.substr(at, all.find('\n', at) - at);
        }
        return answer;
    }
    // A port shows to each client on its own: on PipeWire's JACK the
    // toolkit's client may list it a little after the program said ready.
    bool OpenOutput(TYAV_MIDIOutput& out, const std::string& device) {
        int32_t index = -1;
        return Eventually(
                   [&] { return out.FindDevice("yav_sfsynth:" + device, index) == YAV_OK; }) &&
               out.Open(index) == YAV_OK;
    }
    TempFolder Root{"test_sfsynth_jack"};
    ChildProcess Program;
};

using Listing = std::vector<std::tuple<int, int, std::string>>;

// Every (bank, preset) the manager lists for the device, as the toolkit
// scans them.
Listing Listed(TYAV_SFManager& sf, const std::string& device) {
    Listing out;
    int32_t index = -1;
    if (sf.FindDevice(device, index) != YAV_OK || sf.OpenDevice(index) != YAV_OK) return out;
    for (int bank = 0; bank < 128; ++bank) {
        if (sf.CheckBank(bank) < 0) continue;
        for (int preset = 0; preset < 128; ++preset) {
            std::string name;
            if (sf.GetPresetName(bank, preset, name) == YAV_OK)
                out.emplace_back(bank, preset, name);
        }
    }
    sf.CloseDevice();
    return out;
}

}  // namespace

TEST_F(Synth, EveryPresetTheManagerListsPlaysUnderItsNameOnTheDevicesPort) {
    for (const char* f : {kFluidR3, kTimGM6mb})
        if (!fs::exists(f)) GTEST_SKIP() << f << " is not installed";
    // Pairs of equal numbers, over a real font at the same starting bank.
    const std::string pairs = WriteFont("pairs.sf2", Build(FontPlan{{{"First Five", 5, 0},
                                                                     {"Six", 6, 0},
                                                                     {"Second Five", 5, 0},
                                                                     {"First Drum", 0, 1},
                                                                     {"Second Drum", 0, 1}}}));
    // FluidR3_GM's banks 0, 8, 9 and 16, with TimGM6mb's bank 0 from bank 8
    // on: bank 8 mixes the two, FluidR3_GM's presets winning.
    WriteDeviceFile(std::string("device Layered\nsoundfont 0 ") + kFluidR3 + "\nsoundfont 8 " +
                    kTimGM6mb + "\ndevice Pairs\nsoundfont 0 " + pairs + "\nsoundfont 0 " +
                    kTimGM6mb + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());

    TYAV_SFManager sf;
    for (const std::string device : {"Layered", "Pairs"}) {
        SCOPED_TRACE(device);
        const Listing listed = Listed(sf, device);
        ASSERT_GT(listed.size(), 128u) << "the manager listed too little";
        TYAV_MIDIOutput out;
        ASSERT_TRUE(OpenOutput(out, device));
        for (const auto& [bank, preset, name] : listed) {
            const std::string plays = "bank " + std::to_string(bank) + " preset " +
                                      std::to_string(preset) + " \"" + name + "\"";
            EXPECT_EQ(Select(out, device, bank, preset, plays), plays);
        }
    }
    // Bank selects are reported too, with what plays until the next program change.
    TYAV_MIDIOutput out;
    ASSERT_TRUE(OpenOutput(out, "Pairs"));
    const std::string five = "bank 0 preset 5 \"First Five\"";
    ASSERT_EQ(Select(out, "Pairs", 0, 5, five), five);
    const size_t from = Program.Output().size();
    out.SendShortMessage(0xB0, 0, 1);
    EXPECT_TRUE(Program.ReadUntil(
        "\"Pairs\" channel 1: bank select 1: bank 1 from the next program change; "
        "now bank 0 preset 5 \"First Five\"\n",
        10s, from))
        << Program.Output().substr(from);
}

TEST_F(Synth, ADeviceThatCannotPlayIsReportedAndTheOthersPlay) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    Bytes damaged = Build(SmallFont());
    std::memcpy(damaged.data(), "RIFX", 4);
    const std::string broken = WriteFont("broken.sf2", damaged);
    const std::string missing = (Root.Path() / "missing.sf2").string();
    WriteDeviceFile("device Broken\nsoundfont 0 " + broken + "\ndevice Missing\nsoundfont 0 " +
                    missing + "\ndevice Good\nsoundfont 0 " + std::string(kTimGM6mb) +
                    "\ndevice Garbled\nsoundfont zero " + kTimGM6mb + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    const std::string& said = Program.Output();
    EXPECT_NE(said.find("yav_sfsynth: not serving \"Broken\": " + broken + ": "), std::string::npos)
        << said;
    EXPECT_NE(said.find("yav_sfsynth: not serving \"Missing\": " + missing +
                        ": No such file or directory\n"),
              std::string::npos)
        << said;
    EXPECT_NE(said.find("yav_sfsynth: serving \"Good\" as yav_sfsynth:Good ("), std::string::npos)
        << said;
    EXPECT_NE(
        said.find("yav_sfsynth: not serving \"Garbled\": device file line 8 not understood\n"),
        std::string::npos)
        << said;
    EXPECT_NE(said.find("yav_sfsynth: ready: 1 of 4 SoundFont devices served\n"), std::string::npos)
        << said;
    for (const char* gone : {"Broken", "Missing", "Garbled"})
        EXPECT_FALSE(Server().HasPort(std::string("yav_sfsynth:") + gone)) << gone;

    AudioProbe probe("yav-audio-probe");
    ASSERT_TRUE(probe.Open());
    // The observer that joins them sees new ports a little later than
    // their own clients do (PipeWire's JACK).
    for (const std::string& port :
         {std::string("yav_sfsynth:Good left"), std::string("yav_sfsynth:Good right"),
          probe.Port(0), probe.Port(1)})
        ASSERT_TRUE(Server().WaitForPort(port, 10s)) << port;
    ASSERT_TRUE(Server().Connect("yav_sfsynth:Good left", probe.Port(0)));
    ASSERT_TRUE(Server().Connect("yav_sfsynth:Good right", probe.Port(1)));
    EXPECT_LT(probe.Peak(300ms), kSilence) << "sound before any note";
    TYAV_MIDIOutput out;
    ASSERT_TRUE(OpenOutput(out, "Good"));
    EXPECT_TRUE(Eventually([&] {
        out.SendShortMessage(0x90, 60, 100);
        return probe.Peak(200ms) > kSound;
    }));
    out.SendShortMessage(0x80, 60, 0);
}

TEST_F(Synth, AudioGoesToThePlaybackPortsUnlessToldNot) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    WriteDeviceFile(std::string("device Tim\nsoundfont 0 ") + kTimGM6mb + "\n");
    const std::vector<std::string> playback =
        Server().Ports(JACK_DEFAULT_AUDIO_TYPE, JackPortIsPhysical | JackPortIsInput);
    // jackd's dummy driver has playback ports; a PipeWire with no sound card has none.
    if (!yav::test::TestsOwnServer() && playback.size() < 2)
        GTEST_SKIP() << "the running server has no playback ports";
    ASSERT_GE(playback.size(), 2u);
    for (const bool connect : {true, false}) {
        SCOPED_TRACE(connect ? "connected" : "--no-connect");
        ASSERT_NO_FATAL_FAILURE(
            Start(connect ? std::vector<std::string>{} : std::vector<std::string>{"--no-connect"}));
        // The program's connections show to other clients a cycle or so after it made them.
        if (connect) {
            EXPECT_TRUE(Eventually([&] {
                return Server().Connected("yav_sfsynth:Tim left", playback[0]) &&
                       Server().Connected("yav_sfsynth:Tim right", playback[1]);
            }));
        }
        EXPECT_EQ(Server().Connected("yav_sfsynth:Tim left", playback[0]), connect);
        EXPECT_EQ(Server().Connected("yav_sfsynth:Tim right", playback[1]), connect);
        EXPECT_FALSE(Server().Connected("yav_sfsynth:Tim left", playback[1]));
        Program.Stop();
        ASSERT_TRUE(Server().WaitForPort("yav_sfsynth:Tim", 10s, false));
    }
}

TEST_F(Synth, EndsCleanlyOnEachEndingSignalWithItsPortsGone) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    WriteDeviceFile(std::string("device Tim\nsoundfont 0 ") + kTimGM6mb + "\n");
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Start());
        // PipeWire's JACK shows a new port to other clients a little later.
        for (const char* port :
             {"yav_sfsynth:Tim", "yav_sfsynth:Tim left", "yav_sfsynth:Tim right"})
            EXPECT_TRUE(Server().WaitForPort(port, 10s)) << port;
        Program.Signal(signal);
        Program.ReadFor(2s);
        ASSERT_TRUE(Program.Wait(10s));
        EXPECT_TRUE(WIFEXITED(Program.ExitStatus()) && WEXITSTATUS(Program.ExitStatus()) == 0)
            << Program.ExitStatus();
        EXPECT_NE(Program.Output().find(std::string("yav_sfsynth: ending on ") + name + "\n"),
                  std::string::npos)
            << Program.Output();
        // PipeWire's JACK shows a port gone to other clients a little later too.
        for (const char* port :
             {"yav_sfsynth:Tim", "yav_sfsynth:Tim left", "yav_sfsynth:Tim right"})
            EXPECT_TRUE(Server().WaitForPort(port, 10s, false)) << port;
    }
}

TEST_F(Synth, NeverStartsAServerOfItsOwn) {
    if (!yav::test::TestsOwnServer())
        GTEST_SKIP() << "names an absent server through JACK_DEFAULT_SERVER: needs jackd";
    WriteDeviceFile(std::string("device Tim\nsoundfont 0 ") + kTimGM6mb + "\n");
    const std::string ours = Server().Name();
    const std::string none = "yav-sfsynth-none-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", none.c_str(), 1);
    const bool started = Program.Start({YAV_SFSYNTH}, {false, true, ""});
    setenv("JACK_DEFAULT_SERVER", ours.c_str(), 1);
    ASSERT_TRUE(started);
    Program.ReadFor(5s);
    ASSERT_TRUE(Program.Wait(10s));
    EXPECT_TRUE(WIFEXITED(Program.ExitStatus()) && WEXITSTATUS(Program.ExitStatus()) == 1);
    EXPECT_NE(Program.Output().find("yav_sfsynth: no JACK server is running"), std::string::npos)
        << Program.Output();
    EXPECT_FALSE(JackServerAnswers(none));
}

TEST_F(Synth, EndsOnEachEndingSignalWhileItsServerIsStalledAndSaysSo) {
    if (!yav::test::TestsOwnServer())
        GTEST_SKIP() << "stops its server with SIGSTOP: needs a jackd of its own";
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    WriteDeviceFile(std::string("device Tim\nsoundfont 0 ") + kTimGM6mb + "\n");
    const std::pair<int, const char*> signals[] = {
        {SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};
    for (const auto& [signal, name] : signals) {
        SCOPED_TRACE(name);
        ASSERT_NO_FATAL_FAILURE(Start());
        ASSERT_TRUE(Server().WaitForPort("yav_sfsynth:Tim", 10s));
        Server().Signal(SIGSTOP);
        Program.Signal(signal);
        // Without its bound it would wait for the server for ever.
        const bool ended = Program.Wait(15s);
        Server().Signal(SIGCONT);
        ASSERT_TRUE(ended) << Program.Output();
        Program.ReadFor(200ms);
        EXPECT_TRUE(WIFEXITED(Program.ExitStatus()) && WEXITSTATUS(Program.ExitStatus()) == 0)
            << Program.ExitStatus();
        EXPECT_NE(Program.Output().find(std::string("yav_sfsynth: ending on ") + name +
                                        "; the JACK server has not answered for 2 s"),
                  std::string::npos)
            << Program.Output();
        // The server, going on, lets the client that left unannounced go.
        EXPECT_TRUE(Server().WaitForPort("yav_sfsynth:Tim", 30s, false));
    }
}

namespace {

// How a font changes under the device that plays it, and what the program
// must say of it: "reloaded" for a font that reads, else "silenced" with the
// file and the reason.
struct FontChange {
    const char* Name;
    void (*Apply)(const fs::path& font);
    std::string Said;  // the start of what follows "<path>" on the line
    bool Reads;        // the changed file is a font that plays
};

void CopyInPlace(const char* from, const fs::path& to) {
    // As cp and most editors save: truncated and written again, same inode.
    std::ifstream in(from, std::ios::binary);
    std::ofstream(to, std::ios::binary | std::ios::in | std::ios::trunc) << in.rdbuf();
}

const FontChange kFontChanges[] = {
    {"a larger font saved in place", [](const fs::path& f) { CopyInPlace(kFluidR3, f); }, "", true},
    {"truncated", [](const fs::path& f) { fs::resize_file(f, 1000); },
     ": file of 1000 bytes ends before its RIFF form", false},
    {"random bytes",
     [](const fs::path& f) {
         std::string noise(100000, '\0');
         uint32_t x = 7;
         for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         std::ofstream(f, std::ios::binary | std::ios::in | std::ios::trunc) << noise;
     },
     ": ", false},
    {"grown past its form",
     [](const fs::path& f) {
         std::ofstream(f, std::ios::binary | std::ios::app) << std::string(4096, 'x');
     },
     ": 4096 bytes follow the RIFF form", false},
    {"deleted", [](const fs::path& f) { fs::remove(f); }, ": No such file or directory", false},
    {"replaced by a rename",
     [](const fs::path& f) {
         fs::copy_file(kFluidR3, f.string() + ".new");
         fs::rename(f.string() + ".new", f);
     },
     "", true},
};

}  // namespace

// While a device plays (notes and program changes), its font changes in each
// way a user or an editor changes one: the program never crashes, says what it
// did, plays the new font or is silent, and takes the font up again when it
// reads; the other device plays on throughout.
TEST_F(Synth, AFontChangedWhileItPlaysIsTakenUpOrSilencedAndTheOthersPlayOn) {
    for (const char* f : {kFluidR3, kTimGM6mb})
        if (!fs::exists(f)) GTEST_SKIP() << f << " is not installed";
    const fs::path font = Root.Path() / "changing.sf2";
    fs::copy_file(kTimGM6mb, font);
    WriteDeviceFile("device Changing\nsoundfont 0 " + font.string() +
                    "\ndevice Other\nsoundfont 0 " + std::string(kTimGM6mb) + "\n");
    ASSERT_NO_FATAL_FAILURE(Start());
    AudioProbe changing("yav-audio-probe-changing"), other("yav-audio-probe-other");
    ASSERT_TRUE(changing.Open());
    ASSERT_TRUE(other.Open());
    for (const char* side : {"left", "right"}) {
        const size_t i = std::string(side) == "left" ? 0 : 1;
        ASSERT_TRUE(
            Server().Connect(std::string("yav_sfsynth:Changing ") + side, changing.Port(i)));
        ASSERT_TRUE(Server().Connect(std::string("yav_sfsynth:Other ") + side, other.Port(i)));
    }
    TYAV_MIDIOutput toChanging, toOther;
    ASSERT_TRUE(OpenOutput(toChanging, "Changing"));
    ASSERT_TRUE(OpenOutput(toOther, "Other"));
    // A note, held while the probe listens, then let go.
    auto sounds = [](TYAV_MIDIOutput& out, AudioProbe& probe) {
        out.SendShortMessage(0x90, 60, 100);
        const float peak = probe.Peak(300ms);
        out.SendShortMessage(0x80, 60, 0);
        return peak;
    };
    const std::string tim = Select(toChanging, "Changing", 0, 0, "");
    ASSERT_NE(tim.find("preset 0"), std::string::npos) << tim;
    ASSERT_TRUE(Eventually([&] { return sounds(toChanging, changing) > kSound; }));

    for (const FontChange& change : kFontChanges) {
        SCOPED_TRACE(change.Name);
        const size_t from = Program.Output().size();
        const size_t log_from = Server().Log().size();
        change.Apply(font);
        // Presets not chosen before, and notes on them, before the program
        // has seen the change: samples load from the file as it is now.
        for (int preset : {56, 19, 73, 40}) {
            toChanging.SendShortMessage(0xC0, static_cast<uint8_t>(preset), 0);
            toChanging.SendShortMessage(0x90, 64, 100);
        }
        toChanging.SendShortMessage(0x80, 64, 0);
        const std::string line =
            "yav_sfsynth: \"Changing\": " + std::string(change.Reads ? "reloaded " : "silenced: ") +
            font.string() + change.Said;
        ASSERT_TRUE(Program.ReadUntil(line, 30s, from)) << Program.Output().substr(from);
        EXPECT_TRUE(Program.Running()) << Program.Output().substr(from);
        EXPECT_TRUE(Eventually([&] { return sounds(toOther, other) > kSound; }));
        if (!change.Reads) {
            EXPECT_LT(sounds(toChanging, changing), kSilence);
            // Said once, whatever else is played.
            EXPECT_EQ(
                Program.Output().find("silenced", Program.Output().find(line, from) + line.size()),
                std::string::npos)
                << Program.Output().substr(from);
            const size_t before = Program.Output().size();
            CopyInPlace(kTimGM6mb, font);
            ASSERT_TRUE(Program.ReadUntil(
                "yav_sfsynth: \"Changing\": reloaded " + font.string() + "\n", 30s, before))
                << Program.Output().substr(before);
        }
        // Channel 1 plays the last preset chosen, before the new font was
        // taken up or while the device was silent: a bank select says which.
        const std::string chosen =
            "\"Changing\" channel 1: bank select 0: bank 0 from the next program change; now "
            "bank 0 preset 40 \"";
        // (Unless the server ran a cycle late meanwhile: JACK may drop the
        // MIDI of a late cycle, the program changes with it.)
        EXPECT_TRUE(Eventually([&] {
                        const size_t at = Program.Output().size();
                        toChanging.SendShortMessage(0xB0, 0, 0);
                        return Program.ReadUntil(chosen, 2s, at);
                    }) ||
                    Server().Log().find("JackEngine::XRun", log_from) != std::string::npos)
            << Program.Output().substr(from);
        // A preset chosen now is the new font's.
        const std::string now = change.Reads ? "" : tim;
        const std::string plays = Select(toChanging, "Changing", 0, 0, now);
        if (change.Reads) {
            EXPECT_NE(plays, tim);
            EXPECT_EQ(plays.rfind("bank 0 preset 0 \"", 0), 0u) << plays;
        } else {
            EXPECT_EQ(plays, tim);
        }
        EXPECT_TRUE(Eventually([&] { return sounds(toChanging, changing) > kSound; }));
        if (change.Reads) {
            // Back to the first font for the next change.
            const size_t before = Program.Output().size();
            CopyInPlace(kTimGM6mb, font);
            ASSERT_TRUE(Program.ReadUntil(
                "yav_sfsynth: \"Changing\": reloaded " + font.string() + "\n", 30s, before))
                << Program.Output().substr(before);
        }
    }
    EXPECT_TRUE(Program.Running());
}

// Each device costs a synthesizer's memory and three ports: the first 64 of
// the device file are served, and what lies past them is refused in one line.
TEST_F(Synth, ServesTheFirst64DevicesAndSaysWhichItRefuses) {
    std::string text;
    for (int i = 0; i < 64; ++i) text += "device Empty " + std::to_string(i) + "\n";
    for (const char* past : {"Past", "Past too"})
        text += std::string("device ") + past + "\nsoundfont 0 " + kTimGM6mb + "\n";
    WriteDeviceFile(text);
    ChildProcess list;
    ASSERT_TRUE(list.Start({YAV_SFSYNTH, "--list"}, {false, true, ""}));
    list.ReadFor(10s);
    EXPECT_NE(list.Output().find("\"Past\"\n  not served: past the first 64 devices\n\"Past too\"\n"
                                 "  not served: past the first 64 devices\n"),
              std::string::npos)
        << list.Output();
    // Only the refused devices would play: none is served.
    ASSERT_TRUE(Program.Start({YAV_SFSYNTH, "--no-connect"}, {false, true, ""}));
    Program.ReadFor(10s);
    ASSERT_TRUE(Program.Wait(10s));
    EXPECT_TRUE(WIFEXITED(Program.ExitStatus()) && WEXITSTATUS(Program.ExitStatus()) == 1);
    EXPECT_NE(Program.Output().find("yav_sfsynth: not serving the 2 devices past the first 64 "
                                    "(from \"Past\" on): at most 64 are served, each with its own "
                                    "synthesizer and JACK ports\n"),
              std::string::npos)
        << Program.Output();
    EXPECT_NE(Program.Output().find("yav_sfsynth: no SoundFont device to serve\n"),
              std::string::npos);
    EXPECT_FALSE(Server().HasPort("yav_sfsynth:Past"));
}

// Under systemd (Type=notify) the service counts as started at READY=1, and
// what is ordered after it may connect to its ports at once: they must be
// there by then. STOPPING=1 comes as it ends.
TEST_F(Synth, TellsTheServiceManagerItIsReadyOnceItsPortsExistAndThatItStops) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    WriteDeviceFile(std::string("device Tim\nsoundfont 0 ") + kTimGM6mb +
                    "\ndevice Missing\nsoundfont 0 " + (Root.Path() / "missing.sf2").string() +
                    "\n");
    NotifySocket manager("@yav-test-sfsynth-notify-" + std::to_string(getpid()));
    ASSERT_TRUE(manager.Bound());
    // The helper's client opened now, so that the ports are looked up the
    // moment the notice comes, not a client's start later.
    ASSERT_FALSE(Server().HasPort("yav_sfsynth:Tim"));
    setenv("NOTIFY_SOCKET", manager.Name().c_str(), 1);
    const bool started = Program.Start({YAV_SFSYNTH, "--no-connect"}, {false, true, ""});
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started);

    const std::string ready = manager.Receive(60s);
    // jackd shows a registered port to every client at once; PipeWire's JACK
    // a little later.
    for (const char* port : {"yav_sfsynth:Tim", "yav_sfsynth:Tim left", "yav_sfsynth:Tim right"})
        EXPECT_TRUE(TestsOwnServer() ? Server().HasPort(port) : Server().WaitForPort(port, 10s))
            << port << " missing at " << ready;
    EXPECT_EQ(ready, "READY=1\nSTATUS=1 of 2 SoundFont devices served");

    Program.Signal(SIGTERM);
    ASSERT_TRUE(Program.Wait(10s));
    EXPECT_TRUE(WIFEXITED(Program.ExitStatus()) && WEXITSTATUS(Program.ExitStatus()) == 0)
        << Program.ExitStatus();
    // It has ended: whatever it sent is queued.
    EXPECT_EQ(manager.Receive(0ms), "STOPPING=1");
    EXPECT_EQ(manager.Receive(0ms), "(none)");
}

// A start that fails must not pass for a started service.
TEST_F(Synth, TellsTheServiceManagerNothingWhenNoDeviceCanBeServed) {
    WriteDeviceFile("device Missing\nsoundfont 0 " + (Root.Path() / "missing.sf2").string() + "\n");
    NotifySocket manager((Root.Path() / "notify").string());
    ASSERT_TRUE(manager.Bound());
    setenv("NOTIFY_SOCKET", manager.Name().c_str(), 1);
    const bool started = Program.Start({YAV_SFSYNTH, "--no-connect"}, {false, true, ""});
    unsetenv("NOTIFY_SOCKET");
    ASSERT_TRUE(started);
    Program.ReadFor(1s);
    ASSERT_TRUE(Program.Wait(60s)) << Program.Output();
    EXPECT_TRUE(WIFEXITED(Program.ExitStatus()) && WEXITSTATUS(Program.ExitStatus()) == 1)
        << Program.ExitStatus();
    EXPECT_EQ(manager.Receive(0ms), "(none)");
}
