// SPDX-License-Identifier: MIT
// The main form of yav_example driven in-process: the simulated platform for
// MIDI ports and timer, the fake manager library for SoundFont devices, and
// the Qt backend on its offscreen platform.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QFontMetrics>
#include <QImage>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#define YAV_OFFSCREEN_APP_MAIN
#include "fake_sfman.h"
#include "mainform.h"
#include "offscreen_app.h"
#include "sim.h"
#include "yav/forms_qt.h"

using namespace yav::forms;
using yav::forms::qt::WidgetOf;
using Lines = std::vector<std::string>;

// What the form keeps to itself, for the tests' eyes only.
struct TForm1TestAccess {
    // The fixture's Running() reads the flag through here, so the tests depend on the form's
    // private name in this one place.
    static bool Running(const TForm1& f) { return f.FRunning; }
    // One remaining object out of the four makes this true, so a test that expects false demands
    // that all four are gone.
    static bool HoldsToolkitObjects(const TForm1& f) {
        return f.FTimer || f.FMidiIn || f.FMidiOut || f.FSFManager;
    }
    // Dereferences FTimer without a check, so it may be asked only while the form still holds its
    // timer, not after Close().
    static int32_t TimerUserValue(const TForm1& f) { return f.FTimer->UserValue; }
    // Takes the bare window handle and no form, which lets a test post to a window whose form is
    // already closed or freed.
    static void PostTick(int32_t handle) { TForm1::PostTick(handle); }
};

namespace {

using Access = TForm1TestAccess;

// The platform calls that act; the counting and naming queries that every
// lookup makes are left out.
Lines Actions() {
    // Keeps the order of the calls and covers everything since the log was last cleared, so a test
    // clears it just before the step it wants to judge.
    Lines out;
    for (const std::string& line : yav::sim::Log()) {
        // rfind with position 0 can match only at the start of the line, which makes it a
        // starts-with test. A name that turns up later in a line does not drop that line.
        if (line.rfind("midiInGetNumDevs", 0) == 0 || line.rfind("midiInGetDevCaps", 0) == 0 ||
            line.rfind("midiOutGetNumDevs", 0) == 0 || line.rfind("midiOutGetDevCaps", 0) == 0)
            continue;
        out.push_back(line);
    }
    return out;
}

// The manager calls that open and close devices.
Lines ManagerActions() {
    Lines out;
    for (const std::string& line : fake_sfman::Log())
        if (line.rfind("SfOpen", 0) == 0 || line.rfind("SfClose", 0) == 0) out.push_back(line);
    return out;
}

// Forgets the calls in both logs but not the simulated state. Devices, open handles and timers
// stay, which is why kStopActions can still name in#1 and timer 1 after a start whose calls were
// cleared.
void ClearLogs() {
    yav::sim::ClearLog();
    fake_sfman::ClearLog();
}

Lines Items(const TCustomList& list) {
    Lines out;
    for (int i = 0; i < list.Items().Count(); ++i) out.push_back(list.Items()[i]);
    return out;
}

// Packed as the output port sends them: status, data 1 << 8, data 2 << 16.
constexpr DWORD Msg(uint8_t status, uint8_t d1, uint8_t d2) {
    // Msg(0xB0, 0, 8) gives 0x0800B0 and Msg(0xC0, 5, 0) gives 0x0005C0. Each byte is widened to
    // DWORD before its shift, so the result is unsigned throughout.
    return static_cast<DWORD>(status) | static_cast<DWORD>(d1) << 8 | static_cast<DWORD>(d2) << 16;
}

// Valid for the first start after a reset, with the first input and output selected: the handles
// are #1 and the timer is 1. The connection needs both handles, so it comes after both opens, and
// the timer is started last. A change of order in the form's start shows up here, since the lists
// are compared line by line.
const Lines kStartActions{
    "midiInOpen(dev=0, flags=0x30000) -> 0 in#1", "midiInStart(in#1) -> 0",
    "midiOutOpen(dev=0, flags=0x0) -> 0 out#1",   "midiConnect(in#1, out#1) -> 0",
    "timeSetEvent(500, 250, periodic) -> 1",
};
// Undoes kStartActions. The timer goes first, the ports are parted while both handles are still
// open, and the input is stopped before it is closed. The numbers are those of the first run, so a
// stop after a second start would not match this list.
const Lines kStopActions{
    "timeKillEvent(1) -> 0", "midiDisconnect(in#1, out#1) -> 0", "midiOutClose(out#1) -> 0",
    "midiInStop(in#1) -> 0", "midiInClose(in#1) -> 0",
};

// Owns at most one form at a time, through `form`. Tests that loop over cases call SetUp() and
// TearDown() themselves to get a new world for each case. They must then set `form` to null,
// because TearDown() leaves the pointer as it is and gtest calls it once more at the end.
class MainForm : public ::testing::Test {
protected:
    void SetUp() override {
        // Both simulations outlive a single test, so they are emptied before World() fills them.
        // This also starts the handle and timer numbers afresh, which the fixed "#1" texts in the
        // expected calls rely on.
        yav::sim::Reset();
        fake_sfman::Reset();
        World();
    }
    void TearDown() override {
        // Null means that no form was made, or that the test has freed it already.
        if (form != nullptr) Application->FreeForm(form);
    }

