// SPDX-License-Identifier: MIT
// Thru: midiConnect joins the input's source straight to the output's sink
// in the JACK graph, so data flows without passing through our process.
#include <gtest/gtest.h>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "child_process.h"
#include "jack_env.h"
#include "peer_client.h"
#include "temp_folder.h"
#include "yav/platform.h"

#include <signal.h>
#include <sys/wait.h>

#include <algorithm>
#include <fstream>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

using namespace yav::test;

namespace {

testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment);

class Thru : public testing::Test {
protected:
    void SetUp() override {
        // jack_midiseq plays C4 at the start of every 0.1 s loop, and D#4
        // halfway through.
        ASSERT_TRUE(seq_.Start(
            {"jack_midiseq", "seq", "4800", "0", "60", "1200", "2400", "63", "1200"}, {}));
        ASSERT_TRUE(Server().WaitForPort("seq:out", 10s));
        ASSERT_TRUE(sink_.Open("yav-sink", {"tick"}, {"in"}));
        // Our own client sees new ports a little later (PipeWire's JACK).
        ASSERT_TRUE(Eventually([&] { return in_.FindDevice("seq:out", in_index_) == YAV_OK; }));
        ASSERT_TRUE(
            Eventually([&] { return out_.FindDevice("yav-sink:in", out_index_) == YAV_OK; }));
        ASSERT_EQ(in_.Open(in_index_), YAV_OK);
        ASSERT_EQ(out_.Open(out_index_), YAV_OK);
    }
    void TearDown() override {
        in_.Close();
        out_.Close();
        sink_.Close();
        seq_.Stop();
    }

    // Waits until a cycle has passed since the call, then drops what the
    // sink has received so far.
    void Drain() {
        sink_.TakeSent(0);
        ASSERT_TRUE(sink_.Send(0, {0xFE}));
        ASSERT_TRUE(Eventually([&] { return !sink_.TakeSent(0).empty(); }));
        sink_.Receive(0, 0, 0ms);
    }

    // Whether the server shows the thru connection as `joined`: a graph
    // change shows to other clients a cycle or so later.
    static bool Shows(bool joined) {
        return Eventually([&] { return Server().Connected("seq:out", "yav-sink:in") == joined; },
                          5s);
    }

    ChildProcess seq_;
    PeerClient sink_;
    TYAV_MIDIInput in_;
    TYAV_MIDIOutput out_;
    int32_t in_index_ = -1;
    int32_t out_index_ = -1;
};

TEST_F(Thru, ConnectJoinsTheSourceToTheSinkAndDisconnectParts) {
    EXPECT_TRUE(sink_.Receive(0, 0, 300ms).empty()) << "data before any connection";

    ASSERT_EQ(out_.Connect(in_.GetHandle()), YAV_OK);
    EXPECT_TRUE(Shows(true));
    // Our process does nothing: the input is not even started.
    const auto notes = sink_.Receive(0, 4, 10s);
    ASSERT_GE(notes.size(), 4u);
    int on = 0;
    for (const auto& e : notes) on += e.size == 3 && e.bytes[0] == 0x90;
    // Notes on and off in turn; JACK may drop MIDI in a late cycle.
    EXPECT_GE(on, sink_.Xruns() == 0 ? 2 : 1) << sink_.Xruns() << " xruns";

    ASSERT_EQ(out_.Disconnect(in_.GetHandle()), YAV_OK);
    EXPECT_TRUE(Shows(false));
    Drain();
    // Three loops of the sequencer, at least six notes had it been joined.
    EXPECT_TRUE(sink_.Receive(0, 1, 300ms).empty());
    EXPECT_EQ(out_.Disconnect(in_.GetHandle()), YAV_ERR_MMSYSTEM) << "nothing left to part";
    EXPECT_EQ(out_.LastError, MMSYSERR_ERROR);
}

TEST_F(Thru, ConnectingTwiceIsOneConnection) {
    ASSERT_EQ(out_.Connect(in_.GetHandle()), YAV_OK);
    ASSERT_EQ(out_.Connect(in_.GetHandle()), YAV_OK);
    ASSERT_EQ(out_.Disconnect(in_.GetHandle()), YAV_OK);
    EXPECT_TRUE(Shows(false));
}

