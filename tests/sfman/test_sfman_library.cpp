// SPDX-License-Identifier: MIT
// Our manager library through its contract and through the toolkit's
// TYAV_SFManager, on device files and SoundFonts that the tests write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <map>
#include <random>

#include "YAV_SFManager.h"
#include "device_file.h"
#include "sf2_reader.h"
#include "sfman_errors.h"
#include "sfman_h.h"
#include "sfman_sf2_writer.h"
#include "temp_folder.h"
#include "yav/platform.h"

using namespace sfman_test;
namespace fs = std::filesystem;
namespace sfman = yav::sfman;

namespace {

// A private configuration folder: the library's normal lookup of
// $XDG_CONFIG_HOME/yav/sfman32.conf finds our device file there, and no
// system folder ($XDG_CONFIG_DIRS) holds one.
class SfmanLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        Root = folder_.Path();
        fs::create_directories(Root / "yav");
        setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
        setenv("XDG_CONFIG_DIRS", (Root / "system").c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        unsetenv("XDG_CONFIG_DIRS");
    }
    void WriteFile(const fs::path& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    void WriteDeviceFile(const std::string& text) {
        std::ofstream(Root / "yav" / "sfman32.conf") << text;
    }
    yav::test::TempFolder folder_{"test_sfman"};
    fs::path Root;
};

struct RawApi {
    RawApi() {
        Library = LoadLibraryA(SFMAN_LIBRARY_NAME);
        if (Library != nullptr)
            Cell = reinterpret_cast<TSFManagerEntry*>(GetProcAddress(Library, SFMAN_EXPORT_NAME));
    }
    ~RawApi() {
        if (Library != nullptr) FreeLibrary(Library);
    }
    TSFManagerApi* Bind() {
        TSFManagerApi* api = nullptr;
        if (Cell == nullptr || (*Cell)(SFMAN_INTERFACE_VERSION, &api) != 0) return nullptr;
        return api;
    }
    HMODULE Library = nullptr;
    TSFManagerEntry* Cell = nullptr;
};

std::string Repeat(char c, size_t n) { return std::string(n, c); }

}  // namespace

TEST_F(SfmanLibrary, EntryAcceptsOnlyItsInterfaceVersion) {
    RawApi raw;
    ASSERT_NE(raw.Cell, nullptr) << "libsfman32.so or its export SFManager is missing";
    const uint32_t refused[] = {0u,          0x00010000u, 0x00010002u,
                                0x00020001u, 0x00000001u, 0xFFFFFFFFu};
    for (uint32_t v : refused) {
        SCOPED_TRACE(v);
        auto* sentinel = reinterpret_cast<TSFManagerApi*>(0x1234);
        TSFManagerApi* api = sentinel;
        EXPECT_NE((*raw.Cell)(v, &api), 0);
        EXPECT_EQ(api, sentinel);
    }
    EXPECT_NE((*raw.Cell)(SFMAN_INTERFACE_VERSION, nullptr), 0);
    TSFManagerApi* api = nullptr;
    EXPECT_EQ((*raw.Cell)(SFMAN_INTERFACE_VERSION, &api), 0);
    EXPECT_NE(api, nullptr);
}

TEST_F(SfmanLibrary, EveryUnusedSlotAnswersNotSupported) {
    RawApi raw;
    TSFManagerApi* api = raw.Bind();
    ASSERT_NE(api, nullptr);
    const TSfReserved unused[] = {
        api->Reserved2,  api->Reserved3,  api->Reserved7,  api->Reserved8,  api->Reserved9,
        api->Reserved10, api->Reserved11, api->Reserved13, api->Reserved14, api->Reserved15};
    for (TSfReserved slot : unused) {
        ASSERT_NE(slot, nullptr);
        EXPECT_EQ(slot(), sfman::kNotSupported);
    }
}

