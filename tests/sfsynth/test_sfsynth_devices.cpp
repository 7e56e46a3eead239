// SPDX-License-Identifier: MIT
// One device's synthesizer on its own: real FluidSynth on SoundFonts the
// tests write and on the system's own, driven by the MIDI messages the
// program receives; and the program's --list.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <tuple>
#include <vector>

#include "child_process.h"
#include "device_file.h"
#include "device_synth.h"
#include "sfman_sf2_writer.h"
#include "synth_host.h"
#include "temp_folder.h"

using namespace sfman_test;
using yav::sfsynth::DeviceSynth;
namespace fs = std::filesystem;
namespace sfman = yav::sfman;

namespace {

const char* const kTimGM6mb = "/usr/share/sounds/sf2/TimGM6mb.sf2";
// FluidSynth's reverb keeps a tiny offset in its lines against denormals, so
// silence is not quite zero; a note is loud beside it.
constexpr float kSilence = 1e-5f;
constexpr float kSound = 1e-2f;

class Devices : public ::testing::Test {
protected:
    void SetUp() override {
        yav::sfsynth::RouteFluidSynthMessages(false);
        ASSERT_TRUE(Folder.Made());
    }
    std::string Write(const std::string& name, const Bytes& bytes) {
        return Folder.Write(name, bytes);
    }
    yav::test::TempFolder Folder{"test_sfsynth"};
    const fs::path& Root = Folder.Path();
};

// What channel 1 plays after the toolkit's selection of (bank, preset).
std::string Select(DeviceSynth& synth, int bank, int preset) {
    std::string log;
    const uint8_t bankSelect[] = {0xB0, 0, static_cast<uint8_t>(bank)};
    synth.Apply(bankSelect, sizeof bankSelect, &log);
    const uint8_t programChange[] = {0xC0, static_cast<uint8_t>(preset)};
    synth.Apply(programChange, sizeof programChange, &log);
    const std::string prefix = "program change " + std::to_string(preset) + ": ";
    return log.rfind(prefix, 0) == 0 ? log.substr(prefix.size()) : log;
}

std::string Playing(int bank, int preset, const std::string& name) {
    return "bank " + std::to_string(bank) + " preset " + std::to_string(preset) + " \"" + name +
           "\"";
}

// The loudest sample of `frames` rendered frames.
float Peak(DeviceSynth& synth, size_t frames) {
    std::vector<float> left(256), right(256);
    float peak = 0;
    for (size_t done = 0; done < frames; done += left.size()) {
        synth.Render(static_cast<uint32_t>(left.size()), left.data(), right.data());
        for (size_t i = 0; i < left.size(); ++i)
            peak = std::max({peak, std::fabs(left[i]), std::fabs(right[i])});
    }
    return peak;
}

struct Layout {
    const char* Name;
    std::vector<std::pair<uint16_t, FontPlan>> Files;  // starting bank, content
    std::vector<std::tuple<int, int, std::string>> Plays;
};

}  // namespace

