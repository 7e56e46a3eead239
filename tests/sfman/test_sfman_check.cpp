// SPDX-License-Identifier: MIT
// sfman32-check run as a user runs it, on device files and SoundFonts that the
// tests write.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "sfman_sf2_writer.h"
#include "temp_folder.h"

using namespace sfman_test;
namespace fs = std::filesystem;

namespace {

// Status stays -1 when the command could not be started or did not exit normally, so it matches no
// status the tests expect.
struct Outcome {
    int Status = -1;
    std::string Out;
};

// Both strings go to the shell as they are, so callers quote their paths. The environment is a
// prefix to the command: variable assignments, or a wrapper such as "timeout 30". Standard error
// is joined to standard output, so Out holds the error messages too, and a test cannot tell which
// stream a line came from.
Outcome Check(const std::string& arguments, const std::string& environment = "") {
    Outcome run;
    const std::string command = environment + " '" SFMAN32_CHECK "' " + arguments + " 2>&1";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char buffer[4096];
    size_t n;
    while ((n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) run.Out.append(buffer, n);
    // The pipe has been read to its end by now. Closing it sooner could end the program with
    // SIGPIPE while it still had output to write.
    const int status = pclose(pipe);
    run.Status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

class SfmanCheck : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(folder_.Made());
        Root = folder_.Path();
    }
    // The name may contain folders, which are created, and an existing file is replaced. The
    // length is passed explicitly, so NUL bytes are written too. The stream closes within the
    // statement, so the file is complete when the path is returned.
    std::string Write(const std::string& name, const Bytes& bytes) {
        const fs::path path = Root / name;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary)
            .write(reinterpret_cast<const char*>(bytes.data()),
                   static_cast<std::streamsize>(bytes.size()));
        return path.string();
    }
    std::string WriteText(const std::string& name, const std::string& text) {
        return Write(name, Bytes(text.begin(), text.end()));
    }
    yav::test::TempFolder folder_{"test_sfman_check"};
    fs::path Root;
};

}  // namespace

// One refused font is enough for a device to refuse, but its other fonts are still listed, and one
// refusing device makes the exit status 1.
TEST_F(SfmanCheck, PrintsEachDevicesFilesAndWhyOneIsRefused) {
    const std::string good = Write("good.sf2", Build(SmallFont()));
    Write("bad.sf2", Damaged("missing_sample"));
    const std::string conf = WriteText("my.conf",
                                       "device Good\nsoundfont 2 good.sf2\n"
                                       "device Bad\nsoundfont 0 good.sf2\nsoundfont 0 bad.sf2\n"
                                       "device Bad Line\nsoundfont x good.sf2\n");
    const Outcome run = Check("'" + conf + "'");
    EXPECT_EQ(run.Status, 1);
    const std::string at = Root.string() + "/";
    EXPECT_EQ(run.Out, "device file " + conf +
                           "\n"
                           "device 0 \"Good\"\n"
                           "  soundfont 2 " +
                           at +
                           "good.sf2: \"Test Font\", version 2.01, 3 "
                           "presets, banks 2, 130\n"
                           "  opens\n"
                           "device 1 \"Bad\"\n"
                           "  soundfont 0 " +
                           at +
                           "good.sf2: \"Test Font\", version 2.01, 3 "
                           "presets, banks 0, 128\n"
                           "  soundfont 0 " +
                           at +
                           "bad.sf2: refused: instrument generator 5 "
                           "names sample 77, but there are 3 samples\n"
                           "  refuses to open\n"
                           "device 2 \"Bad Line\"\n"
                           "  refused: device file line 7 not understood\n"
                           "  refuses to open\n");
}

TEST_F(SfmanCheck, ExitsZeroWhenEveryDeviceOpens) {
    // Placed under yav/ because the lookup adds that folder to XDG_CONFIG_HOME, which is set to
    // Root below.
    const std::string conf = WriteText("yav/sfman32.conf", "device Only\nsoundfont 0 one.sf2\n");
    Write("yav/one.sf2", Build(SmallFont()));
    // Without an argument: the device file the library would read.
    const Outcome run = Check("", "XDG_CONFIG_HOME='" + Root.string() + "'");
    EXPECT_EQ(run.Status, 0) << run.Out;
    // Searching backwards from position 0 can match only at the start, so this tests how the
    // output begins.
    EXPECT_EQ(run.Out.rfind("device file " + conf + "\ndevice 0 \"Only\"\n", 0), 0u) << run.Out;
    EXPECT_NE(run.Out.find("  opens\n"), std::string::npos);
}

