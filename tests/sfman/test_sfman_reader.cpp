// SPDX-License-Identifier: MIT
// The SoundFont reader and the device file parser, on generated input.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "device_file.h"
#include "sf2_reader.h"
#include "sfman_sf2_writer.h"
#include "temp_folder.h"

using namespace sfman_test;
namespace fs = std::filesystem;
namespace sfman = yav::sfman;
using sfman::ReadError;

namespace {

// Builds SoundFont files and device file texts in memory, hands them to the reader and the parser,
// and checks what comes back. A FontPlan describes a font, FontTree turns it into a tree of
// chunks, and Serialize or Build gives the bytes that ReadBytes wraps in a MemorySource. Reader
// tests alter the tree, cut the bytes short or put HoleSource's counted zeros in place of sample
// data. Parser tests pass text straight to ParseDeviceFile, and the last one goes through a real
// file.
sfman::ReadResult ReadBytes(const Bytes& b) {
    sfman::MemorySource src(b.data(), b.size());
    return sfman::ReadSoundFont(src);
}

// A file whose sample data is declared but not stored: reads of the header
// and metadata come from real bytes, and any read of sample data is counted.
class HoleSource final : public sfman::ByteSource {
public:
    HoleSource(Bytes before, uint64_t hole, Bytes after)
        : Before(std::move(before)), Hole(hole), After(std::move(after)) {}
    uint64_t Size() const override { return Before.size() + Hole + After.size(); }
    bool Read(uint64_t offset, void* dst, size_t n) override {
        // The first comparison keeps the second one's subtraction from wrapping below zero, and
        // offset + n is not computed where it might overflow. A refused read leaves dst and both
        // counters as they were.
        if (offset > Size() || n > Size() - offset) return false;
        auto* out = static_cast<uint8_t*>(dst);
        for (size_t i = 0; i < n; ++i) {
            // Maps one file position to its part. With 100 bytes before and a hole of 1000,
            // position 99 is the last stored byte in front, 100 to 1099 give zeros, and 1100 gives
            // After[0].
            const uint64_t at = offset + i;
            if (at < Before.size()) {
                out[i] = Before[at];
            } else if (at < Before.size() + Hole) {
                out[i] = 0;
                ++HoleBytesRead;
            } else {
                out[i] = After[at - Before.size() - Hole];
            }
        }
        TotalRead += n;
        return true;
    }
    uint64_t HoleBytesRead = 0;
    uint64_t TotalRead = 0;

private:
    Bytes Before;
    uint64_t Hole;
    Bytes After;
};

}  // namespace

// The names cover the edges of a fixed 20-byte field: full, non-ASCII, empty and too long.
// Comparing by index makes a reordered list fail as well as a wrong value.
TEST(SfmanReader, ReadsNamesBanksAndNumbersInFileOrder) {
    FontPlan plan = SmallFont();
    plan.Presets.push_back({"Exactly20BytesLongXY", 127, 65535});  // no NUL in the field
    plan.Presets.push_back({"Caf\xE9 \x01\xFF", 5, 1});            // 8-bit bytes kept
    plan.Presets.push_back({"", 6, 1});
    // Only the first 20 of its 33 bytes fit, so the reader is expected to give "Longer than the
    // twen".
    plan.Presets.push_back({"Longer than the twenty-byte field", 7, 1});
    plan.Name = "Font \xC4 Name";
    plan.Minor = 4;
    const auto r = ReadBytes(Build(plan));
    ASSERT_TRUE(r.Ok()) << r.Message;
    EXPECT_EQ(r.Font.Name, "Font \xC4 Name");
    EXPECT_EQ(r.Font.VersionMajor, 2);
    EXPECT_EQ(r.Font.VersionMinor, 4);
    ASSERT_EQ(r.Font.Presets.size(), plan.Presets.size());
    for (size_t i = 0; i < plan.Presets.size(); ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(r.Font.Presets[i].Name, plan.Presets[i].Name.substr(0, 20));
        EXPECT_EQ(r.Font.Presets[i].Number, plan.Presets[i].Number);
        EXPECT_EQ(r.Font.Presets[i].Bank, plan.Presets[i].Bank);
    }
}