// The manager lists, of equal numbers in one file, the first preset header,
// and of overlapping files, the first listed; the synthesizer must agree.
TEST_F(Devices, EachBankAndPresetPlaysWhatTheManagerListsThere) {
    auto font = [](std::vector<TestPreset> presets) { return FontPlan{std::move(presets)}; };
    const Layout layouts[] = {
        {"the first of two equal numbers",
         {{0, font({{"First A", 5, 0}, {"Second A", 5, 0}})}},
         {{0, 5, "First A"}}},
        {"the first of three, among others",
         {{0, font({{"X", 5, 0}, {"Other", 6, 0}, {"Y", 5, 0}, {"Z", 5, 0}, {"Last", 7, 0}})}},
         {{0, 5, "X"}, {0, 6, "Other"}, {0, 7, "Last"}}},
        {"interleaved pairs",
         {{0, font({{"A1", 5, 0}, {"B1", 7, 0}, {"A2", 5, 0}, {"B2", 7, 0}})}},
         {{0, 5, "A1"}, {0, 7, "B1"}}},
        {"one number in two banks is no pair",
         {{0, font({{"Bank 0", 5, 0}, {"Bank 1", 5, 1}, {"Bank 1 again", 5, 1}})}},
         {{0, 5, "Bank 0"}, {1, 5, "Bank 1"}}},
        {"the first listed file where files overlap",
         {{0, font({{"A1", 1, 0}, {"A2", 2, 0}})},
          {0, font({{"B2", 2, 0}, {"B3", 3, 0}, {"B1-2", 2, 1}})}},
         {{0, 1, "A1"}, {0, 2, "A2"}, {0, 3, "B3"}, {1, 2, "B1-2"}}},
        {"starting banks move a file's banks",
         {{0, font({{"A", 1, 0}})}, {1, font({{"B", 1, 0}, {"C", 1, 1}})}},
         {{0, 1, "A"}, {1, 1, "B"}, {2, 1, "C"}}},
        {"a later file's pairs, beneath an earlier file",
         {{3, font({{"A", 1, 0}})}, {3, font({{"B1", 1, 0}, {"B2", 2, 0}, {"C2", 2, 0}})}},
         {{3, 1, "A"}, {3, 2, "B2"}}},
        {"an odd-sized sample chunk before the presets",
         {{0, FontPlan{{{"First", 9, 0}, {"Second", 9, 0}}, std::string("Odd"), 2, 1, 63}}},
         {{0, 9, "First"}}},
        {"an odd-sized sample chunk without its pad byte, as .sf3 files have it",
         {{0,
           FontPlan{
               {{"First", 9, 0}, {"Second", 9, 0}}, std::string("Odd"), 3, 1, 63, true, false}}},
         {{0, 9, "First"}}},
    };
    for (const Layout& layout : layouts) {
        SCOPED_TRACE(layout.Name);
        sfman::DeviceEntry device{"Test", {}, {}};
        for (size_t i = 0; i < layout.Files.size(); ++i) {
            const auto& [start, plan] = layout.Files[i];
            device.Files.push_back(
                {start, Write(std::to_string(i) + "-" + layout.Name + ".sf2", Build(plan))});
        }
        std::string why;
        auto synth = DeviceSynth::Create(device, 48000, why);
        ASSERT_NE(synth, nullptr) << why;
        for (const auto& [bank, preset, name] : layout.Plays)
            EXPECT_EQ(Select(*synth, bank, preset), Playing(bank, preset, name));
    }
}

TEST_F(Devices, ADeviceThatCannotBePlayedSaysWhy) {
    const std::string good = Write("good.sf2", Build(SmallFont()));
    Bytes text{'n', 'o', 't', ' ', 'a', ' ', 's', 'o', 'u', 'n', 'd', 'f', 'o', 'n', 't', '\n'};
    const std::string notRiff = Write("text.sf2", text);
    const std::string folder = (Root / "folder.sf2").string();
    fs::create_directory(folder);
    // FluidSynth would wait for a writer on a FIFO for ever.
    const std::string fifo = (Root / "fifo.sf2").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string missing = (Root / "missing.sf2").string();

    const struct {
        sfman::DeviceEntry Device;
        std::string Reason;  // the start of it
    } cases[] = {
        {{"Garbled", {{0, good}}, "device file line 3 not understood"},
         "device file line 3 not understood"},
        {{"Empty", {}, {}}, "it names no SoundFont"},
        {{"Missing", {{0, good}, {1, missing}}, {}}, missing + ": No such file or directory"},
        {{"Folder", {{0, folder}}, {}}, folder + ": not a regular file"},
        {{"Fifo", {{0, fifo}}, {}}, fifo + ": not a regular file"},
        {{"Text", {{0, notRiff}}, {}}, notRiff + ": "},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Device.Name);
        std::string why;
        EXPECT_EQ(DeviceSynth::Create(c.Device, 48000, why), nullptr);
        EXPECT_EQ(why.rfind(c.Reason, 0), 0u) << why;
        if (c.Reason.back() == ' ') {
            EXPECT_GT(why.size(), c.Reason.size()) << why;
        }
    }
}

// Samples load when a preset is first chosen, from the file as it was when
// the device started, even once its path is gone.
TEST_F(Devices, SamplesLoadWhenChosenFromTheFileOpenedAtStart) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    const fs::path copy = Root / "copy.sf2";
    fs::copy_file(kTimGM6mb, copy);
    std::string why;
    auto synth = DeviceSynth::Create({"Copy", {{0, copy.string()}}, {}}, 48000, why);
    ASSERT_NE(synth, nullptr) << why;
    EXPECT_TRUE(synth->LoadsSamplesOnDemand());
    EXPECT_LT(Peak(*synth, 4800), kSilence) << "sound before any note";
    fs::remove(copy);

    EXPECT_EQ(Select(*synth, 0, 56), Playing(0, 56, "SoloTrumpet"));
    const uint8_t noteOn[] = {0x90, 60, 100};
    synth->Apply(noteOn, sizeof noteOn, nullptr);
    EXPECT_GT(Peak(*synth, 9600), kSound);
}