TEST_F(SfmanLibrary, RefusesNullCellsRecordsAndBuffers) {
    WriteFile(Root / "yav" / "a.sf2", Build(SmallFont()));
    WriteDeviceFile("device D\nsoundfont 0 a.sf2\n");
    RawApi raw;
    TSFManagerApi* api = raw.Bind();
    ASSERT_NE(api, nullptr);
    ASSERT_EQ(api->SfOpen(0), 0);
    char text[SF_NAME_BUFFER_SIZE];
    TSFNameBuffer good{SF_NAME_CAPACITY, text, 0, 0};
    TSFNameBuffer noText{SF_NAME_CAPACITY, nullptr, 0, 0};
    TSFLocation where{0, 0};
    EXPECT_EQ(api->SfGetDeviceCount(nullptr), sfman::kBadArgument);
    EXPECT_EQ(api->SfGetDeviceCaps(0, nullptr), sfman::kBadArgument);
    EXPECT_EQ(api->SfQueryBank(0, nullptr), sfman::kBadArgument);
    EXPECT_EQ(api->SfGetBankName(0, nullptr, &good), sfman::kBadArgument);
    EXPECT_EQ(api->SfGetBankName(0, &where, nullptr), sfman::kBadArgument);
    EXPECT_EQ(api->SfGetPresetName(0, &where, &noText), sfman::kBadArgument);
    EXPECT_EQ(api->SfGetPresetName(0, &where, &good), 0);
    EXPECT_STREQ(text, "Grand Piano");
    EXPECT_EQ(good.Length, 12u);  // the bytes written, NUL included
    EXPECT_EQ(good.Text, text);
    // A smaller capacity is honoured: the name is cut and nothing lies beyond.
    std::memset(text, '#', sizeof text);
    TSFNameBuffer small{5, text, 0, 0};
    EXPECT_EQ(api->SfGetPresetName(0, &where, &small), 0);
    EXPECT_EQ(std::string(text, 7), std::string("Grand\0#", 7));
    EXPECT_EQ(small.Length, 6u);
    std::memset(text, '#', sizeof text);
    EXPECT_EQ(api->SfGetBankName(0, &where, &small), 0);
    EXPECT_EQ(std::string(text, 7), std::string("Test \0#", 7));
    EXPECT_EQ(api->SfClose(0), 0);
}

TEST_F(SfmanLibrary, ListsDevicesWithNamesCutToTheField) {
    const std::string forty = Repeat('F', 40);
    WriteDeviceFile("device First\n# comment\ndevice " + forty + "\ndevice " + forty +
                    "and more\ndevice Last One\n");
    TYAV_SFManager sf;
    EXPECT_EQ(sf.GetNumDevices(), 4);
    StringArray list;
    EXPECT_EQ(sf.GetDeviceList(list, true), YAV_OK);
    EXPECT_EQ(list, (StringArray{"0 First", "1 " + forty, "2 " + forty, "3 Last One"}));
    int32_t index = -1;
    EXPECT_EQ(sf.FindDevice("Last One", index), YAV_OK);
    EXPECT_EQ(index, 3);
    std::string name = "kept";
    EXPECT_EQ(sf.GetDeviceName(4, name), YAV_ERR_FAILED);
    EXPECT_EQ(sf.LastError, sfman::kBadDevice);
    EXPECT_EQ(name, "kept");
}