// Every case starts from a fresh SmallFont tree, alters it in a way the reader must accept, and
// states the name and preset count still expected.
TEST(SfmanReader, AcceptsWellFormedVariations) {
    struct Case {
        const char* Name;
        std::function<void(Node&)> Change;
        std::string FontName;
        size_t Presets;
    };
    const Case cases[] = {
        {"unchanged", [](Node&) {}, "Test Font", 3},
        {"no INAM", [](Node& t) { Drop(At(t, {"INFO"}), "INAM"); }, "", 3},
        {"odd INAM padded",
         [](Node& t) {
             At(t, {"INFO", "INAM"}).Data = {'O', 'd', 'd', 0, 0};
         },
         "Odd", 3},
        {"INAM without NUL",
         [](Node& t) {
             At(t, {"INFO", "INAM"}).Data = {'A', 'B'};
         },
         "AB", 3},
        {"unknown chunks everywhere",
         [](Node& t) {
             t.Kids.insert(t.Kids.begin(), Leaf("junk", {1, 2, 3}));
             t.Kids.push_back(List("LIST", "zzzz", {Leaf("abcd", {9})}));
             At(t, {"INFO"}).Kids.push_back(Leaf("ICMT", {'h', 'i', 0}));
             At(t, {"pdta"}).Kids.push_back(Leaf("xtra", {}));
         },
         "Test Font", 3},
        {"lists in another order", [](Node& t) { std::swap(t.Kids.front(), t.Kids.back()); },
         "Test Font", 3},
        {"version 3",
         [](Node& t) {
             At(t, {"INFO", "ifil"}).Data = {3, 0, 1, 0};
         },
         "Test Font", 3},
        {"no presets", [](Node& t) { t = FontTree(FontPlan{}); }, "Test Font", 0},
        {"presets without zones",
         [](Node& t) {
             FontPlan plan = SmallFont();
             plan.Voiced = false;
             t = FontTree(plan);
         },
         "Test Font", 3},
        {"empty sdta",
         [](Node& t) {
             At(t, {"sdta"}).Kids.clear();
             At(t, {"pdta", "shdr"}).Data = SampleRecords(3, 0);
         },
         "Test Font", 3},
        {"sm24 beside smpl",
         [](Node& t) { At(t, {"sdta"}).Kids.push_back(Leaf("sm24", Bytes(32, 0))); }, "Test Font",
         3},
        {"generators after the instrument ignored",
         [](Node& t) {
             // A second instrument generator in preset 0's zone names nothing.
             Bytes& pgen = At(t, {"pdta", "pgen"}).Data;
             // Record 0 keeps its amount and only gets the instrument operator. The next statement
             // writes 200 into the low byte of record 1's amount, kSize bytes further on.
             pgen[layout::gen::kOperator] = kInstrumentGen;  // instrument 0, then instrument 200
             pgen[layout::gen::kSize + layout::gen::kAmount] = 200;
         },
         "Test Font", 3},
        {"ROM sample outside the file",
         [](Node& t) {
             Bytes& shdr = At(t, {"pdta", "shdr"}).Data;
             // Byte 3 is the highest of the little-endian 32-bit field, so 0x10 there makes the
             // end at least 0x10000000, or 268435456.
             shdr[layout::shdr::kEnd + 3] = 0x10;  // ends far beyond the sample data
             shdr[layout::shdr::kType + 1] = layout::shdr::kRom >> 8;
         },
         "Test Font", 3},
        {"compressed sample's loop counts in the decoded sample",
         [](Node& t) {
             Bytes& shdr = At(t, {"pdta", "shdr"}).Data;
             shdr[layout::shdr::kLoopEnd + 2] = 0x10;  // loop end far beyond the 64 bytes
             shdr[layout::shdr::kType] = layout::shdr::kCompressed | layout::shdr::kMono;
         },
         "Test Font", 3},
        // Odd chunks without their pad bytes, where the sizes agree with it.
        {"odd INAM unpadded, closing INFO",
         [](Node& t) {
             Node& inam = At(t, {"INFO", "INAM"});
             // Five bytes with no pad byte: the chunk ends exactly where INFO does. A reader
             // adding the pad regardless would step one byte past INFO's end.
             inam.Data = {'O', 'd', 'd', '1', 0};
             inam.Pad = false;
         },
         "Odd1", 3},
        {"odd INAM unpadded, a chunk after it",
         [](Node& t) {
             Node& inam = At(t, {"INFO", "INAM"});
             inam.Data = {'O', 'd', 'd', '2', 0};
             inam.Pad = false;
             // Here a further ID follows the fifth byte directly. Skipping a pad would start at
             // "CMT" and misread both the ID and the size.
             At(t, {"INFO"}).Kids.push_back(Leaf("ICMT", {'o', 'k', 0}));
         },
         "Odd2", 3},
        {"odd INAM padded with a byte that is not 0",
         [](Node& t) {
             Node& info = At(t, {"INFO"});
             // The sixth byte is stored where the pad belongs, while Size, set next, declares only
             // five. 'L' is also how "LIST" begins, so the value of this byte alone can't tell a
             // reader whether it is padding.
             info.Kids[1].Data = {'O', 'd', 'd', '3', 0, 'L'};
             info.Kids[1].Size = 5;
             info.Kids.push_back(Leaf("ICMT", {'o', 'k', 0}));
         },
         "Odd3", 3},
        {"everything unpadded, odd sample chunk",
         [](Node& t) {
             FontPlan plan = SmallFont();
             plan.SampleBytes = 65;
             plan.Padded = false;
             t = FontTree(plan);
         },
         "Test Font", 3},
        {"version 3, everything unpadded",
         [](Node& t) {
             FontPlan plan = SmallFont();
             plan.Major = 3;
             plan.SampleBytes = 99;
             plan.Padded = false;
             t = FontTree(plan);
             Bytes& shdr = At(t, {"pdta", "shdr"}).Data;
             for (size_t r = 0; r < 3; ++r)
                 shdr[r * layout::shdr::kSize + layout::shdr::kType] =
                     layout::shdr::kCompressed | layout::shdr::kMono;
         },
         "Test Font", 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        Node tree = FontTree(SmallFont());
        c.Change(tree);
        const Bytes b = Serialize(tree);
        const auto r = ReadBytes(b);
        ASSERT_TRUE(r.Ok()) << r.Message;
        EXPECT_EQ(r.Font.Name, c.FontName);
        EXPECT_EQ(r.Font.Presets.size(), c.Presets);
        // The synthesizer's search finds the same preset headers, pad bytes or not.
        sfman::MemorySource src(b.data(), b.size());
        const auto headers = sfman::FindPresetHeaders(src);
        ASSERT_TRUE(headers.has_value());
        // One record more than there are presets, for the closing "EOP" record: 3 presets give 4
        // records and none gives 1.
        EXPECT_EQ(headers->Size, (c.Presets + 1) * layout::phdr::kSize);
        // Three bytes are enough to tell the first record: "Gra" of "Grand Piano", or "EOP" when
        // the closing record is the only one.
        EXPECT_EQ(std::memcmp(b.data() + headers->Body + layout::phdr::kName,
                              c.Presets > 0 ? "Grand Piano" : "EOP", 3),
                  0);
    }
}

// Each Damage also carries the error expected and a piece of the message, so a file refused for
// another reason than the intended one fails here.
TEST(SfmanReader, RefusesEachKindOfDamageWithItsReason) {
    for (const Damage& d : Damages()) {
        SCOPED_TRACE(d.Name);
        const Bytes b = Build(SmallFont(), &d);
        const auto r = ReadBytes(b);
        EXPECT_EQ(r.Error, d.Expected) << r.Message;
        EXPECT_NE(r.Message.find(d.Reason), std::string::npos) << r.Message;
        // Holds the message to printable ASCII. A byte of 0x80 or more fails whether char is
        // signed, being negative, or unsigned, being too large.
        for (char c : r.Message) EXPECT_TRUE(c >= 0x20 && c < 0x7F) << r.Message;
        EXPECT_TRUE(r.Font.Presets.empty());
    }
}

TEST(SfmanReader, RefusesEveryShorterPrefixOfAValidFile) {
    FontPlan unpadded = SmallFont();
    // An odd count without a pad: the tolerance for absent pad bytes must not let a file cut by
    // one byte pass as complete.
    unpadded.SampleBytes = 63;
    unpadded.Padded = false;
    for (const FontPlan& plan : {SmallFont(), unpadded}) {
        const Bytes whole = Build(plan);
        ASSERT_TRUE(ReadBytes(whole).Ok());
        for (size_t n = 0; n < whole.size(); ++n) {
            const Bytes part(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(n));
            const auto r = ReadBytes(part);
            ASSERT_FALSE(r.Ok()) << "prefix of " << n << " bytes";
        }
    }
}

// The preset list is kept in memory: a file may hold no more presets than a
// 16-bit bank and number can place.
TEST(SfmanReader, KeepsAtMostAFullRangeOfPresets) {
    for (size_t count : {sfman::kMaxPresets, sfman::kMaxPresets + 1}) {
        SCOPED_TRACE(count);
        FontPlan plan;
        plan.Voiced = false;
        // The low 16 bits go into one field and the rest into the other, so no two presets share a
        // place: index 65535 gives 65535 and 0, index 65536 gives 0 and 1.
        for (size_t i = 0; i < count; ++i)
            plan.Presets.push_back({"P", static_cast<uint16_t>(i), static_cast<uint16_t>(i >> 16)});
        const auto r = ReadBytes(Build(plan));
        if (count <= sfman::kMaxPresets) {
            ASSERT_TRUE(r.Ok()) << r.Message;
            EXPECT_EQ(r.Font.Presets.size(), count);
        } else {
            EXPECT_EQ(r.Error, ReadError::TooManyPresets) << r.Message;
            EXPECT_TRUE(r.Font.Presets.empty());
        }
    }
}

TEST(SfmanReader, StepsOverSampleDataWithoutReadingIt) {
    // 1 GiB of declared samples: neither read nor allocated.
    const uint64_t samples = uint64_t{1} << 30;
    FontPlan plan = SmallFont();
    plan.SampleBytes = 0;
    Bytes whole = Build(plan);
    // Split the file where the smpl body would be, and patch the sizes that
    // contain it: smpl, sdta and RIFF.
    const uint8_t smplId[] = {'s', 'm', 'p', 'l'};
    const auto at = std::search(whole.begin(), whole.end(), std::begin(smplId), std::end(smplId));
    ASSERT_NE(at, whole.end());
    const size_t smpl = static_cast<size_t>(at - whole.begin());
    // Adds to a 32-bit size in place, through memcpy because the field may lie at an unaligned
    // address. The file's sizes are little-endian, so this counts on a little-endian host. 1 GiB
    // plus a small file still fits the field.
    auto add = [&](size_t sizeField, uint64_t extra) {
        uint32_t v;
        std::memcpy(&v, whole.data() + sizeField, 4);
        v = static_cast<uint32_t>(v + extra);
        std::memcpy(whole.data() + sizeField, &v, 4);
    };
    add(smpl + 4, samples);
    // Going back from the smpl ID, "sdta" is at -4, the list's size at -8 and "LIST" at -12.
    add(smpl - 8, samples);  // the sdta LIST header sits before its type
    add(4, samples);
    HoleSource src(Bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(smpl + 8)),
                   samples,
                   Bytes(whole.begin() + static_cast<std::ptrdiff_t>(smpl + 8), whole.end()));
    const auto r = sfman::ReadSoundFont(src);
    ASSERT_TRUE(r.Ok()) << r.Message;
    EXPECT_EQ(r.Font.Presets.size(), 3u);
    EXPECT_EQ(src.HoleBytesRead, 0u);
    // Below the size of the stored bytes alone, so passing over the metadata again and again would
    // fail too.
    EXPECT_LT(src.TotalRead, whole.size());
}

