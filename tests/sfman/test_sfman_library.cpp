// Our manager library through its contract and through the toolkit's
// TYAV_SFManager, on device files and SoundFonts that the tests write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <tuple>

#include "YAV_SFManager.h"
#include "sf2_reader.h"
#include "sfman_errors.h"
#include "sfman_h.h"
#include "sfman_sf2_writer.h"
#include "yav/platform.h"

using namespace sfman_test;
namespace fs = std::filesystem;

namespace {

// A private configuration folder: the library's normal lookup of
// $XDG_CONFIG_HOME/yav/sfman32.conf finds our device file there.
class SfmanLibrary : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/test_sfman_XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        Root = pattern;
        fs::create_directories(Root / "yav");
        setenv("XDG_CONFIG_HOME", Root.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("XDG_CONFIG_HOME");
        std::error_code ec;
        fs::remove_all(Root, ec);
    }
    void WriteFile(const fs::path& path, const Bytes& bytes) {
        std::ofstream out(path, std::ios::binary);
        out.write(reinterpret_cast<const char*>(bytes.data()),
                  static_cast<std::streamsize>(bytes.size()));
    }
    void WriteDeviceFile(const std::string& text) {
        std::ofstream(Root / "yav" / "sfman32.conf") << text;
    }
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
    alpha.Presets = {{"A Piano", 0, 0},
                     {"First", 1, 0},
                     {"Second", 1, 0},
                     {"A Drums", 0, 128},
                     {"A Strings", 48, 0}};
    FontPlan beta;
    beta.Name.reset();  // the bank is then named after the file
    beta.Presets = {{"B Organ", 0, 0},
                    {"B Kit", 0, 123},
                    {"B Extra", 9, 123},
                    {"B Top", 3, 65529},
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
                                                  {1, -1},        {4, -1},     {127, -1},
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
    const PresetName presets[] = {{0, 0, "A Piano"},   {0, 1, "First"},     {0, 48, "A Strings"},
                                  {5, 0, "B Organ"},   {128, 0, "A Drums"}, {128, 9, "B Extra"},
                                  {65534, 3, "B Top"}, {0, 2, ""},          {5, 48, ""},
                                  {1, 0, ""},          {65535, 1, ""},      {0, 65536, "A Piano"}};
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
    const auto damages = Damages();
    WriteFile(Root / "yav" / "cut.sf2", Build(SmallFont(), &damages[5]));  // cut_in_presets
    WriteFile(Root / "yav" / "bags.sf2", Build(SmallFont(), &damages.back()));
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
    };
    const Case cases[] = {{"Cut", sfman::kTruncated},         {"Bags", sfman::kMalformed},
                          {"Text", sfman::kNotSoundFont},     {"Missing", sfman::kFileUnreadable},
                          {"Folder", sfman::kFileUnreadable}, {"Pipe", sfman::kFileUnreadable},
                          {"Bad Line", sfman::kDeviceFile}};
    // Opening a pipe for reading would wait for a writer that never comes.
    ASSERT_EQ(mkfifo((Root / "yav" / "pipe.sf2").c_str(), 0600), 0);
    TYAV_SFManager sf;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Device);
        int32_t index = -1;
        ASSERT_EQ(sf.FindDevice(c.Device, index), YAV_OK);
        EXPECT_EQ(sf.OpenDevice(index), YAV_ERR_FAILED);
        EXPECT_EQ(sf.LastError, c.Reason);
        EXPECT_EQ(sf.CheckBank(0), -1);
        EXPECT_EQ(sf.LastError, c.Reason);
        std::string name;
        EXPECT_EQ(sf.GetBankName(0, name), YAV_ERR_FAILED);
        EXPECT_EQ(sf.GetPresetName(0, 0, name), YAV_ERR_FAILED);
        EXPECT_EQ(sf.LastError, c.Reason);
        EXPECT_EQ(name, "");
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

using Listing = std::set<std::tuple<int, int, std::string>>;

Listing FluidSynthListing(const std::string& file) {
    // FluidSynth's shell is fed through standard input; no server, no MIDI
    // driver, the audio goes to /dev/null, and no user configuration is sourced.
    const std::string command =
        "printf 'inst 1\\nquit\\n' | fluidsynth -n -q -f /dev/null -a file -o "
        "audio.file.name=/dev/null '" +
        file + "' 2>/dev/null";
    Listing out;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return out;
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        std::string s(line);
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
        if (s.rfind("> ", 0) == 0) s.erase(0, 2);  // the prompt shares the line
        int bank = 0, preset = 0, used = 0;
        if (std::sscanf(s.c_str(), "%d-%d %n", &bank, &preset, &used) == 2 && used > 0 &&
            s.size() >= 8 && s[3] == '-')
            out.emplace(bank, preset, s.substr(8));
    }
    pclose(pipe);
    return out;
}

}  // namespace

TEST_F(SfmanLibrary, RealSoundFontsListWhatFluidSynthLists) {
    const std::pair<const char*, const char*> fonts[] = {
        {"TimGM6mb", "/usr/share/sounds/sf2/TimGM6mb.sf2"},
        {"Fluid R3", "/usr/share/sounds/sf2/FluidR3_GM.sf2"}};
    std::string conf;
    for (auto [device, file] : fonts)
        conf += std::string("device ") + device + "\nsoundfont 0 " + file + "\n";
    WriteDeviceFile(conf);
    TYAV_SFManager sf;
    for (auto [device, file] : fonts) {
        SCOPED_TRACE(file);
        if (!fs::exists(file)) GTEST_SKIP() << file << " is not installed";
        const Listing fluid = FluidSynthListing(file);
        ASSERT_GT(fluid.size(), 100u) << "fluidsynth listed too little; is it installed?";
        int32_t index = -1;
        ASSERT_EQ(sf.FindDevice(device, index), YAV_OK);
        ASSERT_EQ(sf.OpenDevice(index), YAV_OK) << sf.LastError;
        Listing ours;
        for (int32_t bank = 0; bank < 65535; ++bank) {
            if (sf.CheckBank(bank) < 0) continue;
            std::string name;
            EXPECT_EQ(sf.GetBankName(bank, name), YAV_OK);
            EXPECT_FALSE(name.empty());
            for (int32_t preset = 0; preset < 65536; ++preset) {
                if (sf.GetPresetName(bank, preset, name) == YAV_OK)
                    ours.emplace(bank, preset, name);
            }
        }
        EXPECT_EQ(ours, fluid);
        EXPECT_EQ(sf.CloseDevice(), YAV_OK);
    }
}