TEST_F(SfmanLibrary, ServesBanksAndPresetsOfSeveralFilesAtTheirStartBanks) {
    FontPlan alpha;
    alpha.Name = "Alpha Font";
    alpha.Presets = {
        {"A Piano", 0, 0},    {"First", 1, 0},   {"Second", 1, 0}, {"A Drums", 0, 128},
        {"A Strings", 48, 0}, {"A High", 200, 0}};  // a number past the 128 the toolkit scans
    FontPlan beta;
    beta.Name.reset();  // the bank is then named after the file
    beta.Presets = {{"B Organ", 0, 0},
                    {"B Kit", 0, 123},
                    {"B Extra", 9, 123},
                    {"B Top", 3, 65529},
                    {"B Edge", 127, 122},  // the last place of the banks
                                           // the toolkit scans
                    {"Unreachable", 1, 65530}};
    fs::create_directories(Root / "fonts");
    WriteFile(Root / "alpha.sf2", Build(alpha));
    WriteFile(Root / "fonts" / "beta.sf2", Build(beta));
    // The relative path is taken from the device file's own folder.
    WriteDeviceFile("device Other\ndevice Two Fonts\nsoundfont 0 " + (Root / "alpha.sf2").string() +
                    "\nsoundfont 5 ../fonts/beta.sf2\n");
    TYAV_SFManager sf;
    int32_t index = -1;
    ASSERT_EQ(sf.FindDevice("Two Fonts", index), YAV_OK);
    ASSERT_EQ(sf.OpenDevice(index), YAV_OK) << sf.LastError;

    const std::pair<int32_t, int32_t> checks[] = {{0, 0},         {5, 5},      {128, 128},
                                                  {1, -1},        {4, -1},     {127, 127},
                                                  {65534, 65534}, {65535, -1}, {65536 + 5, 5}};
    for (auto [bank, expected] : checks) EXPECT_EQ(sf.CheckBank(bank), expected) << bank;

    struct Name {
        int32_t Bank;
        std::string Expected;  // empty: the query fails
    };
    const Name banks[] = {{0, "Alpha Font"},   {5, "beta.sf2"}, {128, "Alpha Font"},
                          {65534, "beta.sf2"}, {1, ""},         {65535, ""}};
    for (const Name& b : banks) {
        SCOPED_TRACE(b.Bank);
        std::string name = "stale";
        EXPECT_EQ(sf.GetBankName(b.Bank, name), b.Expected.empty() ? YAV_ERR_FAILED : YAV_OK);
        EXPECT_EQ(name, b.Expected);
        EXPECT_EQ(sf.LastError, b.Expected.empty() ? sfman::kBankNotInUse : sfman::kOk);
    }

    struct PresetName {
        int32_t Bank, Preset;
        std::string Expected;
    };
    const PresetName presets[] = {
        {0, 0, "A Piano"},   {0, 1, "First"},      {0, 48, "A Strings"}, {5, 0, "B Organ"},
        {128, 0, "A Drums"}, {128, 9, "B Extra"},  {65534, 3, "B Top"},  {0, 2, ""},
        {5, 48, ""},         {1, 0, ""},           {65535, 1, ""},       {0, 65536, "A Piano"},
        {0, 200, "A High"},  {127, 127, "B Edge"}, {127, 126, ""},       {0, 127, ""}};
    for (const PresetName& p : presets) {
        SCOPED_TRACE(std::to_string(p.Bank) + ":" + std::to_string(p.Preset));
        std::string name = "stale";
        EXPECT_EQ(sf.GetPresetName(p.Bank, p.Preset, name),
                  p.Expected.empty() ? YAV_ERR_FAILED : YAV_OK);
        EXPECT_EQ(name, p.Expected);
        EXPECT_EQ(sf.LastError, p.Expected.empty() ? sfman::kPresetNotFound : sfman::kOk);
    }

    EXPECT_EQ(sf.CloseDevice(), YAV_OK);
    // Closed, the device answers nothing and no bank looks in use.
    EXPECT_EQ(sf.CheckBank(0), -1);
    EXPECT_EQ(sf.LastError, sfman::kBadDevice);  // the toolkit passes 65535 now
    RawApi raw;
    TSFManagerApi* api = raw.Bind();
    ASSERT_NE(api, nullptr);
    uint16_t cell = 0;
    EXPECT_EQ(api->SfQueryBank(static_cast<uint16_t>(index), &cell), sfman::kNotOpen);
    EXPECT_EQ(cell, SF_BANK_NOT_IN_USE);
    EXPECT_EQ(api->SfClose(static_cast<uint16_t>(index)), sfman::kNotOpen);
    EXPECT_EQ(sf.CloseDevice(), YAV_ERR_FAILED);  // nothing open: index 65535
}