TEST(SfmanReader, ReportsAMissingFile) {
    const auto r = sfman::ReadSoundFontFile("/nonexistent/folder/none.sf2");
    EXPECT_EQ(r.Error, ReadError::Io);
    EXPECT_EQ(r.Message, "no such file");  // the caller names the file
}

TEST(SfmanDeviceFile, ParsesDevicesFilesAndBanks) {
    // Mixes CRLF and LF endings, both kinds of comment, a tab, indentation and trailing blanks.
    // The first soundfont line precedes any device and must vanish without trace.
    const std::string text =
        "# my devices\r\n"
        "soundfont 0 /ignored/before/any/device.sf2\n"
        "\n"
        "device   Piano and Strings  \r\n"
        "  soundfont 0 /abs/piano.sf2\n"
        "soundfont\t12   strings with spaces.sf2\r\n"
        "; another comment\n"
        "device Empty\n"
        "device Broken\n"
        "soundfont 65536 /too/far.sf2\n"
        "device Unknown word\n"
        "sample 0 /x.sf2\n"
        "device Last";  // no final newline
    const auto devices = sfman::ParseDeviceFile(text, "/conf");
    ASSERT_EQ(devices.size(), 5u);
    EXPECT_EQ(devices[0].Name, "Piano and Strings");
    ASSERT_EQ(devices[0].Files.size(), 2u);
    EXPECT_EQ(devices[0].Files[0].StartBank, 0);
    EXPECT_EQ(devices[0].Files[0].Path, "/abs/piano.sf2");
    EXPECT_EQ(devices[0].Files[1].StartBank, 12);
    EXPECT_EQ(devices[0].Files[1].Path, "/conf/strings with spaces.sf2");
    EXPECT_TRUE(devices[0].Problem.empty());
    EXPECT_EQ(devices[1].Name, "Empty");
    EXPECT_TRUE(devices[1].Files.empty());
    EXPECT_TRUE(devices[1].Problem.empty());
    // 65536 is one more than a 16-bit bank can hold. The device remains in the list with its
    // problem set, and the next device line starts afresh.
    EXPECT_FALSE(devices[2].Problem.empty());
    EXPECT_FALSE(devices[3].Problem.empty());
    EXPECT_EQ(devices[4].Name, "Last");
    EXPECT_TRUE(devices[4].Problem.empty());
}