    // Two inputs, two outputs, three SoundFont devices; the last one holds
    // presets, among them equal names in different banks.
    virtual void World() {
        // The order of the calls gives the device numbers: "In A" is dev=0 and "In B" is dev=1,
        // and the expected log lines use these numbers.
        yav::sim::AddInput("In A");
        yav::sim::AddInput("In B");
        yav::sim::AddOutput("Out A");
        yav::sim::AddOutput("Out B");
        fake_sfman::SetDeviceNames({"SF zero", "SF one", "SF two"});
        // The arguments are device, bank, preset and name. This preset belongs to device 1, so it
        // must not appear in the list when device 2 is the one opened.
        fake_sfman::SetPreset(1, 0, 1, "Other");
        fake_sfman::SetPreset(2, 0, 0, "Piano");
        fake_sfman::SetPreset(2, 0, 5, "Strings");
        fake_sfman::SetPreset(2, 8, 5, "Strings");
        fake_sfman::SetPreset(2, 127, 127, "Last");
    }

    TForm1& Create() {
        // Stored in the fixture before anything is checked, so that TearDown() frees the form even
        // when an assertion ends the test early. A second call without freeing the first form
        // would lose that pointer.
        form = Application->CreateForm<TForm1>();
        return *form;
    }
    TForm1& CreateRunning() {
        // Calls the handler directly, without going through the button. The logs are cleared
        // afterwards, so the start's own calls do not show in what the test reads later.
        Create().Button1Click(form->Button1);
        ClearLogs();
        return *form;
    }
    // Needs a live form: `form` is dereferenced unchecked.
    bool Running() const { return Access::Running(*form); }