TEST_F(SfmanLibrary, ARefusedDeviceAnswersItsReasonUntilClosed) {
    WriteFile(Root / "yav" / "good.sf2", Build(SmallFont()));
    WriteFile(Root / "yav" / "cut.sf2", Damaged("cut_in_presets"));
    WriteFile(Root / "yav" / "bags.sf2", Damaged("bag_index_backwards"));
    WriteFile(Root / "yav" / "text.sf2", Bytes{'n', 'o', 't', ' ', 's', 'f', '2', '\n'});
    WriteDeviceFile(
        "device Good\nsoundfont 0 good.sf2\n"
        "device Cut\nsoundfont 0 good.sf2\nsoundfont 1 cut.sf2\n"
        "device Bags\nsoundfont 0 bags.sf2\n"
        "device Text\nsoundfont 0 text.sf2\n"
        "device Missing\nsoundfont 0 missing.sf2\n"
        "device Folder\nsoundfont 0 .\n"
        "device Pipe\nsoundfont 0 pipe.sf2\n"
        "device Bad Line\nsoundfont 0 good.sf2\nsoundfont zero good.sf2\n");
    struct Case {
        const char* Device;
        int32_t Reason;
        std::string Line;  // what standard error then says
    };
    const std::string at = "sfman32: " + (Root / "yav").string() + "/";
    const Case cases[] = {
        {"Cut", sfman::kTruncated, at + "cut.sf2: file of 738 bytes ends before its RIFF form"},
        {"Bags", sfman::kMalformed,
         at + "bags.sf2: preset header 2 has bag index 2, below the previous 3"},
        {"Text", sfman::kNotSoundFont, at + "text.sf2: not a RIFF file"},
        {"Missing", sfman::kFileUnreadable, at + "missing.sf2: no such file"},
        {"Folder", sfman::kFileUnreadable, at + ".: not a regular file"},
        {"Pipe", sfman::kFileUnreadable, at + "pipe.sf2: not a regular file"},
        {"Bad Line", sfman::kDeviceFile, at + "sfman32.conf: device file line 18 not understood"}};
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((Root / "yav" / "pipe.sf2").c_str(), 0600), 0);
    TYAV_SFManager sf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Device);
        int32_t index = -1;
        ASSERT_EQ(sf.FindDevice(c.Device, index), YAV_OK);
        // One line for the refused file, on standard error only; the first
        // file of "Cut" is good and says nothing.
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        EXPECT_EQ(sf.OpenDevice(index), YAV_ERR_FAILED);
        const std::string said = testing::internal::GetCapturedStderr();
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        EXPECT_EQ(said.rfind(c.Line, 0), 0u) << said;
        EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
        EXPECT_EQ(said.back(), '\n');
        EXPECT_EQ(sf.LastError, c.Reason);
        EXPECT_EQ(sf.CheckBank(0), -1);
        EXPECT_EQ(sf.LastError, c.Reason);
        std::string name;
        EXPECT_EQ(sf.GetBankName(0, name), YAV_ERR_FAILED);
        EXPECT_EQ(sf.GetPresetName(0, 0, name), YAV_ERR_FAILED);
        EXPECT_EQ(sf.LastError, c.Reason);
        EXPECT_EQ(name, "");
        EXPECT_EQ(sf.CloseDevice(), YAV_OK);
        // Each open reads the files again, and says so again.
        testing::internal::CaptureStderr();
        EXPECT_EQ(sf.OpenDevice(index), YAV_ERR_FAILED);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), said);
        EXPECT_EQ(sf.CloseDevice(), YAV_OK);
    }
    // The good device is unaffected by its refused neighbours.
    int32_t index = -1;
    ASSERT_EQ(sf.FindDevice("Good", index), YAV_OK);
    EXPECT_EQ(sf.OpenDevice(index), YAV_OK);
    std::string name;
    EXPECT_EQ(sf.GetPresetName(128, 0, name), YAV_OK);
    EXPECT_EQ(name, "Drums");
}