TEST(SfmanDeviceFile, RefusesMalformedSoundFontLines) {
    const char* lines[] = {"soundfont",
                           "soundfont 3",
                           "soundfont x /a.sf2",
                           "soundfont -1 /a.sf2",
                           "soundfont 99999 /a.sf2",
                           "soundfont 1x /a.sf2",
                           "soundfonts 1 /a.sf2"};
    for (const char* line : lines) {
        SCOPED_TRACE(line);
        const auto devices = sfman::ParseDeviceFile(std::string("device D\n") + line + "\n", "/c");
        ASSERT_EQ(devices.size(), 1u);
        EXPECT_TRUE(devices[0].Files.empty());
        EXPECT_FALSE(devices[0].Problem.empty());
    }
}

TEST(SfmanDeviceFile, KeepsNoMoreDevicesThanACountCanName) {
    std::string text;
    // The ten devices too many are dropped quietly here, whereas ReadDeviceFile in the last test
    // refuses such a text whole.
    for (size_t i = 0; i < sfman::kMaxDevices + 10; ++i) text += "device D\n";
    EXPECT_EQ(sfman::ParseDeviceFile(text, "/c").size(), sfman::kMaxDevices);
}

// A NUL byte would end the name or path where it is passed on as C text: the
// device it belongs to refuses to open, saying so.
TEST(SfmanDeviceFile, ALineHoldingANulByteRefusesItsDevice) {
    using namespace std::string_literals;
    const struct {
        const char* Case;
        // Filled from literals with the s suffix, which keep their full length; a string made from
        // a plain literal would end at the first NUL.
        std::string Text;
        std::vector<std::string> Problems;  // one a device
    } cases[] = {
        {"in a device's name",
         "device A\0B\ndevice C\n"s,
         {"device file line 1 holds a NUL byte", ""}},
        {"in a path", "device A\nsoundfont 0 /a\0.sf2\n"s, {"device file line 2 holds a NUL byte"}},
        {"after a line not understood",
         "device A\nbad\nsoundfont 0 /\0\n"s,
         {"device file line 2 not understood"}},
        {"before the first device", "x\0y\ndevice A\n"s, {""}},
        {"in a comment", "device A\n# a\0b\n"s, {""}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const auto devices = sfman::ParseDeviceFile(c.Text, "/c");
        ASSERT_EQ(devices.size(), c.Problems.size());
        for (size_t i = 0; i < devices.size(); ++i) {
            EXPECT_EQ(devices[i].Problem, c.Problems[i]) << i;
            EXPECT_TRUE(devices[i].Files.empty() || c.Problems[i].empty());
        }
    }
}

// Read in part, a long device file would lose its last devices, or serve a
// path cut short: one over the bound is refused whole.
TEST(SfmanDeviceFile, AFileOverTheBoundIsRefusedWhole) {
    const yav::test::TempFolder folder("test_sfman_reader");
    ASSERT_TRUE(folder.Made());
    const fs::path& root = folder.Path();
    // A comment that brings the text to `size` bytes once `tail` follows it.
    auto padded = [](size_t size, const std::string& tail) {
        // The 2 stands for the '#' and the newline. For a size of 1048576 and the 12 bytes of
        // "device Last\n" this makes 1048562 x's. The size must be at least the tail's plus 2, or
        // the subtraction wraps.
        return "#" + std::string(size - tail.size() - 2, 'x') + "\n" + tail;
    };
    std::string many;
    // The <= makes one device more than the maximum: 65536 lines of 9 bytes. That is 589824 bytes,
    // below the size bound, so it is the device count that refuses it.
    for (size_t i = 0; i <= sfman::kMaxDevices; ++i) many += "device D\n";
    const size_t bound = sfman::kMaxDeviceFileSize;
    const struct {
        const char* Case;
        std::string Text;
        std::string Why;  // empty when it is read
    } cases[] = {
        {"at the bound, its only device last", padded(bound, "device Last\n"), ""},
        {"one byte over, its only device last", padded(bound + 1, "device Last\n"),
         "1048577 bytes, more than a device file may hold (1 MiB); none of it is used"},
        {"a path across the bound",
         "device A\n" + padded(bound + 20 - 9, "soundfont 0 /fonts/a.sf2\n"),
         "1048596 bytes, more than a device file may hold (1 MiB); none of it is used"},
        {"more devices than a count names", many,
         "more devices than a device file may hold (65535); none of it is used"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Case);
        const fs::path file = root / "sfman32.conf";
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before it is read. Opening truncates what the case before left, and binary mode
        // keeps the byte count exact.
        std::ofstream(file, std::ios::binary) << c.Text;
        // An entry put in beforehand shows both outcomes: a successful read replaces it and a
        // refused one leaves it.
        std::vector<sfman::DeviceEntry> devices = {{"Before", {}, {}}};
        std::string why;
        EXPECT_EQ(sfman::ReadDeviceFile(file.string(), devices, why), c.Why.empty());
        EXPECT_EQ(why, c.Why);
        if (c.Why.empty()) {
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(devices[0].Name, "Last");
        } else {
            ASSERT_EQ(devices.size(), 1u);
            EXPECT_EQ(devices[0].Name, "Before") << "a refused file changes nothing";
        }
    }
}
