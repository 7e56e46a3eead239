// SPDX-License-Identifier: MIT
// Whole console dialogues, byte for byte, against the simulated platform and
// the scriptable manager library, with the calls both of them saw.
#include <gtest/gtest.h>

#include <algorithm>
#include <sstream>
#include <string>
#include <vector>

#include "console_dialogue.h"
#include "fake_sfman.h"
#include "sim.h"

namespace sim = yav::sim;
using Lines = std::vector<std::string>;

namespace {

// What one run of the dialogue leaves behind: both streams captured apart, so a test can show that
// a message went to one and not the other, and the value RunDialogue returned.
struct Outcome {
    std::string out, err;
    int status;
};

// Lines joined with CR LF; a line ending in "> " is a prompt, with no end.
std::string Text(const Lines& lines) {
    std::string s;
    // The typed answer is not echoed into the output, so the text after a prompt follows it
    // directly: {"> ", "", "Choose bank:"} becomes "> \r\nChoose bank:\r\n", the empty entry
    // supplying the line end after the prompt.
    for (const auto& l : lines)
        s += l.size() >= 2 && l.substr(l.size() - 2) == "> " ? l : l + "\r\n";
    return s;
}

class ConsoleDialogue : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        fake_sfman::Reset();
    }
    void TearDown() override {
        // The objects are replaced before the two fakes are reset, so anything their release still
        // calls meets the world they were used in and leaves no trace in the next one's log.
        objects = {};
        sim::Reset();
        fake_sfman::Reset();
    }

    // The whole input is supplied up front, and running out of it counts as input too. The objects
    // belong to the fixture and outlive the call, so what the logs show on return was done by
    // RunDialogue itself, not by their destruction.
    Outcome Dialogue(const std::string& input) {
        std::istringstream in(input);
        std::ostringstream out, err;
        const int status = yav::console::RunDialogue(in, out, err, objects);
        return {out.str(), err.str(), status};
    }

    // Two inputs, one output, three SoundFont devices; device 2 holds
    // banks 0 and 8.
    void StandardWorld() {
        // Indexes follow the order of adding: "Keys" is input 0 and "Pads" input 1. The expected
        // texts below depend on this order.
        sim::AddInput("Keys");
        sim::AddInput("Pads");
        sim::AddOutput("Synth");
        fake_sfman::SetDeviceNames({"Card A", "Card B", "Card C"});
        fake_sfman::SetBank(2, 0, "General");
        fake_sfman::SetBank(2, 8, "Drums");
        fake_sfman::SetPreset(2, 0, 0, "Piano");
        fake_sfman::SetPreset(2, 0, 5, "Organ");
        fake_sfman::SetPreset(2, 8, 0, "Kit");
    }

    yav::console::ConsoleObjects objects;
};

// Everything up to the answer to the third prompt. SoundFont devices are listed last first, so a
// typed 0 means device 2, "Card C", the one StandardWorld gives banks.
const Lines kHead = {
    "",
    "Choose MIDI Input:",
    "",
    "0: Keys",
    "1: Pads",
    "",
    "> ",
    "",
    "Choose MIDI Output:",
    "",
    "0: Synth",
    "",
    "> ",
    "",
    "Choose SoundFont Device:",
    "",
    "0: Card C",
    "1: Card B",
    "2: Card A",
    "",
    "> ",
    "",
};

// The platform calls that act, without the counting and naming queries.
Lines Actions() {
    // Calls are dropped by name, whatever they returned, so an open that failed still shows up in
    // the result.
    Lines out;
    for (const auto& l : sim::Log())
        if (l.find("GetNumDevs") == std::string::npos && l.find("GetDevCaps") == std::string::npos)
            out.push_back(l);
    return out;
}

// What follows the device steps in the standard world.
const Lines kStandardTail = {
    "Choose bank:",
    "0: General",
    "8: Drums",
    "",
    "> ",
    "",
    "Choose preset:",
    "0: Piano",
    "5: Organ",
    "",
    "> ",
    "",
    "MIDI In connected to MIDI Out. Press ENTER to disconnect and exit...",
};