TEST_F(SfmanLibrary, EachBindingReadsTheDeviceFileAnew) {
    WriteDeviceFile("device One\n");
    {
        TYAV_SFManager sf;
        EXPECT_EQ(sf.GetNumDevices(), 1);
    }
    WriteDeviceFile("device One\ndevice Two\n");
    TYAV_SFManager sf;
    StringArray list;
    EXPECT_EQ(sf.GetDeviceList(list, false), YAV_OK);
    EXPECT_EQ(list, (StringArray{"One", "Two"}));
}

// A device file that is there but cannot be read is named on standard error,
// and the next place is tried: here the default device.
TEST_F(SfmanLibrary, AnUnreadableDeviceFileIsReportedAndPassedOver) {
    const fs::path conf = Root / "yav" / "sfman32.conf";
    const struct {
        std::function<void()> Make;
        std::string Why;
    } cases[] = {
        {[&] { fs::create_directory(conf); }, "not a regular file"},
        // Opening it would block.
        {[&] { ASSERT_EQ(mkfifo(conf.c_str(), 0600), 0); }, "not a regular file"},
        // Its one device lies past the bound: never served in part.
        {[&] {
             std::ofstream(conf) << std::string(sfman::kMaxDeviceFileSize, '\n') << "device D\n";
         },
         "1048585 bytes, more than a device file may hold (1 MiB); none of it is used"},
    };
    for (const auto& c : cases) {
        c.Make();
        testing::internal::CaptureStderr();
        StringArray list;
        {
            TYAV_SFManager sf;
            EXPECT_EQ(sf.GetDeviceList(list, false), YAV_OK);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "sfman32: " + conf.string() + ": " + c.Why + "\n");
        EXPECT_EQ(list, StringArray{"Default SoundFont"});
        fs::remove(conf);
    }
}

// Control bytes in a path from the device file reach the terminal as text.
TEST_F(SfmanLibrary, ReportsShowControlBytesInPaths) {
    WriteDeviceFile("device D\nsoundfont 0 /no/such\x1b]0;title\x07.sf2\n");
    TYAV_SFManager sf;
    testing::internal::CaptureStderr();
    EXPECT_EQ(sf.OpenDevice(0), YAV_ERR_FAILED);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "sfman32: /no/such\\x1B]0;title\\x07.sf2: no such file\n");
}

// A fresh user: no device file anywhere we look.
TEST_F(SfmanLibrary, WithoutADeviceFileServesTheSystemsDefaultSoundFont) {
    TYAV_SFManager sf;
    StringArray list;
    EXPECT_EQ(sf.GetDeviceList(list, false), YAV_OK);
    ASSERT_EQ(list, StringArray{"Default SoundFont"});
    const std::string file = "/usr/share/sounds/sf2/default-GM.sf2";
    if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";
    const auto expected = sfman::ReadSoundFontFile(file);
    ASSERT_TRUE(expected.Ok()) << expected.Message;
    ASSERT_FALSE(expected.Font.Presets.empty());
    int32_t index = -1;
    ASSERT_EQ(sf.FindDevice("Default SoundFont", index), YAV_OK);
    ASSERT_EQ(sf.OpenDevice(index), YAV_OK);
    const sfman::Preset& first = expected.Font.Presets.front();
    EXPECT_EQ(sf.CheckBank(first.Bank), first.Bank);
    std::string name;
    EXPECT_EQ(sf.GetBankName(first.Bank, name), YAV_OK);
    EXPECT_EQ(name, expected.Font.Name.empty() ? "default-GM.sf2" : expected.Font.Name);
    EXPECT_EQ(sf.GetPresetName(first.Bank, first.Number, name), YAV_OK);
    EXPECT_EQ(name, first.Name);
}