TEST_F(Thru, AConnectionTheUserMadeIsLeftAlone) {
    ASSERT_TRUE(Server().Connect("seq:out", "yav-sink:in"));
    ASSERT_EQ(out_.Connect(in_.GetHandle()), YAV_OK);
    ASSERT_EQ(out_.Disconnect(in_.GetHandle()), YAV_OK);
    EXPECT_TRUE(Server().Connected("seq:out", "yav-sink:in"));
}

TEST_F(Thru, ClosingEitherHandleRemovesItsConnections) {
    for (bool close_input : {true, false}) {
        SCOPED_TRACE(close_input ? "input closed" : "output closed");
        ASSERT_EQ(out_.Connect(in_.GetHandle()), YAV_OK);
        ASSERT_TRUE(Shows(true));
        ASSERT_EQ(close_input ? in_.Close() : out_.Close(), YAV_OK);
        EXPECT_TRUE(Shows(false));
        ASSERT_EQ(close_input ? in_.Open(in_index_) : out_.Open(out_index_), YAV_OK);
    }
}

TEST_F(Thru, AConnectionWhoseEndWentAnswersNoDevice) {
    ASSERT_EQ(out_.Connect(in_.GetHandle()), YAV_OK);
    sink_.Close();
    // The toolkit answers from its own client's view of the graph, which
    // PipeWire's JACK updates apart from the observer's: wait on that one.
    ASSERT_TRUE(Eventually([] {
        TYAV_MIDIOutput lister;
        int32_t index = -1;
        return lister.FindDevice("yav-sink:in", index) != YAV_OK;
    }));
    EXPECT_EQ(out_.Disconnect(in_.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out_.LastError, MIDIERR_NODEVICE);
    EXPECT_EQ(out_.Connect(in_.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out_.LastError, MIDIERR_NODEVICE);
}

TEST_F(Thru, ClosedHandlesCannotBeJoined) {
    HMIDIIN old = in_.GetHandle();
    ASSERT_EQ(in_.Close(), YAV_OK);
    EXPECT_EQ(out_.Connect(old), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out_.LastError, MMSYSERR_INVALHANDLE);
    ASSERT_EQ(in_.Open(in_index_), YAV_OK);
    ASSERT_EQ(out_.Close(), YAV_OK);
    EXPECT_EQ(out_.Connect(in_.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out_.LastError, MMSYSERR_INVALHANDLE);
    EXPECT_EQ(midiConnect(reinterpret_cast<HMIDI>(in_.GetHandle()), nullptr, &old),
              MMSYSERR_INVALHANDLE);
}

}  // namespace

namespace {

// Whether the process has ended (a zombie its parent has not reaped counts).
bool ZombieOrGone(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t close = stat.rfind(')');
    return close == std::string::npos || stat.compare(close, 4, ") Z ") == 0;
}

// A program on the probe: joins yav-ends:src to yav-ends:dst, then waits.
class Ending : public testing::Test {
protected:
    void SetUp() override { ASSERT_TRUE(peer_.Open("yav-ends", {"src"}, {"dst"})); }

    void StartProbe(ChildProcess& probe, const std::vector<std::string>& extra = {}) {
        ChildProcess::Options o;
        o.feed_stdin = true;
        o.capture_stdout = true;
        std::vector<std::string> argv = {YAV_EXIT_PROBE, "yav-ends:src", "yav-ends:dst"};
        argv.insert(argv.end(), extra.begin(), extra.end());
        ASSERT_TRUE(probe.Start(argv, o));
        ASSERT_TRUE(probe.ReadUntil("joined", 10s)) << probe.Output();
        ASSERT_TRUE(Eventually([&] { return Joined(); }, 5s));
    }
    // Another program of ours that only opens the layer on this server.
    void RunAnother() {
        ChildProcess next;
        ChildProcess::Options o;
        o.capture_stdout = true;
        ASSERT_TRUE(next.Start({YAV_EXIT_PROBE, "list"}, o));
        ASSERT_TRUE(next.Wait(10s));
    }
    bool Joined() { return Server().Connected("yav-ends:src", "yav-ends:dst"); }
    // A graph change shows to other clients a cycle or so later.
    bool Parted() {
        return Eventually([&] { return !Joined(); }, 5s);
    }

    PeerClient peer_;
};

TEST_F(Ending, AProgramThatEndsWithoutClosingTakesItsConnectionsAlong) {
    ChildProcess probe;
    StartProbe(probe);
    const auto sent = peer_.Receive(0, 1, 10s);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].Bytes(), (std::vector<uint8_t>{0xC0, 5}));

    probe.Write("\n");
    ASSERT_TRUE(probe.Wait(10s));
    EXPECT_TRUE(WIFEXITED(probe.ExitStatus()) && WEXITSTATUS(probe.ExitStatus()) == 0)
        << probe.ExitStatus() << probe.Output();
    EXPECT_TRUE(Parted());
}

class EndingBySignal : public Ending, public testing::WithParamInterface<int> {};

TEST_P(EndingBySignal, PartsTheConnectionAndEndsWithTheSignalsStatus) {
    ChildProcess probe;
    StartProbe(probe);
    probe.Signal(GetParam());
    ASSERT_TRUE(probe.Wait(10s));
    EXPECT_TRUE(WIFSIGNALED(probe.ExitStatus()) && WTERMSIG(probe.ExitStatus()) == GetParam())
        << probe.ExitStatus() << probe.Output();
    EXPECT_TRUE(Parted());
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingBySignal, testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

TEST_F(Ending, TheProgramsOwnHandlerStillRunsAfterThePartingAndDecides) {
    ChildProcess probe;
    StartProbe(probe, {"own-handler"});
    probe.Signal(SIGTERM);
    ASSERT_TRUE(probe.Wait(10s));
    EXPECT_TRUE(WIFEXITED(probe.ExitStatus()) && WEXITSTATUS(probe.ExitStatus()) == 7)
        << probe.ExitStatus() << probe.Output();
    EXPECT_TRUE(probe.ReadUntil("handled", 2s)) << probe.Output();
    EXPECT_TRUE(Parted());
}

TEST_F(Ending, AKilledProgramsConnectionIsPartedByTheNextProgram) {
    ChildProcess killed;
    StartProbe(killed);
    killed.Signal(SIGKILL);
    ASSERT_TRUE(killed.Wait(10s));
    EXPECT_TRUE(Joined()) << "nothing could part it yet";

    RunAnother();
    EXPECT_TRUE(Parted());

    // And a program that joins the two again owns the connection: it goes
    // with that program, instead of being taken for the user's.
    ChildProcess again;
    StartProbe(again);
    again.Signal(SIGKILL);
    ASSERT_TRUE(again.Wait(10s));
    ChildProcess third;
    StartProbe(third);
    third.Write("\n");
    ASSERT_TRUE(third.Wait(10s));
    EXPECT_TRUE(Parted());
}

TEST_F(Ending, ALiveProgramsConnectionIsNotPartedByAnother) {
    ChildProcess first;
    StartProbe(first);
    RunAnother();
    EXPECT_TRUE(Joined());
    first.Write("\n");
    ASSERT_TRUE(first.Wait(10s));
    EXPECT_TRUE(Parted());
}

// A child the program forked (without exec) inherits our handler but not
// our thread: a signal to it ends the child alone, as the program's own
// handling would, and the program and its connection stay.
TEST_F(Ending, ASignalToAForkedChildEndsTheChildAlone) {
    ChildProcess probe;
    StartProbe(probe, {"fork"});
    ASSERT_TRUE(probe.ReadUntil("child ", 10s));
    ASSERT_TRUE(probe.ReadUntil("\n", 10s, probe.Output().find("child ")));
    const pid_t child = std::stoi(probe.Output().substr(probe.Output().find("child ") + 6));
    ASSERT_GT(child, 0);
    kill(child, SIGTERM);
    EXPECT_TRUE(Eventually([&] { return kill(child, 0) != 0 || ZombieOrGone(child); }, 10s));
    EXPECT_TRUE(probe.Running());
    EXPECT_TRUE(Joined());
    probe.Write("\n");
    ASSERT_TRUE(probe.Wait(10s));
    EXPECT_TRUE(WIFEXITED(probe.ExitStatus()) && WEXITSTATUS(probe.ExitStatus()) == 0)
        << probe.ExitStatus() << probe.Output();
    EXPECT_TRUE(Parted());
}

// A program whose main thread waits in a call that a signal's handler
// interrupts still ends with the signal's status.
struct WaitCase {
    const char* mode;
    int signal;
    friend void PrintTo(const WaitCase& c, std::ostream* os) {
        *os << c.mode << ", " << sigabbrev_np(c.signal);
    }
};

class EndingWhileWaiting : public Ending, public testing::WithParamInterface<WaitCase> {};

TEST_P(EndingWhileWaiting, EndsWithTheSignalsStatus) {
    ChildProcess probe;
    StartProbe(probe, {GetParam().mode});
    probe.Signal(GetParam().signal);
    ASSERT_TRUE(probe.Wait(10s));
    EXPECT_TRUE(WIFSIGNALED(probe.ExitStatus()) &&
                WTERMSIG(probe.ExitStatus()) == GetParam().signal)
        << probe.ExitStatus() << probe.Output();
    EXPECT_TRUE(Parted());
}

INSTANTIATE_TEST_SUITE_P(Waits, EndingWhileWaiting,
                         testing::Values(WaitCase{"pause", SIGTERM}, WaitCase{"pause", SIGINT},
                                         WaitCase{"sigsuspend", SIGHUP},
                                         WaitCase{"sigsuspend", SIGQUIT}),
                         [](const auto& p) {
                             return std::string(p.param.mode) + "_" + sigabbrev_np(p.param.signal);
                         });

// Programs that part and join a connection every few hundred microseconds,
// each signalled at a random moment: every one ends with the signal, and
// none leaves its connection behind, whether the signal came while it held
// the connection, while it made or parted it, or while it held none.
// Each signal's runs have client names of their own (the probe is started
// by a link named after the signal, and names its client after that), so
// that the four run side by side, each on its own server, and apart from
// this program's other tests.
class EndingWhileChurning : public testing::TestWithParam<int> {};

TEST_P(EndingWhileChurning, EveryRunEndsWithTheSignalAndLeavesNothing) {
    constexpr int kAtOnce = 8;
    constexpr int kRuns = 50;
    const std::string signal = sigabbrev_np(GetParam());
    const std::string peer_name = "yav-churn-" + signal;
    TempFolder folder("test_jack_thru_churn");
    ASSERT_TRUE(folder.Made());
    const std::filesystem::path probe = folder.Path() / ("yav_churn_" + signal);
    std::filesystem::create_symlink(YAV_EXIT_PROBE, probe);
    std::vector<std::string> sources, sinks;
    for (int k = 0; k < kAtOnce; ++k) {
        sources.push_back("src" + std::to_string(k));
        sinks.push_back("dst" + std::to_string(k));
    }
    PeerClient peer;
    ASSERT_TRUE(peer.Open(peer_name, sources, sinks));
    std::srand(static_cast<unsigned>(GetParam()) * 7919u);
    int survivors = 0, strays = 0, wrong = 0;
    for (int done = 0; done < kRuns; done += kAtOnce) {
        const int n = std::min(kAtOnce, kRuns - done);
        std::vector<ChildProcess> probes(static_cast<size_t>(n));
        for (int k = 0; k < n; ++k) {
            ChildProcess::Options o;
            o.feed_stdin = true;
            o.capture_stdout = true;
            ASSERT_TRUE(probes[static_cast<size_t>(k)].Start(
                {probe.string(), peer_name + ":" + sources[static_cast<size_t>(k)],
                 peer_name + ":" + sinks[static_cast<size_t>(k)], "churn"},
                o));
        }
        for (auto& p : probes) ASSERT_TRUE(p.ReadUntil("joined", 20s)) << p.Output();
        for (auto& p : probes) {
            std::this_thread::sleep_for(std::chrono::microseconds(std::rand() % 20000));
            p.Signal(GetParam());
        }
        for (int k = 0; k < n; ++k) {
            auto& p = probes[static_cast<size_t>(k)];
            if (!p.Wait(10s)) {
                ++survivors;
                p.Stop();
                continue;
            }
            if (!(WIFSIGNALED(p.ExitStatus()) && WTERMSIG(p.ExitStatus()) == GetParam())) ++wrong;
            const std::string source = peer_name + ":" + sources[static_cast<size_t>(k)];
            const std::string sink = peer_name + ":" + sinks[static_cast<size_t>(k)];
            if (!Eventually([&] { return !Server().Connected(source, sink); }, 5s)) {
                ++strays;
                Server().Disconnect(source, sink);
            }
        }
    }
    EXPECT_EQ(survivors, 0);
    EXPECT_EQ(wrong, 0);
    EXPECT_EQ(strays, 0);
}

INSTANTIATE_TEST_SUITE_P(Signals, EndingWhileChurning,
                         testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& p) { return std::string(sigabbrev_np(p.param)); });

}  // namespace
