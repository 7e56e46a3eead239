// SPDX-License-Identifier: MIT
// TYAV_SFManager against the scriptable fake manager, which the toolkit loads
// through the real loader from beside this program.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "YAV_SFManager.h"
#include "fake_sfman.h"
#include "unbound_checks.h"

namespace {

using fake_sfman::Slot;
using fake_sfman::TextAddress;
using Log = std::vector<std::string>;

// The fake's script and log belong to the whole process, so each test starts from Reset() and
// nothing scripted by an earlier test leaks in. Scripts that affect binding must be in place
// before the object is created, because the constructor already calls the entry.
class SfManager : public ::testing::Test {
protected:
    void SetUp() override { fake_sfman::Reset(); }

    // A bound manager with a clean log.
    std::unique_ptr<TYAV_SFManager> Make() {
        auto m = std::make_unique<TYAV_SFManager>();
        // Drops the "SFManager(65537)" line logged by the constructor, so tests can compare the
        // whole log with the calls they cause themselves.
        fake_sfman::ClearLog();
        return m;
    }

    static long Count(const std::string& line) {
        const Log log = fake_sfman::Log();
        return std::count(log.begin(), log.end(), line);
    }
};

// --- Binding ---------------------------------------------------------------

TEST_F(SfManager, ConstructorBindsThroughTheExportedCell) {
    TYAV_SFManager m;
    // 65537 is the version 0x00010001 in decimal. Construction makes this one call: no device is
    // counted or opened until a method asks for it.
    EXPECT_EQ(fake_sfman::Log(), Log{"SFManager(65537)"});
    EXPECT_NE(m.LibraryHandle, nullptr);
    EXPECT_NE(m.EntryPoint, nullptr);
    EXPECT_NE(m.Api, nullptr);
    EXPECT_EQ(m.DeviceIndex, -1);
    EXPECT_FALSE(m.IsDeviceOpen());
    EXPECT_EQ(m.LastError, 0);
}

// Each case breaks the binding at a different point. A refused version and a missing table both
// give YAV_ERR_SFMANAGERINIT after the entry was called; an export cell holding no function gives
// YAV_ERR_NOSFMANAGER without any call.
TEST_F(SfManager, FailedBindingStillYieldsAnObjectWithSafeAnswers) {
    struct Case {
        const char* what;
        std::function<void()> script;
        int32_t code;
        bool entryCalled;
    };
    const Case cases[] = {
        {"entry refuses the version", [] { fake_sfman::SetAnswer(Slot::Entry, 7); },
         YAV_ERR_SFMANAGERINIT, true},
        {"entry accepts but stores no table", [] { fake_sfman::SetEntryStoresTable(false); },
         YAV_ERR_SFMANAGERINIT, true},
        {"export cell holds no function", [] { fake_sfman::SetExportCellNull(true); },
         YAV_ERR_NOSFMANAGER, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sfman::Reset();
        fake_sfman::SetDeviceNames({"Device"});
        // Runs after Reset(), which would wipe it, and before the constructor, which binds. The
        // inner scope then ends the object's life before the log is read, so calls made by the
        // destructor are checked too.
        c.script();
        {
            TYAV_SFManager m;
            EXPECT_EQ(fake_sfman::Calls(Slot::Entry), c.entryCalled ? 1u : 0u);
            // The library stays loaded until the destructor.
            EXPECT_NE(m.LibraryHandle, nullptr);
            // EntryPoint is null only where no function was found. A refused version leaves it
            // set, so it cannot serve as a sign that binding succeeded.
            EXPECT_EQ(m.EntryPoint == nullptr, !c.entryCalled);
            ExpectUnboundAnswers(m, c.code);
            // Binding again under the same script gives the same code; the first failure does not
            // make the second attempt look like success.
            EXPECT_EQ(m.BindManager(), c.code);
        }
        // Not one table function was reached, the destructor's included.
        for (const std::string& line : fake_sfman::Log())
            EXPECT_EQ(line.rfind("SFManager(", 0), 0u) << line;
    }
}

// The object goes from failed to bound and back to failed. Each attempt decides afresh, and a
// failed one also takes away the table gained earlier: the count falls from 2 to 0 although the
// fake still has both devices.
TEST_F(SfManager, BindingAgainReplacesTheOutcome) {
    fake_sfman::SetAnswer(Slot::Entry, 7);
    TYAV_SFManager m;
    fake_sfman::SetAnswer(Slot::Entry, 0);
    fake_sfman::SetDeviceNames({"A", "B"});
    EXPECT_EQ(m.Initialize(), YAV_OK);
    EXPECT_EQ(m.GetNumDevices(), 2);
    fake_sfman::SetAnswer(Slot::Entry, 9);
    EXPECT_EQ(m.BindManager(), YAV_ERR_SFMANAGERINIT);
    EXPECT_EQ(m.GetNumDevices(), 0);
    // The object reports its own binding code here, not the 9 the entry answered.
    EXPECT_EQ(m.LastError, YAV_ERR_SFMANAGERINIT);
    EXPECT_EQ(fake_sfman::LastEntryVersion(), 0x00010001u);
}

TEST_F(SfManager, ReloadingWithoutBindingLeavesNothingToCall) {
    fake_sfman::SetDeviceNames({"A"});
    TYAV_SFManager m;
    EXPECT_EQ(m.LoadManagerLibrary(), 0);
    EXPECT_NE(m.LibraryHandle, nullptr);
    // The old table and cell died with the freed library; what the object
    // answers now must not look like success.
    EXPECT_EQ(m.EntryPoint, nullptr);
    ExpectUnboundAnswers(m, YAV_ERR_NOSFMANAGER);
}

// --- Counting and listing --------------------------------------------------

TEST_F(SfManager, CountComesFromThePresetCell) {
    struct Case {
        const char* what;
        uint16_t count;
        int32_t answer;
        bool writeOnFailure;
        int32_t expected;
    };
    // The returned count is whatever stands in the cell, and the manager's answer goes to
    // LastError only. A caller that must tell "no devices" from "query failed" has to read
    // LastError: with answer 9 and an untouched cell the count is 0, with a written cell it is 3.
    const Case cases[] = {
        {"success", 3, 0, false, 3},
        {"failure leaves the cell at 0", 3, 9, false, 0},
        {"failure does not hide a written count", 3, 9, true, 3},
        {"widest count, zero-extended", 65535, 0, false, 65535},
        {"no devices", 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sfman::Reset();
        fake_sfman::SetCount(c.count);
        fake_sfman::SetAnswer(Slot::DeviceCount, c.answer);
        fake_sfman::SetWriteOnFailure(c.writeOnFailure);
        auto m = Make();
        // A value no case answers, so a LastError that was not updated shows up, even after a
        // successful call.
        m->LastError = -5;
        EXPECT_EQ(m->GetNumDevices(), c.expected);
        EXPECT_EQ(m->LastError, c.answer);
        // The cell is cleared before the call. Without that, a failing query that writes nothing
        // would return leftover memory as a count.
        EXPECT_EQ(fake_sfman::LastCountCellSeen(), 0);
    }
}

// The loop asks again before each device, so three devices take four count queries, the last one
// ending the loop. The entries already in the list are dropped, not appended to.
TEST_F(SfManager, ListAsksForTheCountBeforeEveryPass) {
    fake_sfman::SetDeviceNames({"Zero", "One", "Two"});
    auto m = Make();
    StringArray list{"stale", "entries", "from", "before"};
    EXPECT_EQ(m->GetDeviceList(list, false), YAV_OK);
    EXPECT_EQ(list, (StringArray{"Zero", "One", "Two"}));
    EXPECT_EQ(
        fake_sfman::Log(),
        (Log{"SfGetDeviceCount()", "SfGetDeviceCaps(0)", "SfGetDeviceCount()", "SfGetDeviceCaps(1)",
             "SfGetDeviceCount()", "SfGetDeviceCaps(2)", "SfGetDeviceCount()"}));
    EXPECT_TRUE(fake_sfman::LastCapsWasClear());
    EXPECT_EQ(m->LastError, 0);
}

TEST_F(SfManager, ListWithNumbersPrefixesTheDecimalIndex) {
    std::vector<std::string> names;
    // Eleven devices bring in a two-digit index, which shows that the number is neither padded nor
    // cut to one digit. Device 3 has an empty name and still gets its number and the space,
    // keeping list positions equal to device indices.
    for (int i = 0; i < 11; ++i) names.push_back("Dev" + std::to_string(i));
    names[3] = "";
    fake_sfman::SetDeviceNames(names);
    auto m = Make();
    StringArray list;
    ASSERT_EQ(m->GetDeviceList(list, true), YAV_OK);
    ASSERT_EQ(list.size(), 11u);
    EXPECT_EQ(list[0], "0 Dev0");
    EXPECT_EQ(list[3], "3 ");
    EXPECT_EQ(list[10], "10 Dev10");
}

TEST_F(SfManager, ListStopsAtTheFirstUnreadableRecord) {
    fake_sfman::SetDeviceNames({"A", "B", "C", "D"});
    // The third capability query belongs to device 2. Because failing calls still fill the record
    // here, "C" is sitting in it and must not be listed. The entries read before the failure stay
    // in the list, so an error result does not mean an empty list.
    fake_sfman::SetAnswerForCall(Slot::DeviceCaps, 3, 7);
    fake_sfman::SetWriteOnFailure(true);
    auto m = Make();
    StringArray list;
    EXPECT_EQ(m->GetDeviceList(list, false), YAV_ERR_FAILED);
    EXPECT_EQ(list, (StringArray{"A", "B"}));
    // A failed listing replaces the manager's raw answer 7 with YAV_ERR_FAILED, whereas
    // GetDeviceName leaves the raw answer in LastError.
    EXPECT_EQ(m->LastError, YAV_ERR_FAILED);
    EXPECT_EQ(fake_sfman::Log().back(), "SfGetDeviceCaps(2)");
}

TEST_F(SfManager, ListFollowsTheCountFromTheNextPass) {
    struct Case {
        const char* what;
        uint16_t start;
        uint32_t after;
        uint16_t then;
        StringArray expected;
    };
    // In "grows" the first two queries answer 2 and list A and B; the third answers 5, so C, D and
    // E follow and the sixth query ends the loop. In "drops to none" the second query answers 0
    // and only A is listed. In "grows after the last pass" the third query still answers 2, so the
    // later 4 is never seen.
    const Case cases[] = {
        {"grows", 2, 2, 5, {"A", "B", "C", "D", "E"}},
        {"shrinks", 4, 1, 2, {"A", "B"}},
        {"drops to none", 4, 1, 0, {"A"}},
        {"grows after the last pass", 2, 3, 4, {"A", "B"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sfman::Reset();
        fake_sfman::SetDeviceNames({"A", "B", "C", "D", "E"});
        fake_sfman::SetCount(c.start);
        fake_sfman::ChangeCountAfter(c.after, c.then);
        auto m = Make();
        StringArray list;
        EXPECT_EQ(m->GetDeviceList(list, false), YAV_OK);
        EXPECT_EQ(list, c.expected);
        // One query per listed device plus the one that ended the loop.
        EXPECT_EQ(fake_sfman::Calls(Slot::DeviceCount), c.expected.size() + 1);
    }
}

TEST_F(SfManager, ListEndsWhenALaterCountQueryFails) {
    fake_sfman::SetDeviceNames({"A", "B", "C"});
    // The failing second query leaves its cell at 0, which the loop takes as the end of the
    // devices. The result is therefore YAV_OK with a shortened list, and only LastError, here 9,
    // tells that something went wrong.
    fake_sfman::SetAnswerForCall(Slot::DeviceCount, 2, 9);
    auto m = Make();
    StringArray list;
    EXPECT_EQ(m->GetDeviceList(list, false), YAV_OK);
    EXPECT_EQ(list, StringArray{"A"});
    EXPECT_EQ(m->LastError, 9);
}

// --- Device names ----------------------------------------------------------

TEST_F(SfManager, DeviceNameEndsAtTheFirstNulOrTheField) {
    // All 40 bytes are used and none is NUL, so reading the field as a plain C string would run on
    // into the rest of the record. The read has to be bounded by the field size.
    fake_sfman::NameField full;
    std::fill(full.begin(), full.end(), 'F');
    fake_sfman::NameField inner = fake_sfman::Field("Left");
    // "Left" fills bytes 0 to 3 and byte 4 is NUL, so this byte lies behind the terminator.
    // Copying the field by its size would bring it into the name.
    inner[5] = 'x';  // bytes after the NUL are not part of the name
    fake_sfman::NameField high = fake_sfman::Field("\xE4\xF6\xFC");
    struct Case {
        const char* what;
        fake_sfman::NameField field;
        std::string expected;
    };
    const Case cases[] = {
        {"40 bytes without NUL", full, std::string(40, 'F')},
        {"text after the NUL", inner, "Left"},
        {"empty", fake_sfman::Field(""), ""},
        {"8-bit bytes kept", high, "\xE4\xF6\xFC"},
        {"39 characters", fake_sfman::Field(std::string(39, 'n')), std::string(39, 'n')},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sfman::Reset();
        // The device under test sits at index 1 behind a differently named one, so an answer of 0
        // would be visible as wrong. The same field is then read by name query, listing and
        // search, which must agree on where the name ends.
        fake_sfman::SetDevices({fake_sfman::Field("other"), c.field});
        auto m = Make();
        std::string name = "before";
        EXPECT_EQ(m->GetDeviceName(1, name), YAV_OK);
        EXPECT_EQ(name, c.expected);
        EXPECT_TRUE(fake_sfman::LastCapsWasClear());
        StringArray list;
        EXPECT_EQ(m->GetDeviceList(list, true), YAV_OK);
        ASSERT_EQ(list.size(), 2u);
        EXPECT_EQ(list[1], "1 " + c.expected);
        int32_t index = -7;
        EXPECT_EQ(m->FindDevice(c.expected, index), YAV_OK);
        EXPECT_EQ(index, 1);
    }
}

TEST_F(SfManager, FailedNameQueryLeavesTheNameAsItWas) {
    fake_sfman::SetDeviceNames({"A", "B"});
    fake_sfman::SetAnswerForDevice(Slot::DeviceCaps, 1, 6);
    // The failing call does write "B" into the record, so the name survives only because the
    // result is examined before the text is copied.
    fake_sfman::SetWriteOnFailure(true);
    auto m = Make();
    std::string name = "kept";
    EXPECT_EQ(m->GetDeviceName(1, name), YAV_ERR_FAILED);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(m->LastError, 6);
    // No range check: the manager's answer decides.
    EXPECT_EQ(m->GetDeviceName(5, name), YAV_ERR_FAILED);
    // With two devices, index 5 still reaches the manager, and its refusal arrives unchanged in
    // LastError.
    EXPECT_EQ(m->LastError, fake_sfman::kNoSuchDevice);
    EXPECT_EQ(name, "kept");
}

TEST_F(SfManager, DeviceCapsHandsTheCallersRecordThrough) {
    fake_sfman::SetDeviceNames({"A", "Bee"});
    auto m = Make();
    TSFDeviceCaps caps{};
    EXPECT_EQ(m->GetDeviceCaps(1, &caps), YAV_OK);
    EXPECT_EQ(std::string(caps.Name), "Bee");
    // Bytes on both sides of the name arrive as well, so the whole record reaches the caller and
    // not just the name.
    EXPECT_EQ(caps.Head[0], 'H');
    EXPECT_EQ(caps.Tail[41], 'T');
    EXPECT_EQ(m->GetDeviceCaps(2, &caps), YAV_ERR_FAILED);
    EXPECT_EQ(m->LastError, fake_sfman::kNoSuchDevice);
    // No count query appears, so the index is passed on without a range check; index 2 is refused
    // by the manager itself.
    EXPECT_EQ(fake_sfman::Log(), (Log{"SfGetDeviceCaps(1)", "SfGetDeviceCaps(2)"}));
}

// --- Finding a device ------------------------------------------------------

TEST_F(SfManager, FindDeviceComparesExactlyAndTakesTheHighestIndex) {
    fake_sfman::SetDeviceNames({"Alpha", "Beta", "Alpha", "alpha", "Gamma "});
    struct Case {
        std::string wanted;
        int32_t result;
        int32_t index;
    };
    // "Alpha" stands at 0 and 2 and gives 2, because a later match replaces an earlier one. Case
    // and trailing spaces count: "Gamma" does not find "Gamma ". A failed search leaves the
    // caller's index at 99, so only the result tells whether the index is valid.
    const Case cases[] = {
        {"Alpha", YAV_OK, 2},
        {"Beta", YAV_OK, 1},
        {"alpha", YAV_OK, 3},
        {"ALPHA", YAV_ERR_NOTFOUND, 99},
        {"Gamma", YAV_ERR_NOTFOUND, 99},
        {"Gamma ", YAV_OK, 4},
        {"", YAV_ERR_NOTFOUND, 99},
        {"Alph", YAV_ERR_NOTFOUND, 99},
    };
    auto m = Make();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.wanted);
        fake_sfman::ClearLog();
        int32_t index = 99;
        EXPECT_EQ(m->FindDevice(c.wanted, index), c.result);
        EXPECT_EQ(index, c.index);
        // One count query, one capability query per device.
        EXPECT_EQ(Count("SfGetDeviceCount()"), 1);
        // The scan does not stop at a match: one count query and five capability queries make six
        // lines for each name, found or not.
        EXPECT_EQ(fake_sfman::Log().size(), 6u);
    }
}

// The empty string is tried too, since a comparison against a name that was never read would match
// it. With a count of 0 no capability record is requested at all.
TEST_F(SfManager, FindDeviceWithNoDevicesFindsNothing) {
    auto m = Make();
    for (const std::string wanted : {"", "Any"}) {
        int32_t index = 4;
        EXPECT_EQ(m->FindDevice(wanted, index), YAV_ERR_NOTFOUND);
        EXPECT_EQ(index, 4);
    }
    EXPECT_EQ(fake_sfman::Calls(Slot::DeviceCaps), 0u);
}

TEST_F(SfManager, FindDeviceSkipsAnIndexWhoseNameCannotBeRead) {
    // Comparing the previous pass's name there would report device 2 as
    // "Beta", and device 0 as the empty name.
    fake_sfman::SetDeviceNames({"Alpha", "Beta", "Gamma"});
    fake_sfman::SetAnswerForDevice(Slot::DeviceCaps, 2, 6);
    fake_sfman::SetAnswerForDevice(Slot::DeviceCaps, 0, 6);
    auto m = Make();
    int32_t index = -1;
    EXPECT_EQ(m->FindDevice("Beta", index), YAV_OK);
    EXPECT_EQ(index, 1);
    // Device 0 fails as well, and no readable device has an empty name. A match here could only
    // come from a name variable still in its initial state.
    index = 8;
    EXPECT_EQ(m->FindDevice("", index), YAV_ERR_NOTFOUND);
    EXPECT_EQ(index, 8);
}

// --- Opening and closing ---------------------------------------------------

TEST_F(SfManager, OpenDeviceOutOfRangeChangesNothing) {
    fake_sfman::SetDeviceNames({"A", "B"});
    // 2 is the first index past the two devices. 65536 and 65537 would become 0 and 1 when cut to
    // 16 bits, both existing devices, so the range check must look at the full 32-bit value before
    // it is narrowed for the manager.
    const int32_t indices[] = {-1, 2, 3, 65536, 65537, INT32_MIN, INT32_MAX};
    for (const bool open : {false, true}) {
        auto m = Make();
        if (open) {
            ASSERT_EQ(m->OpenDevice(1), YAV_OK);
        }
        for (const int32_t i : indices) {
            SCOPED_TRACE(std::to_string(i) + (open ? " with device 1 open" : ""));
            fake_sfman::ClearLog();
            EXPECT_EQ(m->OpenDevice(i), YAV_ERR_SFBADDEVICE);
            EXPECT_EQ(m->IsDeviceOpen(), open);
            EXPECT_EQ(m->DeviceIndex, open ? 1 : -1);
            // The count query is the only call made. The index is checked before the old device is
            // closed, so a refused request does not cost the caller the device already open.
            EXPECT_EQ(fake_sfman::Log(), Log{"SfGetDeviceCount()"});
        }
    }
}

// A refusal by SfOpen is reported as YAV_ERR_FAILED, yet the object still counts the device as
// open. After such a failure IsDeviceOpen() says true, and a later close still goes to the manager
// for index 1.
TEST_F(SfManager, OpenDeviceMarksOpenWhateverTheManagerAnswers) {
    struct Case {
        int32_t answer;
        int32_t result;
    };
    for (const Case c : {Case{0, YAV_OK}, Case{4, YAV_ERR_FAILED}}) {
        SCOPED_TRACE(c.answer);
        fake_sfman::Reset();
        fake_sfman::SetDeviceNames({"A", "B"});
        fake_sfman::SetAnswer(Slot::Open, c.answer);
        {
            auto m = Make();
            EXPECT_EQ(m->OpenDevice(1), c.result);
            EXPECT_EQ(m->LastError, c.answer);
            EXPECT_TRUE(m->IsDeviceOpen());
            EXPECT_EQ(m->DeviceIndex, 1);
            EXPECT_EQ(fake_sfman::Log(), (Log{"SfGetDeviceCount()", "SfOpen(1)"}));
            // Clearing inside the scope leaves only what the destructor logs when the scope ends.
            fake_sfman::ClearLog();
        }
        // The destructor closes the device marked open.
        EXPECT_EQ(fake_sfman::Log(), Log{"SfClose(1)"});
    }
}

// Switching runs in a fixed order: count, close the old device, open the new one. The close answer
// 5 neither stops the switch nor remains in LastError, which ends as the 0 from SfOpen.
TEST_F(SfManager, OpenDeviceClosesTheOldDeviceFirst) {
    fake_sfman::SetDeviceNames({"A", "B", "C"});
    fake_sfman::SetAnswer(Slot::Close, 5);  // not examined
    auto m = Make();
    ASSERT_EQ(m->OpenDevice(0), YAV_OK);
    fake_sfman::ClearLog();
    EXPECT_EQ(m->OpenDevice(2), YAV_OK);
    EXPECT_EQ(fake_sfman::Log(), (Log{"SfGetDeviceCount()", "SfClose(0)", "SfOpen(2)"}));
    EXPECT_EQ(m->DeviceIndex, 2);
    EXPECT_EQ(m->LastError, 0);
}

TEST_F(SfManager, CloseDeviceAlwaysCallsTheManagerAndEndsClosed) {
    struct Case {
        const char* what;
        int32_t openFirst;  // -1: nothing open
        int32_t answer;
        int32_t result;
        const char* call;
    };
    // With nothing open the index is -1, which reaches the manager as 65535 in 16 bits; the call
    // is made all the same. A refused close returns YAV_ERR_FAILED but still resets the index to
    // -1, so a failed close cannot be repeated for the same device.
    const Case cases[] = {
        {"nothing open", -1, 0, YAV_OK, "SfClose(65535)"},
        {"nothing open, refused", -1, 6, YAV_ERR_FAILED, "SfClose(65535)"},
        {"open", 1, 0, YAV_OK, "SfClose(1)"},
        {"open, refused", 1, 6, YAV_ERR_FAILED, "SfClose(1)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sfman::Reset();
        fake_sfman::SetDeviceNames({"A", "B"});
        fake_sfman::SetAnswer(Slot::Close, c.answer);
        auto m = Make();
        if (c.openFirst >= 0) {
            ASSERT_EQ(m->OpenDevice(c.openFirst), YAV_OK);
        }
        fake_sfman::ClearLog();
        EXPECT_EQ(m->CloseDevice(), c.result);
        EXPECT_EQ(m->LastError, c.answer);
        EXPECT_EQ(fake_sfman::Log(), Log{c.call});
        EXPECT_FALSE(m->IsDeviceOpen());
        EXPECT_EQ(m->DeviceIndex, -1);
        // Nothing is open, so the destructor closes nothing more.
        m.reset();
        // The one line is the explicit close. Had the open mark survived a refused close, the
        // destructor would have added a second.
        EXPECT_EQ(fake_sfman::Log().size(), 1u);
    }
}

// --- Banks -----------------------------------------------------------------

TEST_F(SfManager, CheckBankAnswersFromTheCell) {
    struct Case {
        const char* what;
        std::function<void()> script;
        int32_t bank;
        int32_t expected;
        int32_t lastError;
    };
    // 65534 comes back as 65534, not as -2, so the cell is widened without a sign. 3 * 65536 + 5
    // is 196613, whose low 16 bits are 5. Bank 65535 cannot be reported as in use, because its own
    // number is the value for "not in use".
    const Case cases[] = {
        {"in use", [] {}, 5, 5, 0},
        {"not in use", [] {}, 6, -1, 0},
        {"manager leaves a value", [] { fake_sfman::SetQueryBankCell(0, 7, 65534); }, 7, 65534, 0},
        {"manager leaves zero", [] { fake_sfman::SetQueryBankCell(0, 8, 0); }, 8, 0, 0},
        {"cell left as it was", [] { fake_sfman::SetQueryBankLeavesCell(true); }, 6, 6, 0},
        {"failure, cell untouched", [] { fake_sfman::SetAnswer(Slot::QueryBank, 3); }, 6, 6, 3},
        {"failure, cell written",
         [] {
             fake_sfman::SetAnswer(Slot::QueryBank, 3);
             fake_sfman::SetWriteOnFailure(true);
         },
         6, -1, 3},
        {"65536 reaches the manager as bank 0", [] {}, 65536, 0, 0},
        {"only the low 16 bits", [] {}, 3 * 65536 + 5, 5, 0},
        {"-1 is bank 65535", [] {}, -1, -1, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        fake_sfman::Reset();
        fake_sfman::SetDeviceNames({"A"});
        fake_sfman::SetBank(0, 0, "Zero");
        fake_sfman::SetBank(0, 5, "Five");
        c.script();
        auto m = Make();
        ASSERT_EQ(m->OpenDevice(0), YAV_OK);
        EXPECT_EQ(m->CheckBank(c.bank), c.expected);
        EXPECT_EQ(m->LastError, c.lastError);
    }
}

// Before any open the index -1 goes out as device 65535 and the manager is left to refuse it.
// After the refused open the queries name device 1, because OpenDevice stores the index despite
// the failure.
TEST_F(SfManager, QueriesUseTheIndexMarkedOpenWithoutLookingAtIsOpen) {
    fake_sfman::SetDeviceNames({"A", "B"});
    fake_sfman::SetAnswer(Slot::Open, 4);
    auto m = Make();
    std::string name;
    m->CheckBank(0);
    m->GetBankName(0, name);
    ASSERT_EQ(m->OpenDevice(1), YAV_ERR_FAILED);
    m->CheckBank(0);
    m->GetPresetName(0, 0, name);
    EXPECT_EQ(fake_sfman::Log(),
              (Log{"SfQueryBank(65535,0)", "SfGetBankName(65535,0)", "SfGetDeviceCount()",
                   "SfOpen(1)", "SfQueryBank(1,0)", "SfGetPresetName(1,0,0)"}));
}

// --- Bank and preset names -------------------------------------------------

class SfManagerNames : public SfManager {
protected:
    void SetUp() override {
        // Must come first: Reset() inside it would wipe the devices, banks and presets set up
        // below.
        SfManager::SetUp();
        fake_sfman::SetDeviceNames({"A", "B"});
        // Equal names in different banks and devices stay apart.
        fake_sfman::SetBank(0, 0, "General");
        fake_sfman::SetBank(0, 8, "Variation");
        fake_sfman::SetBank(1, 0, "Other device");
        fake_sfman::SetPreset(0, 0, 0, "Piano");
        fake_sfman::SetPreset(0, 8, 0, "Piano");
        fake_sfman::SetPreset(0, 8, 127, "Last");
        fake_sfman::SetPreset(1, 0, 0, "Organ");
        // A preset that exists with an empty name, unlike preset 2 of this bank, which has none.
        // The first gives YAV_OK and the second an error, although the name is empty both times.
        fake_sfman::SetPreset(0, 0, 1, "");
    }
    std::unique_ptr<TYAV_SFManager> Opened(int32_t device) {
        auto m = Make();
        // EXPECT rather than ASSERT, because GoogleTest's fatal assertions return without a value
        // and so do not compile in a function that returns one.
        EXPECT_EQ(m->OpenDevice(device), YAV_OK);
        fake_sfman::ClearLog();
        return m;
    }
    // Lets one loop cover both name queries. For a bank query the program number is ignored.
    static int32_t Ask(TYAV_SFManager& m, bool preset, int32_t bank, int32_t program,
                       std::string& name) {
        return preset ? m.GetPresetName(bank, program, name) : m.GetBankName(bank, name);
    }
};

TEST_F(SfManagerNames, NamesComeFromTheOpenDevice) {
    struct Case {
        int32_t device;
        bool preset;
        int32_t bank;
        int32_t program;
        int32_t result;
        std::string name;
    };
    // Bank 0 is "General" on device 0 and "Other device" on device 1, and preset 0:0 is "Piano" or
    // "Organ", so a query sent to the wrong device shows in the text. Where the name does not
    // exist, the caller's "stale" is replaced by an empty string.
    const Case cases[] = {
        {0, false, 0, 0, YAV_OK, "General"},
        {0, false, 8, 0, YAV_OK, "Variation"},
        {1, false, 0, 0, YAV_OK, "Other device"},
        {0, false, 1, 0, YAV_ERR_FAILED, ""},
        {0, true, 0, 0, YAV_OK, "Piano"},
        {0, true, 8, 0, YAV_OK, "Piano"},
        {0, true, 8, 127, YAV_OK, "Last"},
        {1, true, 0, 0, YAV_OK, "Organ"},
        {0, true, 0, 1, YAV_OK, ""},
        {0, true, 0, 2, YAV_ERR_FAILED, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.device) + (c.preset ? " preset " : " bank ") +
                     std::to_string(c.bank) + ":" + std::to_string(c.program));
        auto m = Opened(c.device);
        std::string name = "stale";
        EXPECT_EQ(Ask(*m, c.preset, c.bank, c.program, name), c.result);
        EXPECT_EQ(name, c.name);
        EXPECT_EQ(m->LastError, c.result == YAV_OK ? 0 : fake_sfman::kNoSuchName);
    }
}

TEST_F(SfManagerNames, RecordsAreSetAndClearedBeforeTheCall) {
    for (const bool preset : {false, true}) {
        SCOPED_TRACE(preset ? "preset" : "bank");
        auto m = Opened(0);
        std::string name;
        Ask(*m, preset, 8, 127, name);
        const fake_sfman::NameRecordSeen seen = fake_sfman::LastNameRecord();
        // The buffer has 1024 bytes but only 1023 are offered, which keeps the last one as a
        // terminator when the manager respects the capacity.
        EXPECT_EQ(seen.capacity, 1023u);
        EXPECT_TRUE(seen.textSet);
        EXPECT_EQ(seen.third, 0u);
        EXPECT_EQ(seen.fourth, 0u);
        // The first byte tells a name written this call; the last bounds it.
        EXPECT_EQ(seen.byte0, 0);
        EXPECT_EQ(seen.byte1023, 0);
        EXPECT_EQ(seen.bank, 8);
        EXPECT_EQ(seen.preset, preset ? 127 : 0);
    }
}

TEST_F(SfManagerNames, FailureGivesAnEmptyNameEvenWhenTextWasLeft) {
    // The fake leaves "General" or "Piano" in the buffer despite failing, and that text must not
    // get out. Here the caller's string is emptied, whereas a failed GetDeviceName keeps it; code
    // that relies on the old value must know which query it used.
    fake_sfman::SetWriteOnFailure(true);
    fake_sfman::SetAnswer(Slot::BankName, 21);
    fake_sfman::SetAnswer(Slot::PresetName, 22);
    auto m = Opened(0);
    for (const bool preset : {false, true}) {
        std::string name = "stale";
        EXPECT_EQ(Ask(*m, preset, 0, 0, name), YAV_ERR_FAILED);
        EXPECT_EQ(name, "");
        EXPECT_EQ(m->LastError, preset ? 22 : 21);
    }
}

TEST_F(SfManagerNames, TextAddressAndThirdFieldDecideTheName) {
    struct Case {
        const char* what;
        TextAddress where;
        std::optional<uint32_t> third;
        std::string bank;    // GetBankName reads wherever the address points
        std::string preset;  // GetPresetName also weighs the third field
    };
    // For text outside the caller's buffer, GetPresetName gives the name with a third field of 2
    // or 0x80000000 but an empty one with 0 or 1. An unset field reads as 0, since the record is
    // cleared before the call. The high-bit case guards against a signed comparison, which would
    // see a negative number. An empty name from any of these still comes with YAV_OK.
    const Case cases[] = {
        {"caller's buffer", TextAddress::Caller, std::nullopt, "Variation", "Last"},
        {"caller's buffer, third 0", TextAddress::Caller, 0u, "Variation", "Last"},
        {"own buffer, third 2", TextAddress::Own, 2u, "Variation", "Last"},
        {"own buffer, third 1", TextAddress::Own, 1u, "Variation", ""},
        {"own buffer, third 0", TextAddress::Own, 0u, "Variation", ""},
        {"own buffer, third unset", TextAddress::Own, std::nullopt, "Variation", ""},
        {"own buffer, third high bit", TextAddress::Own, 0x80000000u, "Variation", "Last"},
        {"null address", TextAddress::Null, 5u, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The fake is not reset between cases, so both settings are given anew each time; an unset
        // third field has to replace the previous case's value too.
        fake_sfman::SetTextAddress(c.where);
        fake_sfman::SetThirdField(c.third);
        auto m = Opened(0);
        std::string name = "stale";
        EXPECT_EQ(m->GetBankName(8, name), YAV_OK);
        EXPECT_EQ(name, c.bank);
        name = "stale";
        EXPECT_EQ(m->GetPresetName(8, 127, name), YAV_OK);
        EXPECT_EQ(name, c.preset);
    }
}

TEST_F(SfManagerNames, LongNamesStopAt1023Characters) {
    std::string longName;
    // Running numbers with commas make the stretches of text differ, so a copy starting at the
    // wrong offset would not pass as the right one, as it could with one repeated letter.
    for (int i = 0; longName.size() < 3000; ++i) longName += std::to_string(i) + ',';
    struct Case {
        const char* what;
        TextAddress where;
        bool fillCaller;
        size_t length;
        size_t expected;
    };
    // 1023 characters just fit and 1024 lose one. In the filled-buffer case all 1024 bytes are
    // written without regard to the capacity, so no terminator can be counted on and the reader
    // must stop by itself at 1023. Text in the manager's own buffer is whole, and there too the
    // reader makes the cut.
    const Case cases[] = {
        {"1022 in the caller's buffer", TextAddress::Caller, false, 1022, 1022},
        {"1023 in the caller's buffer", TextAddress::Caller, false, 1023, 1023},
        {"longer, cut by the capacity", TextAddress::Caller, false, 3000, 1023},
        {"caller's buffer filled to its last byte", TextAddress::Caller, true, 3000, 1023},
        {"longer in the manager's buffer", TextAddress::Own, false, 3000, 1023},
        {"1024 in the manager's buffer", TextAddress::Own, false, 1024, 1023},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const std::string text = longName.substr(0, c.length);
        fake_sfman::SetBank(0, 3, text);
        fake_sfman::SetPreset(0, 3, 4, text);
        fake_sfman::SetTextAddress(c.where);
        // The manager's own buffer needs a third field of 2 here; left at 0, GetPresetName would
        // return an empty name and the length would go untested.
        fake_sfman::SetThirdField(c.where == TextAddress::Own ? std::optional<uint32_t>(2)
                                                              : std::nullopt);
        fake_sfman::SetFillCallerBuffer(c.fillCaller);
        auto m = Opened(0);
        for (const bool preset : {false, true}) {
            std::string name;
            EXPECT_EQ(Ask(*m, preset, 3, 4, name), YAV_OK);
            EXPECT_EQ(name, text.substr(0, c.expected));
        }
    }
}

// --- Only the low 16 bits reach the manager --------------------------------

TEST_F(SfManagerNames, NumbersReachTheManagerAsTheirLow16Bits) {
    struct Case {
        const char* call;
        std::function<void(TYAV_SFManager&)> run;
    };
    // 65537 becomes 1, -1 becomes 65535, 2 * 65536 + 9 becomes 9, and -65536 + 2 becomes 2. These
    // methods narrow without a range check, unlike OpenDevice, which refuses 65537.
    const Case cases[] = {
        {"SfGetDeviceCaps(1)",
         [](TYAV_SFManager& m) {
             TSFDeviceCaps caps{};
             m.GetDeviceCaps(65536 + 1, &caps);
         }},
        {"SfGetDeviceCaps(65535)",
         [](TYAV_SFManager& m) {
             std::string n;
             m.GetDeviceName(-1, n);
         }},
        {"SfQueryBank(1,7)", [](TYAV_SFManager& m) { m.CheckBank(3 * 65536 + 7); }},
        {"SfGetBankName(1,9)",
         [](TYAV_SFManager& m) {
             std::string n;
             m.GetBankName(2 * 65536 + 9, n);
         }},
        {"SfGetPresetName(1,2,127)",
         [](TYAV_SFManager& m) {
             std::string n;
             m.GetPresetName(-65536 + 2, 65536 + 127, n);
         }},
    };
    auto m = Opened(1);
    for (const Case& c : cases) {
        fake_sfman::ClearLog();
        // The results are ignored because some of these numbers, such as bank 9, name nothing in
        // the fake; what counts is the call that arrived.
        c.run(*m);
        EXPECT_EQ(fake_sfman::Log(), Log{c.call});
    }
}

}  // namespace
