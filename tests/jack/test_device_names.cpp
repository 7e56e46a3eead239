// SPDX-License-Identifier: MIT
// The names the device lists show: short enough for the record, and all
// different, so that choosing a name picks exactly that port.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "device_names.h"

using yav::jack::ShortName;
using yav::jack::ShownNames;

namespace {

// Checks how full port names are fitted into kField bytes: ShortName on single names against exact
// results, and ShownNames on whole lists, first against rules that each list must meet and then
// against two exact answers. The limit counts bytes and not characters, so results also go through
// ValidUtf8, which notices a character cut in two.
constexpr size_t kField = 31;
// One character but three bytes, which leaves 28 of the 31 for the name: 14 from its beginning and
// 14 from its end, as in the a2j case below.
const std::string kEllipsis = "\xE2\x80\xA6";

bool ValidUtf8(const std::string& s) {
    for (size_t i = 0; i < s.size();) {
        const auto c = static_cast<unsigned char>(s[i]);
        // The leading bits of the first byte give the length: 0xE2 >> 4 is 14, so three bytes. A
        // continuation byte in first place matches nothing, gives 0 and fails.
        const size_t n = c < 0x80 ? 1 : c >> 5 == 6 ? 2 : c >> 4 == 14 ? 3 : c >> 3 == 30 ? 4 : 0;
        if (n == 0 || i + n > s.size()) return false;
        for (size_t k = 1; k < n; ++k) {
            if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
        }
        i += n;
    }
    return true;
}

TEST(ShortName, KeepsBeginningAndEndAtCharacterBoundaries) {
    const struct {
        std::string name;
        std::string shown;
    } cases[] = {
        {"yav-peer:in_a", "yav-peer:in_a"},
        {std::string(31, 'a'), std::string(31, 'a')},
        {"a2j:USB MIDI Keyboard [20] (capture): port B",
         "a2j:USB MIDI K" + kEllipsis + "pture): port B"},
        // Both cuts fall inside a character (é at bytes 13-14, € at 29-31)
        // and move to its edge.
        {"client:aaaaaa\xC3\xA9\xC3\xA9" + std::string(12, 'b') + "\xE2\x82\xAC" + "twelve_bytes",
         "client:aaaaaa" + kEllipsis + "twelve_bytes"},
    };
    for (const auto& c : cases) {
        const std::string shown = ShortName(c.name, kField);
        EXPECT_EQ(shown, c.shown);
        // A cut that moves to a character's edge drops bytes and never adds any: the last case
        // keeps 13 + 3 + 12 = 28 bytes, not 31.
        EXPECT_LE(shown.size(), kField);
        EXPECT_TRUE(ValidUtf8(shown)) << shown;
    }
}

TEST(ShownNames, AreUniqueFitAndKeepWhatTheyCan) {
    const std::string a2j = "a2j:USB MIDI Keyboard [20] (capture): ";
    const std::string shared40 = "client:" + std::string(33, 's');
    const struct {
        const char* what;
        std::vector<std::string> full;
    } cases[] = {
        {"a2j ports of one device", {a2j + "port A", a2j + "port B", a2j + "port C"}},
        {"long names sharing 40 bytes and differing in the middle",
         {shared40 + "-one-end", shared40 + "-two-end", shared40 + "-six-end"}},
        {"exact duplicates", {"x:dup", "x:dup", "x:dup", "x:other"}},
        {"a number that another port already shows",
         {"x:dup", "x:dup", "x:dup #2", std::string(40, 'q'), std::string(40, 'q')}},
        {"short names pass unchanged", {"yav-peer:a_out", "yav-peer:b_out"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const auto shown = ShownNames(c.full, kField);
        ASSERT_EQ(shown.size(), c.full.size());
        EXPECT_EQ(std::set<std::string>(shown.begin(), shown.end()).size(), shown.size());
        for (size_t i = 0; i < shown.size(); ++i) {
            EXPECT_LE(shown[i].size(), kField) << shown[i];
            EXPECT_TRUE(ValidUtf8(shown[i])) << shown[i];
        }
        // The first of equal names keeps the name shortening gives it.
        EXPECT_EQ(shown[0], ShortName(c.full[0], kField));
    }
    EXPECT_EQ(ShownNames({"x:dup", "x:dup", "x:dup"}, kField),
              (std::vector<std::string>{"x:dup", "x:dup #2", "x:dup #3"}));
    // The second port cannot become "x:dup #2", because the third, though later in the list,
    // already shows that name; it takes the next free number, 3. Numbers given in list order
    // without looking ahead would clash here.
    EXPECT_EQ(ShownNames({"x:dup", "x:dup", "x:dup #2"}, kField),
              (std::vector<std::string>{"x:dup", "x:dup #3", "x:dup #2"}));
}

}  // namespace