// The real SoundFonts of the distribution, against what FluidSynth lists.
namespace {

// (bank, preset) -> name. Where a file holds one place twice, the first
// listed is the one a synthesizer selects, and the one kept.
using Listing = std::map<std::pair<int, int>, std::string>;

struct FluidSynthLoad {
    bool Loaded = false;
    Listing Presets;
};

FluidSynthLoad FluidSynthListing(const std::string& file) {
    // FluidSynth's shell is fed through standard input; no server, no MIDI
    // driver, the audio goes to /dev/null, and no user configuration is sourced.
    // No default SoundFont either: after refusing the file it would load the
    // system's (FluidR3_GM, 140 MB) and list that.
    const std::string command =
        "printf 'inst 1\\nquit\\n' | fluidsynth -n -q -f /dev/null -a file -o "
        "audio.file.name=/dev/null -o synth.default-soundfont= '" +
        file + "' 2>&1";
    FluidSynthLoad out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    out.Loaded = true;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.find("Failed to load SoundFont") != std::string::npos) out.Loaded = false;
        if (s.rfind("> ", 0) == 0) s.erase(0, 2);  // the prompt shares the line
        // "bbb-ppp name", the numbers at least three digits wide
        size_t i = 0;
        auto number = [&](int& v) {
            const size_t from = i;
            v = 0;
            while (i < s.size() && i - from < 6 && std::isdigit(static_cast<unsigned char>(s[i])))
                v = v * 10 + (s[i++] - '0');
            return i - from >= 3;
        };
        int bank = 0, preset = 0;
        if (number(bank) && i < s.size() && s[i++] == '-' && number(preset) && i < s.size() &&
            s[i] == ' ')
            out.Presets.emplace(std::make_pair(bank, preset), s.substr(i + 1));
    }
    if (pclose(pipe) != 0) out.Loaded = false;
    return out;
}

// What the open device serves, bank by bank.
Listing DeviceListing(TYAV_SFManager& sf) {
    Listing ours;
    for (int32_t bank = 0; bank < 65535; ++bank) {
        if (sf.CheckBank(bank) < 0) continue;
        std::string name;
        EXPECT_EQ(sf.GetBankName(bank, name), YAV_OK);
        EXPECT_FALSE(name.empty());
        for (int32_t preset = 0; preset < 65536; ++preset) {
            if (sf.GetPresetName(bank, preset, name) == YAV_OK)
                ours.emplace(std::make_pair(bank, preset), name);
        }
    }
    return ours;
}

}  // namespace

