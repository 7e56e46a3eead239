// SPDX-License-Identifier: MIT
// The built console program, its standard input piped, against a private
// JACK server with FluidSynth, a MIDI source and a MIDI monitor, and our
// manager library serving the system's GM SoundFont.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>

#include <chrono>
#include <regex>
#include <string>
#include <thread>

#include "child_process.h"
#include "eventually.h"
#include "fluidsynth.h"
#include "jack_server.h"

using namespace std::chrono_literals;
using yav::test::ChildProcess;

namespace {

const char* kProgram = YAV_CONSOLE_PROGRAM;
const char* kSoundFont = "/usr/share/sounds/sf2/TimGM6mb.sf2";

// The number shown beside `name` in the list that follows `heading`.
int NumberOf(const std::string& out, const std::string& heading, const std::string& name) {
    const size_t at = out.rfind(heading);
    if (at == std::string::npos) return -1;
    const std::regex line(
        "(\\d+): " + std::regex_replace(name, std::regex("[.^$|()\\[\\]{}*+?\\\\]"), "\\$&") +
        "\r\n");
    std::smatch m;
    const std::string rest = out.substr(at);
    if (!std::regex_search(rest, m, line)) return -1;
    return std::stoi(m[1]);
}

class ConsoleEndToEnd : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(server.Start()) << server.Log();
        ASSERT_TRUE(synth.Start(kSoundFont, "synth")) << synth.Output();
        // A note every quarter second, for ever.
        ChildProcess::Options quiet;
        ASSERT_TRUE(source.Start({"jack_midiseq", "source", "12000", "0", "60", "3000"}, quiet));
        ASSERT_TRUE(server.WaitForPort("source:out", 10s));
    }

    // Answers the dialogue: the source as input, `output` as output, the
    // only SoundFont device, then `bank` and `preset`. Leaves the program
    // waiting for ENTER.
    void Choose(const std::string& output, int bank, int preset) {
        ChildProcess::Options io;
        io.feed_stdin = true;
        io.capture_stdout = true;
        ASSERT_TRUE(program.Start({kProgram}, io));
        ASSERT_TRUE(program.ReadUntil("> ", 15s)) << program.Output();
        const int in = NumberOf(program.Output(), "Choose MIDI Input:", "source:out");
        ASSERT_GE(in, 0) << program.Output();
        const size_t mark = program.Output().size();
        program.Write(std::to_string(in) + "\n");
        ASSERT_TRUE(program.ReadUntil("> ", 15s, mark)) << program.Output();
        const int out = NumberOf(program.Output(), "Choose MIDI Output:", output);
        ASSERT_GE(out, 0) << program.Output();
        program.Write(std::to_string(out) + "\n0\n" + std::to_string(bank) + "\n" +
                      std::to_string(preset) + "\n");
        ASSERT_TRUE(program.ReadUntil("Press ENTER to disconnect and exit...", 30s))
            << program.Output();
    }

    void Finish() {
        program.Write("\n");
        ASSERT_TRUE(program.Wait(15s));
        EXPECT_TRUE(WIFEXITED(program.Status()) && WEXITSTATUS(program.Status()) == 0)
            << program.Status();
    }

    yav::test::JackServer server;
    // Whether the observer shows the source joined to the synthesizer as
    // `joined`: a graph change another client made shows to it a little
    // later (on PipeWire's JACK later still).
    bool Shows(bool joined) {
        return yav::test::Eventually(
            [&] { return server.Connected("source:out", synth.MidiPort()) == joined; }, 10s, 50ms);
    }

    yav::test::FluidSynth synth;
    ChildProcess source;
    ChildProcess program;
};

TEST_F(ConsoleEndToEnd, ChosenBankAndPresetReachTheSynthesizer) {
    const std::string before = synth.Command("channels -verbose");
    ASSERT_NE(before.find("chan 0,"), std::string::npos) << before;
    ASSERT_EQ(before.find("chan 0, sfont 1, bank 0, preset 12,"), std::string::npos) << before;

    ASSERT_NO_FATAL_FAILURE(Choose(synth.MidiPort(), 0, 12));
    EXPECT_NE(program.Output().find("Choose bank:"), std::string::npos) << program.Output();
    // While the program waits, the source plays through to the synthesizer.
    EXPECT_TRUE(Shows(true));
    // The messages go out in the next cycles; ask until they have landed.
    std::string after;
    EXPECT_TRUE(yav::test::Eventually(
        [&] {
            after = synth.Command("channels -verbose");
            return after.find("chan 0, sfont 1, bank 0, preset 12,") != std::string::npos;
        },
        10s, 100ms))
        << after;
    ASSERT_NO_FATAL_FAILURE(Finish());
    EXPECT_TRUE(Shows(false));
}

TEST_F(ConsoleEndToEnd, EndsWhenTheServerStallsAtEnterAndTheNextRunPartsWhatItLeft) {
    if (!yav::test::TestsOwnServer())
        GTEST_SKIP() << "stops its server with SIGSTOP: needs a jackd of its own";
    ASSERT_NO_FATAL_FAILURE(Choose(synth.MidiPort(), 0, 0));
    ASSERT_TRUE(Shows(true));
    server.Signal(SIGSTOP);
    program.Write("\n");
    // No wait on the server lasts longer than about two seconds; without
    // that bound the program would wait for ever.
    const bool ended = program.Wait(15s);
    server.Signal(SIGCONT);
    ASSERT_TRUE(ended) << program.Output();
    EXPECT_TRUE(WIFEXITED(program.Status()) && WEXITSTATUS(program.Status()) == 0)
        << program.Status();

    // The connection it could not part is parted by the next run, as soon
    // as that one reaches the server.
    ChildProcess::Options io;
    io.feed_stdin = true;
    io.capture_stdout = true;
    ChildProcess next;
    ASSERT_TRUE(next.Start({kProgram}, io));
    ASSERT_TRUE(next.ReadUntil("> ", 15s)) << next.Output();
    EXPECT_TRUE(yav::test::Eventually(
        [&] { return !server.Connected("source:out", synth.MidiPort()); }, 5s, 50ms));
    next.Stop();
}

TEST_F(ConsoleEndToEnd, SourceNotesReachTheChosenOutputThroughTheThruConnection) {
    ChildProcess monitor;
    ChildProcess::Options capture;
    capture.capture_stdout = true;
    ASSERT_TRUE(monitor.Start({"stdbuf", "-oL", "jack_midi_dump", "monitor"}, capture));
    ASSERT_TRUE(server.WaitForPort("monitor:input", 10s));

    ASSERT_NO_FATAL_FAILURE(Choose("monitor:input", 0, 0));
    // Note on, key 60 (0x3c): played by the source, forwarded by JACK alone.
    EXPECT_TRUE(monitor.ReadUntil("3c", 10s))
        << monitor.Output() << "joined: " << server.Connected("source:out", "monitor:input")
        << "; the server's log:\n"
        << server.Log();
    ASSERT_NO_FATAL_FAILURE(Finish());

    // Disconnected: nothing more arrives.
    monitor.ReadFor(300ms);
    const size_t settled = monitor.Output().size();
    monitor.ReadFor(600ms);
    EXPECT_EQ(monitor.Output().size(), settled) << monitor.Output().substr(settled);
    monitor.Stop();
}

}  // namespace