// The first list is taken by value, so appending to it leaves the shared constants as they were.
Lines With(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(ConsoleDialogue, WholeDialogueChoosesSendsAndShutsDownInOrder) {
    StandardWorld();
    // The answers in order: input 1, output 0, device 0 (the manager's device 2), bank 0, preset
    // 5, and an empty line for the final ENTER.
    const Outcome r = Dialogue("1\n0\n0\n0\n5\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Text(With(kHead, kStandardTail)));
    // Stopped and disconnected by now: played notes no longer arrive.
    sim::InjectShort(1, 0x90, 60, 100, 1);
    sim::Drain();
    // Messages are packed with the status in the low byte and the data bytes above it: 0x0000b0 is
    // bank select (controller 0) with value 0, and 0x0005c0 is a program change to 5, both on the
    // first channel.
    EXPECT_EQ(Actions(), (Lines{
                             "midiInOpen(dev=1, flags=0x30000) -> 0 in#1",
                             "midiInStart(in#1) -> 0",
                             "midiOutOpen(dev=0, flags=0x0) -> 0 out#1",
                             "midiConnect(in#1, out#1) -> 0",
                             "midiOutShortMsg(out#1, 0x0000b0) -> 0",
                             "midiOutShortMsg(out#1, 0x0005c0) -> 0",
                             "midiDisconnect(in#1, out#1) -> 0",
                             "midiOutClose(out#1) -> 0",
                             "midiInStop(in#1) -> 0",
                             "midiInClose(in#1) -> 0",
                         }));
    // The comparison covers the complete list, so the note injected after the dialogue would fail
    // it by appearing as a third message.
    EXPECT_EQ(sim::Received(0), (std::vector<DWORD>{0x0000B0, 0x0005C0}));
    const Lines sf = fake_sfman::Log();
    // Fatal on purpose, since calling back() on an empty list below would be undefined.
    ASSERT_FALSE(sf.empty());
    EXPECT_NE(std::find(sf.begin(), sf.end(), "SfOpen(2)"), sf.end())
        << "number 0 is the last device";
    EXPECT_EQ(sf.back(), "SfClose(2)");
}

// The shutdown's calls to the platform and to the manager, in one log in the
// order they were made: the manager closes between the disconnection and the
// output's close.
TEST_F(ConsoleDialogue, ShutdownOrdersThePlatformsAndTheManagersCallsInOneLog) {
    StandardWorld();
    // Each manager call is copied into the platform's log with a prefix. Actions() keeps these
    // lines, which makes the order across the two fakes comparable.
    fake_sfman::SetLogEcho([](const std::string& line) { sim::LogLine("manager " + line); });
    Dialogue("1\n0\n0\n0\n5\n\n");
    const Lines all = Actions();
    // The comparison starts at the disconnection, so the manager calls made while scanning banks
    // and presets do not matter here.
    const auto from = std::find(all.begin(), all.end(), "midiDisconnect(in#1, out#1) -> 0");
    ASSERT_NE(from, all.end());
    EXPECT_EQ(Lines(from, all.end()), (Lines{"midiDisconnect(in#1, out#1) -> 0",
                                             "manager SfClose(2)", "midiOutClose(out#1) -> 0",
                                             "midiInStop(in#1) -> 0", "midiInClose(in#1) -> 0"}));
}

TEST_F(ConsoleDialogue, TwoInputsOfOneNameOpenTheHigherIndex) {
    sim::AddInput("Same");
    sim::AddInput("Same");
    sim::AddOutput("Synth");
    // The typed 0 must open device 1, as the names alone cannot tell the two inputs apart.
    Dialogue("0\n0\n0\n\n");
    EXPECT_EQ(sim::LogOf("midiInOpen"), (Lines{"midiInOpen(dev=1, flags=0x30000) -> 0 in#1"}));
}

TEST_F(ConsoleDialogue, ScanOutcomes) {
    // The tail is what follows kHead in the output, and sent is the exact list the output device
    // receives, empty when no bank or preset may go out. The world is a plain function pointer, so
    // its lambdas cannot capture anything.
    struct Case {
        const char* name;
        void (*world)();
        const char* input;
        Lines tail;
        std::vector<DWORD> sent;
    };
    // No input here supplies the final ENTER: the end of input ends that wait, and the status is
    // still 0.
    const Case cases[] = {
        {"no bank in use",
         [] {},
         "0\n0\n0\n",
         {"no banks loaded", "",
          "MIDI In connected to MIDI Out. Press ENTER to disconnect and exit..."},
         {}},
        {"bank names all fail",
         [] {
             // The bank exists but its name query fails, so the list under "Choose bank:" stays
             // empty. Typing 3 still finds its preset, and bank 3 goes out as 0x0300B0.
             fake_sfman::SetBank(2, 3, "Hidden");
             fake_sfman::SetAnswer(fake_sfman::Slot::BankName, 9);
             fake_sfman::SetPreset(2, 3, 1, "Lead");
         },
         "0\n0\n0\n3\n1\n",
         {"Choose bank:", "", "> ", "", "Choose preset:", "1: Lead", "", "> ", "",
          "MIDI In connected to MIDI Out. Press ENTER to disconnect and exit..."},
         {0x0300B0, 0x0001C0}},
        {"typed bank without presets",
         [] { fake_sfman::SetBank(2, 0, "General"); },
         "0\n0\n0\n0\n",
         {"Choose bank:", "0: General", "", "> ", "", "no presets in bank", "",
          "MIDI In connected to MIDI Out. Press ENTER to disconnect and exit..."},
         {}},
        {"bank 300 and preset 260 go out as their low bytes",
         [] {
             // Neither number is on a list, yet both are used. The presets are looked up under the
             // full bank number 300, while the messages carry one byte each: 300 is 0x12C and
             // leaves 0x2C, 260 is 0x104 and leaves 0x04.
             fake_sfman::SetBank(2, 0, "General");
             fake_sfman::SetPreset(2, 300, 7, "Far");
         },
         "0\n0\n0\n300\n260\n",
         {"Choose bank:", "0: General", "", "> ", "", "Choose preset:", "7: Far", "", "> ", "",
          "MIDI In connected to MIDI Out. Press ENTER to disconnect and exit..."},
         {0x2C00B0, 0x0004C0}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The framework sets the fixture up once per test, not per table row, so each row resets
        // the fakes by hand. This has to come before the world is built, or the devices of the
        // previous row would still be there.
        TearDown();
        SetUp();
        sim::AddInput("Keys");
        sim::AddInput("Pads");
        sim::AddOutput("Synth");
        fake_sfman::SetDeviceNames({"Card A", "Card B", "Card C"});
        c.world();
        const Outcome r = Dialogue(c.input);
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(r.out, Text(With(kHead, c.tail)));
        EXPECT_EQ(sim::Received(0), c.sent);
    }
}

TEST_F(ConsoleDialogue, EndOfInputFromTheStartReadsZeroEverywhere) {
    StandardWorld();
    const Outcome r = Dialogue("");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, Text(With(kHead, kStandardTail)));
    const Lines tail = sim::LogOf("midi");
    // Guards the end() - 4 below, which needs at least four entries.
    ASSERT_GE(tail.size(), 4u);
    EXPECT_EQ(Lines(tail.end() - 4, tail.end()),
              (Lines{"midiDisconnect(in#1, out#1) -> 0", "midiOutClose(out#1) -> 0",
                     "midiInStop(in#1) -> 0", "midiInClose(in#1) -> 0"}));
    EXPECT_EQ(sim::Received(0), (std::vector<DWORD>{0x0000B0, 0x0000C0}));
}

TEST_F(ConsoleDialogue, BlankLinesAtAPromptAreSkippedWithoutANewPrompt) {
    StandardWorld();
    // An empty line, a lone CR and a line of spaces are passed over, then 1 is read from the start
    // of the last line. Later prompts meet the end of input.
    const Outcome r = Dialogue("\n\r\n   \n1 and the rest\n");
    const std::string expected = Text(
        {"", "Choose MIDI Input:", "", "0: Keys", "1: Pads", "", "> ", "", "Choose MIDI Output:"});
    EXPECT_EQ(r.out.substr(0, expected.size()), expected);
    EXPECT_EQ(sim::LogOf("midiInOpen"), (Lines{"midiInOpen(dev=1, flags=0x30000) -> 0 in#1"}));
}

TEST_F(ConsoleDialogue, BadNumberEndsTheProgramBeforeAnyShutdown) {
    StandardWorld();
    for (const char* bad : {"12abc\n", "abc\n", "99999999999\n"}) {
        SCOPED_TRACE(bad);
        TearDown();
        SetUp();
        StandardWorld();
        // The bad token answers the second prompt, after a valid input number; it brings its own
        // line end.
        const Outcome r = Dialogue(std::string("0\n") + bad + "0\n");
        EXPECT_NE(r.status, 0);
        const std::string head = Text({"", "Choose MIDI Input:", "", "0: Keys", "1: Pads", "", "> ",
                                       "", "Choose MIDI Output:", "", "0: Synth", "", "> "});
        // Fatal, because substr throws when the output is shorter than the head.
        ASSERT_EQ(r.out.substr(0, head.size()), head);
        const std::string message = r.out.substr(head.size());
        // One line that names what was wrong, and no blank line after it.
        EXPECT_NE(message.find(std::string(bad, std::string(bad).size() - 1)), std::string::npos)
            << message;
        // The first CR LF must also be the last two bytes, which proves that the message is a
        // single line and that nothing follows it.
        EXPECT_EQ(message.find("\r\n"), message.size() - 2);
        EXPECT_TRUE(sim::LogOf("midiDisconnect").empty());
        EXPECT_TRUE(sim::LogOf("midiInStop").empty());
        EXPECT_TRUE(sim::LogOf("midiOutOpen").empty());
    }
}

TEST_F(ConsoleDialogue, RefusedTokensAreShownOnOneLineWithControlBytesEscaped) {
    struct Case {
        std::string typed, message;
    };
    // The quoted token is cut after 40 typed bytes, counted before escaping: 39 letters and an ESC
    // fit, though the ESC is shown as four characters. Backslashes and UTF-8 bytes pass unchanged.
    // The explicit length 3 keeps the NUL in the string, and the split literal stops "bcdef" from
    // being read as more hex digits of \x1b.
    const Case cases[] = {
        // Retitles the window and clears the screen when echoed raw.
        {"\x1b]0;owned\x07\x1b[2J", "Not a number: \"\\x1B]0;owned\\x07\\x1B[2J\""},
        {std::string("a\0b", 3), "Not a number: \"a\\x00b\""},
        {"\x7f\x01\x1f", "Not a number: \"\\x7F\\x01\\x1F\""},
        {"1\x0b\x0c", "Not a number: \"1\\x0B\\x0C\""},  // not blanks to the reader
        {"caf\xc3\xa9~\\x41 rest", "Not a number: \"caf\xc3\xa9~\\x41\""},
        {std::string(39, 'a') + "\x1b"
                                "bcdef",
         "Not a number: \"" + std::string(39, 'a') + "\\x1B...\""},
        {std::string(1000000, '7'), "Number out of range: \"" + std::string(40, '7') + "...\""},
        {"-" + std::string(4096, '0') + "2147483649",
         "Number out of range: \"-" + std::string(39, '0') + "...\""},
    };
    const std::string head = Text({"", "Choose MIDI Input:", "", "0: Keys", "1: Pads", "", "> "});
    for (const Case& c : cases) {
        SCOPED_TRACE(c.message);
        TearDown();
        SetUp();
        StandardWorld();
        // The line ends in CR LF, and the CR must not show up in the quoted token. The 0 after it
        // would answer the next prompt if the dialogue went on.
        const Outcome r = Dialogue(c.typed + "\r\n0\n");
        EXPECT_EQ(r.status, yav::console::kExitBadInput);
        EXPECT_EQ(r.out, head + c.message + "\r\n");
        EXPECT_EQ(r.err, "");
        EXPECT_TRUE(sim::LogOf("midiInOpen").empty());
    }
}

TEST_F(ConsoleDialogue, ANumberWithThousandsOfLeadingZerosReadsAsItsValue) {
    StandardWorld();
    // Range is judged by value, not by length: 4096 zeros and a 1 select input 1, while the same
    // padding before 2147483649 with a minus sign is refused above.
    const Outcome r = Dialogue(std::string(4096, '0') + "1\n0\n0\n0\n0\n\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sim::LogOf("midiInOpen"), (Lines{"midiInOpen(dev=1, flags=0x30000) -> 0 in#1"}));
    EXPECT_EQ(r.out, Text(With(kHead, kStandardTail)));
}

TEST_F(ConsoleDialogue, NumbersThatWereNotShownOpenNothingAndTheDialogueGoesOn) {
    StandardWorld();
    const Outcome r = Dialogue("7\n-1\n3\n0\n0\n");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(sim::LogOf("midiInOpen"), Lines{});  // 7 is no input
    // The -1 reaches the platform as the unsigned 4294967295, and the open fails with a nonzero
    // result without ending the dialogue.
    EXPECT_EQ(sim::LogOf("midiOutOpen"), (Lines{"midiOutOpen(dev=4294967295, flags=0x0) -> 2"}));
    const Lines sf = fake_sfman::Log();
    // Device 3 is one past the three listed (0 to 2), so the manager must not be asked to open any
    // device.
    EXPECT_EQ(std::count_if(sf.begin(), sf.end(),
                            [](const std::string& l) { return l.rfind("SfOpen", 0) == 0; }),
              0);
    EXPECT_NE(r.out.find("MIDI In connected to MIDI Out."), std::string::npos);
}

TEST_F(ConsoleDialogue, AFailedWriteEndsTheProgram) {
    StandardWorld();
    std::istringstream in("0\n0\n0\n0\n0\n");
    std::ostringstream out, err;
    // The stream is bad before the first write, and the answers are all valid, so only the output
    // can be the reason for ending. The explanation goes to the error stream, and no input is
    // opened.
    out.setstate(std::ios::badbit);
    EXPECT_EQ(yav::console::RunDialogue(in, out, err, objects), yav::console::kExitOutputFailed);
    EXPECT_NE(err.str().find("standard output"), std::string::npos);
    EXPECT_TRUE(sim::LogOf("midiInOpen").empty());
}

}  // namespace