TEST_F(SfmanLibrary, RealSoundFontsListWhatFluidSynthLists) {
    // Debian's General MIDI fonts: two .sf2, and two .sf3 whose odd-sized
    // sample chunks have no pad byte.
    const std::pair<const char*, const char*> fonts[] = {
        {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2"},
        {"Fluid R3", "/usr/share/sounds/sf2/FluidR3_GM.sf2"},
        {"MuseScore General", "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3"},
        {"Fluid R3 Mono", "/usr/share/sounds/sf3/FluidR3Mono_GM.sf3"}};
    std::string conf;
    for (auto [device, file] : fonts)
        conf += std::string("device ") + device + "\nsoundfont 0 " + file + "\n";
    WriteDeviceFile(conf);
    TYAV_SFManager sf;
    for (auto [device, file] : fonts) {
        SCOPED_TRACE(file);
        if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";
        const FluidSynthLoad fluid = FluidSynthListing(file);
        ASSERT_TRUE(fluid.Loaded);
        ASSERT_GT(fluid.Presets.size(), 100u) << "fluidsynth listed too little; is it installed?";
        int32_t index = -1;
        ASSERT_EQ(sf.FindDevice(device, index), YAV_OK);
        ASSERT_EQ(sf.OpenDevice(index), YAV_OK) << sf.LastError;
        EXPECT_EQ(DeviceListing(sf), fluid.Presets);
        EXPECT_EQ(sf.CloseDevice(), YAV_OK);
    }
}

namespace {

Bytes ReadWhole(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Where each chunk of the pdta list lies, body offset and size by id, in a
// SoundFont whose chunks are padded as usual.
std::map<std::string, std::pair<size_t, size_t>> PresetChunks(const Bytes& b) {
    std::map<std::string, std::pair<size_t, size_t>> chunks;
    auto size = [&](size_t at) {
        uint32_t v;
        std::memcpy(&v, b.data() + at + 4, 4);
        return size_t{v};
    };
    for (size_t pos = 12; pos + 12 <= b.size(); pos += 8 + size(pos) + (size(pos) & 1u)) {
        if (std::memcmp(b.data() + pos, "LIST", 4) != 0 ||
            std::memcmp(b.data() + pos + 8, "pdta", 4) != 0)
            continue;
        const size_t end = pos + 8 + size(pos);
        for (size_t at = pos + 12; at + 8 <= end; at += 8 + size(at) + (size(at) & 1u))
            chunks[std::string(reinterpret_cast<const char*>(b.data() + at), 4)] = {at + 8,
                                                                                    size(at)};
    }
    return chunks;
}

}  // namespace

// Copies of a real SoundFont with bytes changed inside the preset data, each
// copy by its own fixed seed: each is refused where FluidSynth refuses it, and
// lists what FluidSynth lists where both accept it. The one difference left
// on purpose: a sample header reaching outside the sample data, which the
// format forbids, is refused here while FluidSynth loads the font and leaves
// that sample out.
TEST_F(SfmanLibrary, DamagedPresetDataIsRefusedWhereFluidSynthRefusesIt) {
    const std::string original = "/usr/share/sounds/sf2/TimGM6mb.sf2";
    if (!fs::exists(original)) GTEST_SKIP() << original << " is not installed";
    const Bytes whole = ReadWhole(original);
    const auto chunks = PresetChunks(whole);
    ASSERT_EQ(chunks.size(), 9u);
    int bothRefused = 0, bothListed = 0;
    // A copy on its way: FluidSynth takes most of the time, so a few copies
    // are listed by it at once.
    struct Copy {
        std::string label;
        std::string path;
        std::future<FluidSynthLoad> fluid;
    };
    auto compare = [&](Copy& copy) {
        SCOPED_TRACE(copy.label);
        const FluidSynthLoad fluid = copy.fluid.get();
        const sfman::ReadResult ours = sfman::ReadSoundFontFile(copy.path);
        fs::remove(copy.path);
        if (!fluid.Loaded) {
            EXPECT_FALSE(ours.Ok()) << "FluidSynth refuses this copy";
            ++bothRefused;
            return;
        }
        if (!ours.Ok()) {
            EXPECT_EQ(ours.Error, sfman::ReadError::BadSample) << ours.Message;
            return;
        }
        Listing listed;
        for (const sfman::Preset& p : ours.Font.Presets) {
            // FluidSynth names a nameless preset after its place.
            const std::string name =
                p.Name.empty() ? "Bank" + std::to_string(p.Bank) + ",Pre" + std::to_string(p.Number)
                               : p.Name;
            if (p.Bank != SF_BANK_NOT_IN_USE)
                listed.emplace(std::make_pair(p.Bank, p.Number), name);
        }
        EXPECT_EQ(listed, fluid.Presets);
        ++bothListed;
    };
    std::vector<Copy> batch;
    uint32_t seed = 0;
    // Four copies per chunk of the preset data, each changing up to 24 bytes
    // of that chunk's records.
    for (const auto& [id, where] : chunks) {
        for (int n = 0; n < 4; ++n) {
            std::mt19937 random(++seed);
            Bytes b = whole;
            const uint32_t changes = 1 + random() % 24;
            for (uint32_t i = 0; i < changes; ++i)
                b[where.first + random() % where.second] ^=
                    static_cast<uint8_t>(1 + random() % 255);
            const std::string path = (Root / ("damaged-" + std::to_string(seed) + ".sf2")).string();
            WriteFile(path, b);
            batch.push_back({id + ", seed " + std::to_string(seed), path,
                             std::async(std::launch::async, FluidSynthListing, path)});
            if (batch.size() == 6) {
                for (Copy& copy : batch) compare(copy);
                batch.clear();
            }
        }
    }
    for (Copy& copy : batch) compare(copy);
    // The seeds reach both outcomes.
    EXPECT_GT(bothRefused, 0);
    EXPECT_GT(bothListed, 0);
}