namespace {

// The ways a font changes under a synthesizer that plays it: saved in place
// (as an editor or cp does: same inode), cut short, overwritten with bytes
// that are no font, grown, removed, replaced by a rename.
struct FontChange {
    const char* Name;
    void (*Apply)(const fs::path& font, const fs::path& other);
    bool KeepsOpenFile;  // the file open on a descriptor holds what it held
};

void Overwrite(const fs::path& font, const std::string& bytes) {
    std::ofstream(font, std::ios::binary | std::ios::in | std::ios::trunc) << bytes;
}

const FontChange kFontChanges[] = {
    {"saved in place",
     [](const fs::path& font, const fs::path& other) {
         fs::copy_file(other, font, fs::copy_options::overwrite_existing);
     },
     false},
    {"truncated", [](const fs::path& font, const fs::path&) { fs::resize_file(font, 1000); },
     false},
    {"random bytes",
     [](const fs::path& font, const fs::path&) {
         std::string noise(fs::file_size(font), '\0');
         uint32_t x = 12345;
         for (char& c : noise) c = static_cast<char>((x = x * 1103515245u + 12345u) >> 24);
         Overwrite(font, noise);
     },
     false},
    {"grown",
     [](const fs::path& font, const fs::path&) {
         std::ofstream(font, std::ios::binary | std::ios::app) << std::string(100000, 'x');
     },
     false},
    {"deleted", [](const fs::path& font, const fs::path&) { fs::remove(font); }, true},
    {"replaced by a rename",
     [](const fs::path& font, const fs::path& other) {
         const fs::path next = font.string() + ".new";
         fs::copy_file(other, next);
         fs::rename(next, font);
     },
     true},
};

}  // namespace

// Samples load as presets are chosen, from the font file: whatever happens to
// that file, choosing and playing presets never crashes the synthesizer. A
// file that no longer holds what was read of it silences it, naming the file.
TEST_F(Devices, AChangedFontNeverCrashesTheSynthesizerThatPlaysIt) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    const std::string other = Write("other.sf2", Build(SmallFont()));
    for (const FontChange& change : kFontChanges) {
        SCOPED_TRACE(change.Name);
        const fs::path font = Root / (std::string(change.Name) + ".sf2");
        fs::copy_file(kTimGM6mb, font);
        std::string why;
        auto synth = DeviceSynth::Create({"Changing", {{0, font.string()}}, {}}, 48000, why);
        ASSERT_NE(synth, nullptr) << why;
        const uint8_t noteOn[] = {0x90, 60, 100}, noteOff[] = {0x80, 60, 0};
        synth->Apply(noteOn, sizeof noteOn, nullptr);
        EXPECT_GT(Peak(*synth, 4800), kSound);
        change.Apply(font, other);
        // Presets whose samples were not loaded yet, on every channel.
        for (int preset : {56, 19, 73, 40}) {
            for (uint8_t channel = 0; channel < 16; ++channel) {
                const uint8_t program[] = {static_cast<uint8_t>(0xC0 | channel),
                                           static_cast<uint8_t>(preset)};
                synth->Apply(program, sizeof program, nullptr);
                const uint8_t on[] = {static_cast<uint8_t>(0x90 | channel), 64, 100};
                synth->Apply(on, sizeof on, nullptr);
            }
            const float peak = Peak(*synth, 4800);
            if (change.KeepsOpenFile) {
                EXPECT_GT(peak, kSound) << preset;
            }
        }
        EXPECT_EQ(synth->Silent(), !change.KeepsOpenFile);
        const std::string failure = synth->Files().Failure();
        if (change.KeepsOpenFile) {
            EXPECT_EQ(failure, "");
        } else {
            EXPECT_EQ(failure.rfind(font.string() + ": changed", 0), 0u) << failure;
        }
        if (!change.KeepsOpenFile) {
            EXPECT_LT(Peak(*synth, 4800), kSilence);
        }
        synth->Apply(noteOff, sizeof noteOff, nullptr);
        Peak(*synth, 4800);
        synth.reset();
        std::error_code ec;
        fs::remove(font, ec);
    }
}