// Without an argument it reads what the library would, and says which file.
TEST_F(SfmanCheck, NamesTheDeviceFileItReads) {
    const struct {
        const char* Name;
        bool User, System;
        std::string Read;
    } cases[] = {
        {"the user's over the system's", true, true, "user/yav/sfman32.conf"},
        {"the system's without the user's", false, true, "system/yav/sfman32.conf"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // The cases share Root; a user's file left from the first would win in the second, which
        // has none.
        fs::remove_all(Root / "user");
        fs::remove_all(Root / "system");
        fs::create_directories(Root / "user");
        if (c.User) WriteText("user/yav/sfman32.conf", "device User\n");
        if (c.System) WriteText("system/yav/sfman32.conf", "device System\n");
        // Both variables are set, so that neither the user's nor the system's real device file is
        // read in place of these.
        const Outcome run = Check("", "XDG_CONFIG_HOME='" + (Root / "user").string() +
                                          "' XDG_CONFIG_DIRS='" + (Root / "system").string() + "'");
        EXPECT_EQ(run.Out.rfind("device file " + (Root / c.Read).string() + "\n", 0), 0u)
            << run.Out;
    }
}

// A font given by path is printed as a soundfont line with number 0 and no "device file" line
// before it.
TEST_F(SfmanCheck, ChecksOneSoundFontGivenByPath) {
    const std::string font = "/usr/share/sounds/sf3/MuseScore_General_Lite.sf3";
    // Skipping returns from the test, so the cut font below is checked only where this one is
    // installed.
    if (!fs::exists(font)) GTEST_SKIP() << font << " is not installed";
    const Outcome run = Check(font);
    EXPECT_EQ(run.Status, 0) << run.Out;
    EXPECT_EQ(run.Out.rfind("  soundfont 0 " + font + ": ", 0), 0u) << run.Out;
    EXPECT_NE(run.Out.find("version 3."), std::string::npos) << run.Out;
    // This damage takes the last 100 bytes off while the RIFF header keeps its size: 738 bytes are
    // left of 838.
    const std::string cut = Write("cut.sf2", Damaged("cut_in_presets"));
    const Outcome refused = Check(cut);
    EXPECT_EQ(refused.Status, 1);
    EXPECT_EQ(refused.Out, "  soundfont 0 " + cut +
                               ": refused: file of 738 bytes ends before its RIFF form of 838 "
                               "bytes\n");
}

TEST_F(SfmanCheck, SaysWhyAGivenFileCannotBeRead) {
    const std::string missing = (Root / "none.conf").string();
    // Opening a FIFO waits for a writer: the check must not open it at all.
    const std::string fifo = (Root / "fifo.sf2").string();
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    for (const std::string& path : {missing, fifo}) {
        SCOPED_TRACE(path);
        // Should the check open the FIFO after all, timeout stops it after 30 seconds with status
        // 124, so the test fails instead of hanging.
        const Outcome run = Check("'" + path + "'", "timeout 30");
        EXPECT_EQ(run.Status, 2);
        EXPECT_EQ(run.Out, "sfman32-check: " + path + ": not a regular file\n");
    }
    // Its one device lies past the bound: refused whole, not "no devices".
    const std::string large =
        WriteText("large.conf", std::string(1u << 20, '\n') + "device D\nsoundfont 0 /a.sf2\n");
    // The newlines alone fill the 1 MiB, 1048576 bytes; the two lines after them add 9 and 19,
    // which makes 1048604.
    const Outcome run = Check("'" + large + "'");
    EXPECT_EQ(run.Status, 2);
    EXPECT_EQ(run.Out, "sfman32-check: " + large +
                           ": 1048604 bytes, more than a device file may hold (1 MiB); none of "
                           "it is used\n");
}

// A NUL byte in a line of a file named as a device file is the device's
// reason for refusing, as the library and yav_sfsynth give it.
TEST_F(SfmanCheck, NamesALineHoldingANulByte) {
    using namespace std::string_literals;
    const std::string conf =
        WriteText("nul.conf", "device N\0ul\ndevice P\nsoundfont 0 /a\0.sf2\n"s);
    const Outcome run = Check("'" + conf + "'");
    EXPECT_EQ(run.Status, 1);
    EXPECT_EQ(run.Out, "device file " + conf +
                           "\n"
                           "device 0 \"N\\x00ul\"\n"
                           "  refused: device file line 1 holds a NUL byte\n"
                           "  refuses to open\n"
                           "device 1 \"P\"\n"
                           "  refused: device file line 3 holds a NUL byte\n"
                           "  refuses to open\n");
}

namespace {

// A damaged SoundFont that does not start with "RIFF" is still refused as a
// SoundFont, with the reader's reason, rather than listed as a device file
// without devices; a text file that is no device file keeps being one.
TEST_F(SfmanCheck, ADamagedSoundFontIsRefusedAsOneWhateverItsStart) {
    // The bytes are a std::string so that they can hold NULs; a row containing them gives its
    // length explicitly.
    struct Case {
        const char* name;
        std::string bytes;
        int status;
        bool as_soundfont;
    };
    // An .sf2 or .sf3 name, in capitals too, is refused as a SoundFont even when the file is
    // empty. So is blob.bin, which has a NUL byte and a neutral name, though its text begins like
    // a device file. The last two rows are device files without devices, which is no error: status
    // 0.
    const Case cases[] = {
        {"empty.sf2", "", 1, true},
        {"one.sf3", "R", 1, true},
        {"rifx.SF2", std::string("RIFX\0\0\0\0sfbk", 12), 1, true},
        {"blob.bin", std::string("device \x00 x\nsoundfont", 20), 1, true},
        {"empty.conf", "", 0, false},
        {"notes.txt", "# only a comment\n", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = WriteText(c.name, c.bytes);
        const Outcome run = Check("'" + path + "'");
        EXPECT_EQ(run.Status, c.status) << run.Out;
        if (c.as_soundfont) {
            // Compared only up to "refused: ", as the reason after it differs from row to row.
            EXPECT_EQ(run.Out.rfind("  soundfont 0 " + path + ": refused: ", 0), 0u) << run.Out;
        } else {
            EXPECT_EQ(run.Out, "device file " + path + "\nno devices\n");
        }
    }
}

}  // namespace