    TForm1* form = nullptr;
};

// --- creation ---

TEST_F(MainForm, CreationFillsTheListsAndStartsIdle) {
    TForm1& f = Create();
    EXPECT_EQ(Items(*f.ComboBox1), (Lines{"In A", "In B"}));
    EXPECT_EQ(Items(*f.ComboBox2), (Lines{"Out A", "Out B"}));
    EXPECT_EQ(f.ComboBox1->ItemIndex(), 0);
    EXPECT_EQ(f.ComboBox2->ItemIndex(), 0);
    // The manager's last device first, and selected.
    EXPECT_EQ(Items(*f.ComboBox3), (Lines{"SF two", "SF one", "SF zero"}));
    EXPECT_EQ(f.ComboBox3->ItemIndex(), 0);
    EXPECT_EQ(f.ListBox1->Items().Count(), 0);
    EXPECT_EQ(f.Label1->Color(), clGreen);
    EXPECT_FALSE(Running());
    // Listing the ports does query the platform, but Actions() leaves those queries out, so an
    // empty result means that nothing was opened or started.
    EXPECT_EQ(Actions(), Lines{}) << "nothing opened, no timer started";
    EXPECT_EQ(ManagerActions(), Lines{});
    // The timer will post to this form's window.
    EXPECT_EQ(Access::TimerUserValue(f),
              static_cast<int32_t>(reinterpret_cast<intptr_t>(f.Handle())));
    // The handle is checked as well as the timer's value above, since equal numbers alone would
    // not show that a tick has a window to go to.
    EXPECT_TRUE(IsWindow(f.Handle()));
    EXPECT_EQ(f.Caption(), "Form1");
}

TEST_F(MainForm, StartOpensTheChosenDevicesAndListsEveryPreset) {
    TForm1& f = Create();
    ClearLogs();
    f.Button1Click(f.Button1);
    EXPECT_TRUE(Running());
    EXPECT_EQ(Actions(), kStartActions);
    // The drop-down shows the devices in reverse, so item 0 of three stands for device 2. Passing
    // the item index on unchanged would open device 0.
    EXPECT_EQ(ManagerActions(), Lines{"SfOpen(2)"}) << "the device selected at start is the last";
    // Each of the 128 banks is asked for each of its 128 presets, 16384 calls in all, although
    // only four of them have a name here.
    EXPECT_EQ(fake_sfman::Calls(fake_sfman::Slot::PresetName), 128u * 128u);
    EXPECT_EQ(Items(*f.ListBox1),
              (Lines{"0:0   Piano", "0:5   Strings", "8:5   Strings", "127:127   Last"}));
    EXPECT_EQ(f.ListBox1->ItemIndex(), 0);
    // The first item is selected by the program and not by a click, and that must not send a bank
    // or program message to output 0.
    EXPECT_EQ(yav::sim::Received(0), std::vector<DWORD>{}) << "starting selects no preset";
}

TEST_F(MainForm, EveryEventInEachState) {
    // IdleAfterRun is started and then stopped, which leaves presets in the list to click on while
    // idle. The underscore in Running_ keeps the enumerator from hiding the fixture's Running(),
    // which the loop below calls.
    enum Start { Idle, IdleAfterRun, Running_ };
    struct Case {
        const char* what;
        Start start;
        std::function<void(TForm1&)> event;
        Lines actions;
        Lines manager;
        bool runningAfter;
        // The count and the selected index of ListBox1 after the event; -1 stands for no
        // selection.
        int items, selected;
    };
    // A changed drop-down while running means a full stop followed by a full start. Choosing item
    // 1 opens dev=1, and because nothing is reset in between, the new handles are #2 and the new
    // timer is 2.
    Lines restart = kStopActions;
    for (const char* l : {"midiInOpen(dev=1, flags=0x30000) -> 0 in#2", "midiInStart(in#2) -> 0",
                          "midiOutOpen(dev=0, flags=0x0) -> 0 out#2",
                          "midiConnect(in#2, out#2) -> 0", "timeSetEvent(500, 250, periodic) -> 2"})
        restart.push_back(l);
    const Case cases[] = {
        {"idle: Start",
         Idle,
         [](TForm1& f) { f.Button1->Click(); },
         kStartActions,
         {"SfOpen(2)"},
         true,
         4,
         0},
        {"idle: Stop", Idle, [](TForm1& f) { f.Button2->Click(); }, {}, {}, false, 0, -1},
        {"idle: drop-down change",
         Idle,
         [](TForm1& f) { f.ComboBox1->Choose(1); },
         {},
         {},
         false,
         0,
         -1},
        {"idle: preset click",
         IdleAfterRun,
         [](TForm1& f) { f.ListBox1->ClickItem(1); },
         {},
         {},
         false,
         4,
         1},
        {"running: Start", Running_, [](TForm1& f) { f.Button1->Click(); }, {}, {}, true, 4, 0},
        {"running: Stop",
         Running_,
         [](TForm1& f) { f.Button2->Click(); },
         kStopActions,
         {"SfClose(2)"},
         false,
         4,
         0},
        {"running: drop-down change",
         Running_,
         [](TForm1& f) { f.ComboBox1->Choose(1); },
         restart,
         {"SfClose(2)", "SfOpen(2)"},
         true,
         4,
         0},
        {"running: preset click",
         Running_,
         [](TForm1& f) { f.ListBox1->ClickItem(1); },
         {"midiOutShortMsg(out#1, 0x0000b0) -> 0", "midiOutShortMsg(out#1, 0x0005c0) -> 0"},
         {},
         true,
         4,
         1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // gtest has already called SetUp() once, but no form exists yet at that point, so calling
        // it again loses nothing. From the second case on it clears away what the previous case
        // left in the simulations.
        SetUp();
        TForm1& f = Create();
        if (c.start != Idle) f.Button1Click(f.Button1);
        if (c.start == IdleAfterRun) f.Button2Click(f.Button2);
        // Drops the calls that were needed to reach the starting state, leaving only those of the
        // event.
        ClearLogs();
        c.event(f);
        EXPECT_EQ(Actions(), c.actions);
        EXPECT_EQ(ManagerActions(), c.manager);
        EXPECT_EQ(Running(), c.runningAfter);
        // Every start fills the list anew with its first item selected; a
        // stop leaves it as it is.
        EXPECT_EQ(f.ListBox1->Items().Count(), c.items);
        EXPECT_EQ(f.ListBox1->ItemIndex(), c.selected);
        TearDown();
        // Without this the fixture's final TearDown() would free the last case's form a second
        // time.
        form = nullptr;
    }
}

TEST_F(MainForm, APresetClickSendsBankSelectThenProgramChange) {
    struct Case {
        // The index in the list as a start fills it: 1 is "0:5", 2 is "8:5" and 3 is "127:127".
        int item;
        std::vector<DWORD> sent;
    };
    // The bank travels as the value of controller 0 and has to go first, since a MIDI synthesizer
    // applies a bank select at the next program change. Items 1 and 2 share name and preset
    // number, so only the bank byte tells them apart.
    const Case cases[] = {
        {1, {Msg(0xB0, 0, 0), Msg(0xC0, 5, 0)}},      // bank 0, preset 5
        {2, {Msg(0xB0, 0, 8), Msg(0xC0, 5, 0)}},      // same name, bank 8
        {3, {Msg(0xB0, 0, 127), Msg(0xC0, 127, 0)}},  // the highest pair
    };
    for (const Case& c : cases) {
        SetUp();
        TForm1& f = CreateRunning();
        f.ListBox1->ClickItem(c.item);
        EXPECT_EQ(yav::sim::Received(0), c.sent) << "item " << c.item;
        TearDown();
        form = nullptr;
    }
}

TEST_F(MainForm, ThePresetIsReadBackFromTheItemText) {
    // The bank is the number before the first colon, and the preset the number between that colon
    // and the next space. A part that is missing, not a number or too large for 32 bits reads as 0
    // and leaves the other part intact: "99999999999:1 a" gives 0 and 1. With no space after it,
    // as in "3:5", the preset is 0 too.
    struct Case {
        const char* text;
        int32_t bank, preset;
    };
    for (const Case c :
         {Case{"0:5   Strings", 0, 5}, Case{"8:5   Strings", 8, 5},
          Case{"127:127   A: B", 127, 127}, Case{"x:5   a", 0, 5}, Case{"3:y   a", 3, 0},
          Case{"3:5", 3, 0}, Case{"", 0, 0}, Case{"12:   a", 12, 0}, Case{"-1:-2 a", -1, -2},
          Case{"99999999999:1 a", 0, 1}}) {
        EXPECT_EQ(BankOfItem(c.text), c.bank) << c.text;
        EXPECT_EQ(PresetOfItem(c.text), c.preset) << c.text;
    }
    // The other direction: three spaces part the numbers from the name, and the first of them is
    // what ends the preset when the text is read back.
    EXPECT_EQ(PresetItemText(8, 5, "Strings"), "8:5   Strings");
}

TEST_F(MainForm, NamesTravelAsBytesAndAreOnlyDecodedForShow) {
    // Throws away the ports from World(), so that the names added below get the device numbers 0
    // and 1. The SoundFont devices stay.
    yav::sim::Reset();
    yav::sim::AddInput("In A");
    yav::sim::AddInput("Caf\xE9");           // an 8-bit code page
    yav::sim::AddOutput("Caf\xC3\xA9 out");  // UTF-8
    TForm1& f = Create();
    // The list keeps the single byte E9, which is not valid UTF-8 by itself. Only the Qt widget
    // gets decoded text, and there both spellings must come out as the same letter.
    EXPECT_EQ(f.ComboBox1->Items()[1], "Caf\xE9");
    auto* inputs = static_cast<QComboBox*>(WidgetOf(*f.ComboBox1));
    auto* outputs = static_cast<QComboBox*>(WidgetOf(*f.ComboBox2));
    EXPECT_EQ(inputs->itemText(1), QString::fromUtf8("Caf\u00e9"));
    EXPECT_EQ(outputs->itemText(0), QString::fromUtf8("Caf\u00e9 out"));
    // The lookup gets the bytes back, so the device is found.
    f.ComboBox1->SetItemIndex(1);
    ClearLogs();
    f.Button1Click(f.Button1);
    const Lines actions = Actions();
    // Ends the test here if nothing was opened, because actions[0] below must not be read from an
    // empty list.
    ASSERT_FALSE(actions.empty());
    EXPECT_EQ(actions[0], "midiInOpen(dev=1, flags=0x30000) -> 0 in#1");
}

// --- devices missing ---

TEST_F(MainForm, AnEmptyDeviceListIsSkippedAtStartAndTheRestStillRuns) {
    struct Case {
        const char* what;
        bool inputs, outputs, soundfonts;
        Lines actions;
        Lines manager;
    };
    // With a port missing the connection is still attempted with a null handle and answers 5. That
    // answer does not stop the start: the timer is set in all four cases and the form counts as
    // running.
    const Case cases[] = {
        {"no inputs",
         false,
         true,
         true,
         {"midiOutOpen(dev=0, flags=0x0) -> 0 out#1", "midiConnect(null, out#1) -> 5",
          "timeSetEvent(500, 250, periodic) -> 1"},
         {"SfOpen(2)"}},
        {"no outputs",
         true,
         false,
         true,
         {"midiInOpen(dev=0, flags=0x30000) -> 0 in#1", "midiInStart(in#1) -> 0",
          "midiConnect(in#1, null) -> 5", "timeSetEvent(500, 250, periodic) -> 1"},
         {"SfOpen(2)"}},
        {"no SoundFont devices",
         true,
         true,
         false,
         {"midiInOpen(dev=0, flags=0x30000) -> 0 in#1", "midiInStart(in#1) -> 0",
          "midiOutOpen(dev=0, flags=0x0) -> 0 out#1", "midiConnect(in#1, out#1) -> 0",
          "timeSetEvent(500, 250, periodic) -> 1"},
         {}},
        {"nothing at all",
         false,
         false,
         false,
         {"midiConnect(null, null) -> 5", "timeSetEvent(500, 250, periodic) -> 1"},
         {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Resets by hand and does not call SetUp(), because World() would add the very devices
        // that a case wants missing.
        yav::sim::Reset();
        fake_sfman::Reset();
        if (c.inputs) yav::sim::AddInput("In A");
        if (c.outputs) yav::sim::AddOutput("Out A");
        if (c.soundfonts) {
            fake_sfman::SetDeviceNames({"SF zero", "SF one", "SF two"});
            // One preset on the last device, so the list must hold exactly one item whenever
            // SoundFont devices exist.
            fake_sfman::SetPreset(2, 0, 5, "Strings");
        }
        TForm1& f = Create();
        EXPECT_EQ(f.ComboBox1->Items().Count(), c.inputs ? 1 : 0);
        EXPECT_EQ(f.ComboBox1->ItemIndex(), c.inputs ? 0 : -1);
        EXPECT_EQ(f.ComboBox2->ItemIndex(), c.outputs ? 0 : -1);
        EXPECT_EQ(f.ComboBox3->ItemIndex(), c.soundfonts ? 0 : -1);
        ClearLogs();
        f.Button1Click(f.Button1);
        EXPECT_EQ(Actions(), c.actions);
        EXPECT_EQ(ManagerActions(), c.manager);
        EXPECT_TRUE(Running());
        EXPECT_EQ(f.ListBox1->Items().Count(), c.soundfonts ? 1 : 0);
        // It blinks all the same.
        yav::sim::TickTimers();
        Application->ProcessMessages();
        EXPECT_EQ(f.Label1->Color(), clLime);
        Application->FreeForm(form);
        form = nullptr;
    }
}

TEST_F(MainForm, AManagerThatCannotBeBoundLeavesTheSoundFontListEmpty) {
    struct Case {
        const char* what;
        std::function<void()> script;
    };
    const Case cases[] = {
        {"export holds no function", [] { fake_sfman::SetExportCellNull(true); }},
        {"entry refuses the version", [] { fake_sfman::SetAnswer(fake_sfman::Slot::Entry, 7); }},
        {"entry stores no table", [] { fake_sfman::SetEntryStoresTable(false); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        // Has to run between SetUp() and Create(): the reset in SetUp() comes before the script,
        // and the form fills its SoundFont list when it is created.
        c.script();
        TForm1& f = Create();
        EXPECT_EQ(f.ComboBox3->Items().Count(), 0);
        EXPECT_EQ(f.ComboBox1->ItemIndex(), 0) << "the ports are not affected";
        ClearLogs();
        f.Button1Click(f.Button1);
        EXPECT_EQ(Actions(), kStartActions);
        EXPECT_EQ(f.ListBox1->Items().Count(), 0);
        f.Close();
        // The log has not been cleared since before the start, so it holds the five calls of the
        // start and the five of the stop that Close() brings about.
        EXPECT_EQ(Actions().size(), kStartActions.size() + kStopActions.size());
        EXPECT_EQ(ManagerActions(), Lines{});
        EXPECT_FALSE(Access::HoldsToolkitObjects(f));
        TearDown();
        form = nullptr;
    }
}

TEST_F(MainForm, ADeviceWithoutPresetsLeavesTheListEmpty) {
    TForm1& f = Create();
    f.ComboBox3->SetItemIndex(2);  // "SF zero", no presets
    f.Button1Click(f.Button1);
    EXPECT_EQ(f.ListBox1->Items().Count(), 0);
    EXPECT_EQ(f.ListBox1->ItemIndex(), -1);
    // Calls the handler as a selection change would, but with ItemIndex() at -1, the case in which
    // there is no item text to read a preset from.
    f.ListBox1Change(f.ListBox1);
    EXPECT_EQ(yav::sim::Received(0), std::vector<DWORD>{}) << "no selection, nothing sent";
}

// --- the indicator ---

TEST_F(MainForm, TicksToggleTheIndicatorAndStopSetsItBack) {
    TForm1& f = CreateRunning();
    // The label is green after a start, so the first tick has to turn it lime.
    const TColor expected[] = {clLime, clGreen, clLime};
    for (const TColor c : expected) {
        const TColor before = f.Label1->Color();
        // Fires the timers, which only post a message to the form's window. The colour changes
        // once ProcessMessages() delivers it.
        yav::sim::TickTimers();
        EXPECT_EQ(f.Label1->Color(), before) << "handled in the loop, not on the tick";
        Application->ProcessMessages();
        EXPECT_EQ(f.Label1->Color(), c);
    }
    auto* indicator = static_cast<QLabel*>(WidgetOf(*f.Label1));
    // Looks at the painted widget as well as the form's property: clLime is (0, 255, 0) and
    // clGreen is (0, 128, 0).
    EXPECT_EQ(indicator->palette().color(QPalette::Window), QColor(0, 255, 0));
    // Three ticks have left the label lime, so the green that follows can only come from the stop.
    f.Button2Click(f.Button2);
    EXPECT_EQ(f.Label1->Color(), clGreen);
    EXPECT_EQ(indicator->palette().color(QPalette::Window), QColor(0, 128, 0));
    EXPECT_EQ(yav::sim::LiveTimers(), std::vector<UINT>{});
}

TEST_F(MainForm, ATickQueuedBeforeStopStillTogglesOnce) {
    TForm1& f = CreateRunning();
    // Leaves one message in the queue. Stopping ends the timer and sets the label green but does
    // not take that message back, so the next pass through the loop turns the label lime.
    yav::sim::TickTimers();
    f.Button2Click(f.Button2);
    EXPECT_EQ(f.Label1->Color(), clGreen);
    Application->ProcessMessages();
    EXPECT_EQ(f.Label1->Color(), clLime);
}

TEST_F(MainForm, TicksPostedFromAnotherThreadAreHandledInTheLoop) {
    TForm1& f = CreateRunning();
    std::thread timerThread([] { yav::sim::TickTimers(); });
    // Joined before the check, so the message is certain to have been posted while this thread has
    // not yet run its loop.
    timerThread.join();
    EXPECT_EQ(f.Label1->Color(), clGreen);
    Application->ProcessMessages();
    EXPECT_EQ(f.Label1->Color(), clLime);
}

// --- posting a tick ---

TEST_F(MainForm, PostTickRetriesAMomentaryRefusalAndGivesUpOnAGoneWindow) {
    TForm1& f = Create();
    // Taken now because the form is freed further down while the number is still needed. It has
    // the 32-bit form in which the timer carries it as its user value.
    const auto handle = static_cast<int32_t>(reinterpret_cast<intptr_t>(f.Handle()));

    // A queue that refuses a few posts: the retry gets one tick through.
    yav::forms::qt::RefuseNextPosts(5);
    Access::PostTick(handle);
    Application->ProcessMessages();
    EXPECT_EQ(f.Label1->Color(), clLime);

    // A queue that never takes it: the timer's thread is not held for ever,
    // and nothing arrives.
    yav::forms::qt::RefuseNextPosts(1 << 30);
    Access::PostTick(handle);
    // Lifts the refusal again, since it would otherwise go on for later posts.
    yav::forms::qt::RefuseNextPosts(0);
    Application->ProcessMessages();
    // The label was lime before the refused post. A tick that had got through would have turned it
    // green.
    EXPECT_EQ(f.Label1->Color(), clLime);

    // A window that is gone: the post can never succeed; PostTick returns.
    Application->FreeForm(form);
    form = nullptr;
    EXPECT_FALSE(IsWindow(reinterpret_cast<HWND>(static_cast<intptr_t>(handle))));
    // Posts from a second thread, as a timer would. If PostTick kept trying for ever, the join
    // would not return. The handle is captured by value, so the thread needs nothing of the form.
    std::thread timerThread([handle] { Access::PostTick(handle); });
    timerThread.join();
    Application->ProcessMessages();
}

// Stopping's calls to the platform and to the manager, in one log in the
// order they were made: the manager closes between the disconnection and the
// output's close.
TEST_F(MainForm, StoppingOrdersThePlatformsAndTheManagersCallsInOneLog) {
    TForm1& f = CreateRunning();
    // Copies each manager line into the platform's log. The prefix tells the two apart, and
    // Actions() lets such lines pass because they do not begin with one of the query names.
    fake_sfman::SetLogEcho([](const std::string& line) { yav::sim::LogLine("manager " + line); });
    f.Button2Click(f.Button2);
    EXPECT_EQ(Actions(), (Lines{"timeKillEvent(1) -> 0", "midiDisconnect(in#1, out#1) -> 0",
                                "manager SfClose(2)", "midiOutClose(out#1) -> 0",
                                "midiInStop(in#1) -> 0", "midiInClose(in#1) -> 0"}));
}

TEST_F(MainForm, AFormFreedWithoutClosingStopsItsTimer) {
    // The returned reference is not kept, because the form is freed at once. Neither Stop nor
    // Close() is called, so freeing the form must make the same calls in the same order.
    CreateRunning();
    Application->FreeForm(form);
    form = nullptr;
    EXPECT_EQ(Actions(), kStopActions);
    EXPECT_EQ(yav::sim::LiveTimers(), std::vector<UINT>{});
}

// --- closing ---

TEST_F(MainForm, ClosingStopsWhenRunningThenFreesTheToolkitObjects) {
    struct Case {
        const char* what;
        bool running;
        Lines actions;
        Lines manager;
    };
    const Case cases[] = {
        {"running", true, kStopActions, {"SfClose(2)"}},
        {"idle", false, {}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        SetUp();
        TForm1& f = c.running ? CreateRunning() : Create();
        ClearLogs();
        // Closing hides the form and releases its toolkit objects but does not free the form
        // itself, so `f` may still be used until TearDown().
        f.Close();
        EXPECT_EQ(Actions(), c.actions);
        EXPECT_EQ(ManagerActions(), c.manager);
        EXPECT_FALSE(Running());
        EXPECT_FALSE(Access::HoldsToolkitObjects(f));
        EXPECT_FALSE(f.Visible());
        EXPECT_EQ(yav::sim::LiveTimers(), std::vector<UINT>{});
        // The window lives on until the form is freed; a late tick is harmless.
        Access::PostTick(static_cast<int32_t>(reinterpret_cast<intptr_t>(f.Handle())));
        Application->ProcessMessages();
        TearDown();
        form = nullptr;
    }
}

// --- the window ---

struct Place {
    const char* name;
    // Left, top, width and height in the form's client coordinates.
    QRect rect;
};
const Place kPlaces[] = {
    {"Label1", {315, 12, 17, 7}},      {"Label2", {9, 8, 50, 13}},
    {"Label3", {9, 51, 58, 13}},       {"Label4", {9, 95, 89, 13}},
    {"Label5", {178, 8, 35, 13}},      {"ComboBox1", {9, 23, 160, 21}},
    {"ComboBox2", {9, 67, 160, 21}},   {"Button1", {9, 143, 75, 25}},
    {"Button2", {93, 143, 75, 25}},    {"ComboBox3", {9, 111, 160, 21}},
    {"ListBox1", {178, 23, 155, 145}},
};

TEST_F(MainForm, ControlsSitWhereTheFormPutsThemAndCaptionsFit) {
    TForm1& f = Create();
    for (const Place& p : kPlaces) {
        QWidget* w = WidgetOf(*f.FindComponent(p.name));
        ASSERT_NE(w, nullptr) << p.name;
        EXPECT_EQ(w->pos(), p.rect.topLeft()) << p.name;
        // A label in a wider face than the designer's grows to its caption.
        EXPECT_GE(w->width(), p.rect.width()) << p.name;
        EXPECT_GE(w->height(), p.rect.height()) << p.name;
        // Only labels may grow beyond the designed size; the other controls must match it exactly.
        if (std::string(p.name).rfind("Label", 0) != 0) {
            EXPECT_EQ(w->size(), p.rect.size()) << p.name;
        }
        QString text;
        if (auto* l = qobject_cast<QLabel*>(w)) text = l->text();
        if (auto* b = qobject_cast<QPushButton*>(w)) text = b->text();
        // TextShowMnemonic leaves the accelerator's ampersand out of the measured width.
        // Drop-downs and the list have no caption here, so their text stays empty and needs no
        // room.
        const int need = QFontMetrics(w->font()).size(Qt::TextShowMnemonic, text).width();
        EXPECT_LE(need, w->width()) << p.name << " cannot show " << text.toStdString();
    }
    // Everything inside the client area.
    for (const Place& p : kPlaces) {
        QWidget* w = WidgetOf(*f.FindComponent(p.name));
        EXPECT_TRUE(QRect(0, 0, f.ClientWidth(), f.ClientHeight()).contains(w->geometry()))
            << p.name;
    }
    EXPECT_FALSE(static_cast<QComboBox*>(WidgetOf(*f.ComboBox1))->isEditable());
    EXPECT_EQ(f.Label1->Caption(), "");
    EXPECT_EQ(static_cast<QLabel*>(WidgetOf(*f.Label1))->alignment() & Qt::AlignHorizontal_Mask,
              Qt::AlignHCenter);
}

TEST_F(MainForm, AcceleratorsReachTheirControls) {
    TForm1& f = Create();
    f.Show();
    QWidget* window = WidgetOf(f);
    QApplication::setActiveWindow(window);
    // Accelerators and focus work only in an active window, so there is no point in going on
    // without one.
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    struct Case {
        Qt::Key key;
        TWinControl* focused;
    };
    for (const Case c : {Case{Qt::Key_I, f.ComboBox1}, Case{Qt::Key_O, f.ComboBox2},
                         Case{Qt::Key_F, f.ComboBox3}}) {
        // Moves the focus away before each key, so that a key without effect cannot pass because
        // of where the focus was left.
        f.ListBox1->SetFocus();
        QTest::keyClick(window, c.key, Qt::AltModifier);
        EXPECT_EQ(f.ActiveControl(), c.focused) << QKeySequence(c.key).toString().toStdString();
    }
    // The buttons' accelerators press them (Qt animates the press first).
    auto until = [](const std::function<bool()>& done) {
        // Waits at most 500 times 10 ms, about five seconds, with Qt's event loop running
        // meanwhile. The condition is asked once more at the end to give the result.
        for (int i = 0; i < 500 && !done(); ++i) QTest::qWait(10);
        return done();
    };
    QTest::keyClick(window, Qt::Key_A, Qt::AltModifier);
    EXPECT_TRUE(until([&] { return Running(); }));
    QTest::keyClick(window, Qt::Key_S, Qt::AltModifier);
    EXPECT_TRUE(until([&] { return !Running(); }));
}

TEST_F(MainForm, TabGoesThroughTheListsButtonsAndPresets) {
    TForm1& f = Create();
    f.Show();
    QWidget* window = WidgetOf(f);
    QApplication::setActiveWindow(window);
    ASSERT_TRUE(QTest::qWaitForWindowActive(window));
    f.ComboBox1->SetFocus();
    std::vector<TWinControl*> seen;
    for (int i = 0; i < 6; ++i) {
        // Noted before the key is sent, so the first entry is the control that was given the focus
        // and six rounds record six controls.
        seen.push_back(f.ActiveControl());
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    }
    // Not the order from top to bottom: both buttons come before ComboBox3, although it sits above
    // them.
    const std::vector<TWinControl*> expected{f.ComboBox1, f.ComboBox2, f.Button1,
                                             f.Button2,   f.ComboBox3, f.ListBox1};
    EXPECT_EQ(seen, expected);
}

TEST_F(MainForm, AScreenshotShowsTheFormAsDesigned) {
    // Running, so that the list shows its presets. No tick is fired, which keeps the indicator
    // green for the colour check below.
    TForm1& f = CreateRunning();
    f.Show();
    Application->ProcessMessages();
    QWidget* window = WidgetOf(f);
    const QImage shot = window->grab().toImage();
    const std::filesystem::path file = YAV_SCREENSHOT_DIR "/yav_example.png";
    // QImage::save does not create missing directories.
    std::filesystem::create_directories(file.parent_path());
    ASSERT_TRUE(shot.save(QString::fromStdString(file.string()), "PNG"));

    // The checks below use the picture as read back from disk, so they cover the saved file and
    // not just the image in memory.
    const QImage read(QString::fromStdString(file.string()));
    ASSERT_FALSE(read.isNull());
    EXPECT_EQ(read.width() / read.devicePixelRatio(), f.ClientWidth());
    const qreal ratio = read.devicePixelRatio();
    // Takes a point in the form's own coordinates and scales it to the picture's pixels, so the
    // places from the design can be used as they are.
    auto at = [&](int x, int y) { return read.pixelColor(int(x * ratio), int(y * ratio)); };
    // The indicator in its own green; the form around it in the form's colour.
    EXPECT_EQ(at(315 + 8, 12 + 3), QColor(0, 128, 0));
    // Four pixels to the left of the label, where the form's own background must show. This tells
    // a coloured label from a form that is green all over.
    EXPECT_EQ(at(315 - 4, 12 + 3), window->palette().color(QPalette::Window));
    // The preset list fills its place: its frame differs from the form there.
    EXPECT_NE(at(178 + 77, 23 + 140), window->palette().color(QPalette::Window));
}

}  // namespace