// The SoundFonts the distribution ships, .sf3 as well as .sf2, each with its
// samples read as its first preset is chosen.
TEST_F(Devices, TheSystemsSoundFontsSoundOnANote) {
    const char* const fonts[] = {"/usr/share/sounds/sf2/FluidR3_GM.sf2", kTimGM6mb,
                                 "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"};
    for (const char* font : fonts) {
        SCOPED_TRACE(font);
        if (!fs::exists(font)) continue;
        std::string why;
        auto synth = DeviceSynth::Create({"System", {{0, font}}, {}}, 44100, why);
        ASSERT_NE(synth, nullptr) << why;
        EXPECT_LT(Peak(*synth, 4410), kSilence);
        const uint8_t noteOn[] = {0x90, 64, 100};
        synth->Apply(noteOn, sizeof noteOn, nullptr);
        EXPECT_GT(Peak(*synth, 4410), kSound);
    }
}

TEST_F(Devices, OnlyCompleteChannelMessagesPlay) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    std::string why;
    auto synth = DeviceSynth::Create({"Tim", {{0, kTimGM6mb}}, {}}, 48000, why);
    ASSERT_NE(synth, nullptr) << why;
    const std::vector<std::vector<uint8_t>> ignored = {
        {0x90, 60},                     // cut short
        {0x90, 60, 0x80},               // a status byte where the velocity goes
        {0x90, 60, 100, 1}, {60, 100},  // no status
        {0xF0, 0x7E, 0x7F},             // an unended system exclusive message
    };
    for (const auto& m : ignored) synth->Apply(m.data(), m.size(), nullptr);
    EXPECT_LT(Peak(*synth, 4800), kSilence);
    const uint8_t noteOn[] = {0x90, 60, 100};
    synth->Apply(noteOn, sizeof noteOn, nullptr);
    EXPECT_GT(Peak(*synth, 4800), kSound);
}

TEST_F(Devices, ListNamesEachDevicesPortsAndFilesWithoutAServer) {
    const std::string longName(45, 'n');
    Folder.WriteDeviceFile(
        "device Layered\nsoundfont 0 /fonts/a.sf2\nsoundfont 8 b.sf2\n"
        "device Garbled\nsoundfont x /fonts/c.sf2\n"
        "device Nothing\n"
        "device " +
        longName +
        "\nsoundfont 0 /fonts/a.sf2\n"
        // Control bytes from the device file reach the terminal as text.
        "device Bell\x07\nsoundfont 0 /fonts/\x1b]0;title\x07.sf2\n");
    setenv("JACK_DEFAULT_SERVER", "yav-no-such-server", 1);
    yav::test::ChildProcess list;
    ASSERT_TRUE(list.Start({YAV_SFSYNTH, "--list"}, {false, true, ""}));
    unsetenv("JACK_DEFAULT_SERVER");
    list.ReadFor(std::chrono::seconds(10));
    ASSERT_TRUE(list.Wait(std::chrono::seconds(5)));
    EXPECT_EQ(list.ExitStatus(), 0);
    const std::string cut(40, 'n');
    EXPECT_EQ(list.Output(),
              "device file " + (Root / "yav" / "sfman32.conf").string() +
                  "\n"
                  "\"Layered\"\n"
                  "  MIDI input     yav_sfsynth:Layered\n"
                  "  audio outputs  yav_sfsynth:Layered left, yav_sfsynth:Layered right\n"
                  "  bank 0         /fonts/a.sf2\n"
                  "  bank 8         " +
                  (Root / "yav" / "b.sf2").string() +
                  "\n"
                  "\"Garbled\"\n"
                  "  not served: device file line 5 not understood\n"
                  "\"Nothing\"\n"
                  "  not served: it names no SoundFont\n"
                  "\"" +
                  cut +
                  "\"\n"
                  "  MIDI input     yav_sfsynth:" +
                  cut +
                  "\n"
                  "  audio outputs  yav_sfsynth:" +
                  cut + " left, yav_sfsynth:" + cut +
                  " right\n"
                  "  bank 0         /fonts/a.sf2\n"
                  "\"Bell\\x07\"\n"
                  "  MIDI input     yav_sfsynth:Bell\\x07\n"
                  "  audio outputs  yav_sfsynth:Bell\\x07 left, yav_sfsynth:Bell\\x07 right\n"
                  "  bank 0         /fonts/\\x1B]0;title\\x07.sf2\n");
}

// A NUL byte in a line is the device's reason for not being served; a device
// file over the bound is passed over whole, never served in part.
TEST_F(Devices, ListGivesTheReasonsOfTheDeviceFileReader) {
    using namespace std::string_literals;
    const struct {
        const char* Case;
        std::string Text;
        std::string Said;  // in what --list writes, standard error included
    } cases[] = {
        {"a NUL byte in a name", "device N\0ul\nsoundfont 0 /fonts/a.sf2\n"s,
         "\"N\\x00ul\"\n  not served: device file line 1 holds a NUL byte\n"},
        {"a NUL byte in a path", "device P\nsoundfont 0 /fonts/a\0.sf2\n"s,
         "\"P\"\n  not served: device file line 2 holds a NUL byte\n"},
        {"over the bound", std::string(sfman::kMaxDeviceFileSize, '\n') + "device Past\n",
         "yav_sfsynth: passed over " + (Root / "yav" / "sfman32.conf").string() +
             ": 1048588 bytes, more than a device file may hold (1 MiB); none of it is used\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        Folder.WriteDeviceFile(c.Text);
        yav::test::ChildProcess list;
        ASSERT_TRUE(list.Start({YAV_SFSYNTH, "--list"}, {false, true, ""}));
        list.ReadFor(std::chrono::seconds(10));
        ASSERT_TRUE(list.Wait(std::chrono::seconds(5)));
        EXPECT_EQ(list.ExitStatus(), 0);
        EXPECT_NE(list.Output().find(c.Said), std::string::npos) << list.Output();
        EXPECT_EQ(list.Output().find("Past"), std::string::npos) << list.Output();
    }
}

// Without a device file: the manager library's default device.
TEST_F(Devices, WithoutADeviceFileListsTheDefaultDevice) {
    Folder.WriteDeviceFile("");
    fs::remove(Root / "yav" / "sfman32.conf");
    yav::test::ChildProcess list;
    ASSERT_TRUE(list.Start({YAV_SFSYNTH, "--list"}, {false, true, ""}));
    list.ReadFor(std::chrono::seconds(10));
    const sfman::DeviceEntry expected = sfman::DefaultDevice();
    ASSERT_EQ(expected.Files.size(), 1u);
    EXPECT_EQ(
        list.Output().rfind("no device file: the default device\n\"" + expected.Name + "\"\n", 0),
        0u)
        << list.Output();
    EXPECT_NE(list.Output().find("  bank 0         " + expected.Files[0].Path + "\n"),
              std::string::npos)
        << list.Output();
}

// Without a user's or a system's file, the manager library reads the device
// file beside itself. The program must read that same file, wherever each of
// them is installed, and however it was started.
TEST_F(Devices, ReadsTheDeviceFileBesideTheManagerLibraryTheProgramsLoad) {
    const struct {
        const char* Layout;
        fs::path Program, Library;  // in the folder
        bool ThroughPath;           // started by name, found on PATH
    } layouts[] = {
        {"side by side, by path", "one/yav_sfsynth", "one/libsfman32.so", false},
        {"side by side, through PATH", "two/yav_sfsynth", "two/libsfman32.so", true},
        {"installed apart", "three/bin/yav_sfsynth", "three/lib/yav/libsfman32.so", true},
    };
    const std::string path = std::getenv("PATH") ? std::getenv("PATH") : "";
    for (const auto& l : layouts) {
        SCOPED_TRACE(l.Layout);
        const fs::path program = Root / l.Program, library = Root / l.Library;
        fs::create_directories(program.parent_path());
        fs::create_directories(library.parent_path());
        fs::copy_file(YAV_SFSYNTH, program);
        fs::copy_file(YAV_SFMAN32, library);
        std::ofstream(library.parent_path() / "sfman32.conf") << "device Beside the library\n";
        if (program.parent_path() != library.parent_path())
            std::ofstream(program.parent_path() / "sfman32.conf") << "device Beside the program\n";
        // An installed program finds the library by its run path; this copy,
        // by the library path.
        setenv("LD_LIBRARY_PATH", library.parent_path().c_str(), 1);
        setenv("PATH", (program.parent_path().string() + ":" + path).c_str(), 1);
        setenv("XDG_CONFIG_HOME", (Root / "nothing").c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (Root / "nothing").c_str(), 1);
        yav::test::ChildProcess list;
        const bool started = list.Start(
            {l.ThroughPath ? "yav_sfsynth" : program.string(), "--list"}, {false, true, ""});
        setenv("PATH", path.c_str(), 1);
        unsetenv("LD_LIBRARY_PATH");
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
        ASSERT_TRUE(started);
        list.ReadFor(std::chrono::seconds(10));
        EXPECT_NE(
            list.Output().find("device file " + (library.parent_path() / "sfman32.conf").string() +
                               "\n\"Beside the library\"\n"),
            std::string::npos)
            << list.Output();
    }
}

namespace {

// The loudest sample over two seconds after the notes start, in dBFS.
double PeakDbOf(DeviceSynth& synth, const std::vector<int>& keys, int velocity) {
    for (int key : keys) {
        const uint8_t on[] = {0x90, static_cast<uint8_t>(key), static_cast<uint8_t>(velocity)};
        synth.Apply(on, sizeof on, nullptr);
    }
    return 20 * std::log10(std::max(Peak(synth, 96000), 1e-9f));
}

}  // namespace

// The default gain makes a single mezzo-forte note of the default font
// clearly audible while a full chord stays below clipping, on every
// program's first preset, the piano.
TEST_F(Devices, TheDefaultGainPlaysAMezzoForteNoteLoudAndAChordUnclipped) {
    const std::string font = "/usr/share/sounds/sf2/default-GM.sf2";
    if (!fs::exists(font)) GTEST_SKIP() << font << " is not installed";
    const std::vector<int> chord = {36, 40, 43, 48, 52, 55, 60, 64, 67, 72, 76, 79, 84, 88, 91, 96};
    std::string why;
    auto single = DeviceSynth::Create({"Default", {{0, font}}, {}}, 48000, why);
    ASSERT_TRUE(single) << why;
    const double note = PeakDbOf(*single, {60}, 80);
    auto full = DeviceSynth::Create({"Default", {{0, font}}, {}}, 48000, why);
    ASSERT_TRUE(full) << why;
    const double loudest = PeakDbOf(*full, chord, 80);
    std::printf("default gain %g: one note %.1f dBFS, 16-note chord %.1f dBFS\n",
                DeviceSynth::kDefaultGain, note, loudest);
    EXPECT_GE(note, -24.0);
    EXPECT_LE(note, -12.0);
    EXPECT_LT(loudest, 0.0);
}

namespace {

// The first frame, counted from the start of the cycle that applies a piano
// note-on at `frame`, whose sound is above silence; `before` frames are
// rendered first, in cycles of `period`.
long OnsetOfNoteAt(uint32_t period, uint32_t before, uint32_t frame) {
    std::string why;
    auto synth = DeviceSynth::Create({"Tim", {{0, kTimGM6mb}}, {}}, 48000, why);
    if (!synth) return -1;
    std::vector<float> left(period), right(period);
    uint32_t phase = 0;
    for (uint32_t done = 0; done < before; done += period)
        yav::sfsynth::CycleRender(*synth, period, left.data(), right.data(), phase).Finish();
    const uint8_t on[] = {0x90, 60, 100};
    for (long cycle = 0; cycle * period < 4800; ++cycle) {
        yav::sfsynth::CycleRender render(*synth, period, left.data(), right.data(), phase);
        if (cycle == 0) {
            render.To(frame);
            synth->Apply(on, sizeof on, nullptr);
        }
        render.Finish();
        for (uint32_t i = 0; i < period; ++i)
            if (std::max(std::fabs(left[i]), std::fabs(right[i])) > 1e-4f)
                return cycle * period + static_cast<long>(i);
    }
    return -1;
}

}  // namespace

// A note plays from the start of FluidSynth's 64-frame block that holds its
// frame: never later than its frame, at most 63 frames before. When that
// block began in the cycle before (periods under 64 frames), from the next.
TEST(CycleRender, ANoteSoundsFromTheStartOfTheBlockThatHoldsItsFrame) {
    if (!fs::exists(kTimGM6mb)) GTEST_SKIP() << kTimGM6mb << " is not installed";
    // The piano's own delay from the start of its block to the first sound.
    const long attack = OnsetOfNoteAt(64, 0, 0);
    ASSERT_GE(attack, 0);
    struct Case {
        uint32_t Period, Before, Frame;
        long BlockStart;  // in the note's cycle
    } const cases[] = {
        {64, 0, 0, 0},      {64, 0, 1, 0},       {64, 640, 63, 0},  {256, 0, 0, 0},
        {256, 0, 63, 0},    {256, 0, 64, 64},    {256, 0, 100, 64}, {256, 256, 200, 192},
        {256, 0, 255, 192}, {1024, 0, 700, 640}, {32, 0, 10, 0},    {32, 32, 10, 32},
        {32, 32, 31, 32},   {32, 64, 31, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Period << " frames a period, " << c.Before
                                        << " rendered before, the note at frame " << c.Frame);
        EXPECT_EQ(OnsetOfNoteAt(c.Period, c.Before, c.Frame) - attack, c.BlockStart);
    }
}
