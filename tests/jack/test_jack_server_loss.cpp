// SPDX-License-Identifier: MIT
// A server that goes away while ports are open: every call answers an error
// (or, for stop and close, releases what there was), nothing crashes, and a
// new server is found again.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "jack_env.h"
#include "child_process.h"
#include "counting_input.h"
#include "yav/platform.h"

using namespace yav::test;

namespace {

class ServerLoss : public testing::TestWithParam<int> {};

// Peers are separate programs: a real program has one JACK client, and
// libjack does not survive closing a second one after its server died.
bool StartPeers(JackServer& server, ChildProcess& seq, ChildProcess& dump) {
    return seq.Start({"jack_midiseq", "seq", "4800", "0", "60", "1200"}, {}) &&
           dump.Start({"jack_midi_dump", "dump"}, {}) && server.WaitForPort("seq:out", 10s) &&
           server.WaitForPort("dump:input", 10s);
}

// The toolkit's client sees the peers' ports on its own, a little after the
// observer does; until then a device of the count may be another's.
bool ToolkitListsPeers(TYAV_MIDIInput& in, TYAV_MIDIOutput& out) {
    return Eventually([&] {
        int32_t source = -1, sink = -1;
        return midiInGetNumDevs() == 1 && midiOutGetNumDevs() == 1 &&
               in.FindDevice("seq:out", source) == YAV_OK && source == 0 &&
               out.FindDevice("dump:input", sink) == YAV_OK && sink == 0;
    });
}

TEST_P(ServerLoss, LeavesEveryCallAnsweringErrors) {
    if (!TestsOwnServer()) GTEST_SKIP() << "kills its server: needs a jackd of its own";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ChildProcess seq, dump;
    ASSERT_TRUE(StartPeers(server, seq, dump));
    Counting in;
    TYAV_MIDIOutput out;
    ASSERT_TRUE(ToolkitListsPeers(in, out));
    ASSERT_EQ(in.Open(0), YAV_OK) << in.LastError;
    ASSERT_EQ(in.Start(), YAV_OK) << in.LastError;
    ASSERT_EQ(out.Open(0), YAV_OK) << out.LastError;
    ASSERT_EQ(out.Connect(in.GetHandle()), YAV_OK) << out.LastError;
    ASSERT_TRUE(Eventually([&] { return in.count > 0; }));

    server.Signal(GetParam());
    ASSERT_TRUE(server.WaitExit(10s));
    ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 0 && midiOutGetNumDevs() == 0; }));

    MIDIINCAPSA icaps{};
    MIDIOUTCAPSA ocaps{};
    EXPECT_EQ(midiInGetDevCapsA(0, &icaps, sizeof icaps), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutGetDevCapsA(0, &ocaps, sizeof ocaps), MMSYSERR_BADDEVICEID);
    HMIDIIN hin = nullptr;
    HMIDIOUT hout = nullptr;
    EXPECT_EQ(midiInOpen(&hin, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutOpen(&hout, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);

    EXPECT_EQ(out.SendShortMessage(0xC0, 5, 0), MMSYSERR_NODRIVER);
    EXPECT_EQ(out.Disconnect(in.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.Connect(in.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, MMSYSERR_NODRIVER);
    // Stopping and closing release the dead handles, so the ports end up
    // closed rather than stuck open.
    EXPECT_EQ(in.Stop(), YAV_OK);
    EXPECT_EQ(in.Start(), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(in.LastError, MMSYSERR_NODRIVER);
    EXPECT_EQ(in.Close(), YAV_OK);
    EXPECT_EQ(out.Close(), YAV_OK);
    seq.Stop();
    dump.Stop();
    server.Stop();

    // A server that comes (back) is used by the next call that needs one.
    JackServer again;
    ASSERT_TRUE(again.Start()) << again.Log();
    ChildProcess seq2, dump2;
    ASSERT_TRUE(StartPeers(again, seq2, dump2));
    ASSERT_TRUE(ToolkitListsPeers(in, out));
    const int before = in.count;
    ASSERT_EQ(in.Open(0), YAV_OK) << in.LastError;
    ASSERT_EQ(in.Start(), YAV_OK) << in.LastError;
    EXPECT_TRUE(Eventually([&] { return in.count > before; }));
    ASSERT_EQ(out.Open(0), YAV_OK) << out.LastError;
    EXPECT_EQ(out.Connect(in.GetHandle()), YAV_OK);
    // The server shows a new connection to other clients from its next cycle.
    EXPECT_TRUE(Eventually([&] { return again.Connected("seq:out", "dump:input"); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerLoss, testing::Values(SIGTERM, SIGKILL), [](const auto& p) {
    return p.param == SIGTERM ? "Terminated" : "Killed";
});

// A thru connection held while its server is killed and started again under
// the same name: the new run has none of the old one's connections, and one
// that a user then makes by hand between the same two ports is no program's
// to remove, whether the maker ended meanwhile (another program) or lives on
// to open a client on the new run (this one, which may make its next call
// while the server is away, or only once the new run answers).
struct Maker {
    const char* name;
    bool ours;
    bool calls_while_away;
};

class Restart : public testing::TestWithParam<Maker> {};

TEST_P(Restart, LeavesAConnectionMadeAnewByHandAndNoFileBehind) {
    if (!TestsOwnServer())
        GTEST_SKIP() << "kills and restarts its server: needs a jackd of its own";
    const bool ours = GetParam().ours;
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ChildProcess seq, dump;
    ASSERT_TRUE(seq.Start({"jack_midiseq", "seq", "4800", "0", "60", "1200"}, {}) &&
                dump.Start({"jack_midi_dump", "dump"}, {}));
    // libjack does not survive closing a client whose server died while
    // another client lives: the helper's own client waits until ours is on
    // the new run, and the hand join is another program's.
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    ChildProcess maker;
    if (ours) {
        ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 1 && midiOutGetNumDevs() == 1; }));
        int32_t i = -1, o = -1;
        ASSERT_EQ(in.FindDevice("seq:out", i), YAV_OK);
        ASSERT_EQ(out.FindDevice("dump:input", o), YAV_OK);
        // The peers' ports show before the peers are active, and only then
        // can they be joined.
        ASSERT_TRUE(Eventually([&] { return in.Open(i) == YAV_OK && out.Open(o) == YAV_OK; }));
        ASSERT_EQ(out.Connect(in.GetHandle()), YAV_OK);
    } else {
        ChildProcess::Options o;
        o.feed_stdin = true;
        o.capture_stdout = true;
        ASSERT_TRUE(Eventually([&] {
            if (maker.Start({YAV_EXIT_PROBE, "seq:out", "dump:input"}, o) &&
                maker.ReadUntil("joined", 10s))
                return true;
            maker.Wait(10s);
            return false;
        })) << maker.Output();
    }

    server.Signal(SIGKILL);
    ASSERT_TRUE(server.WaitExit(10s));
    seq.Stop();
    dump.Stop();
    if (ours) {
        // Ours lets go of its client here, or at its next call on the new run.
        if (GetParam().calls_while_away) {
            ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 0; }));
        }
    } else {
        // It ends while the server is away: nothing can part its connection.
        maker.Write("\n");
        ASSERT_TRUE(maker.Wait(20s));
    }
    ASSERT_TRUE(server.Restart()) << server.Log();
    ChildProcess seq2, dump2;
    ASSERT_TRUE(seq2.Start({"jack_midiseq", "seq", "4800", "0", "60", "1200"}, {}) &&
                dump2.Start({"jack_midi_dump", "dump"}, {}));
    ASSERT_TRUE(Eventually([&] {
        ChildProcess hand;
        return hand.Start({"jack_connect", "seq:out", "dump:input"}, {}) && hand.Wait(10s) &&
               hand.ExitStatus() == 0;
    }));

    // The next client of ours on the new run: this program's, or another's.
    if (ours) {
        EXPECT_EQ(midiInGetNumDevs(), 1u);
    } else {
        ChildProcess next;
        ChildProcess::Options o;
        o.capture_stdout = true;
        ASSERT_TRUE(next.Start({YAV_EXIT_PROBE, "list"}, o));
        ASSERT_TRUE(next.Wait(10s));
        // The record went with its last entry, and its lock file with it.
        const char* runtime = std::getenv("XDG_RUNTIME_DIR");
        const std::string record =
            (runtime && *runtime ? std::string(runtime) : "/tmp/yav-" + std::to_string(getuid())) +
            "/yav-jack-" + server.Name() + ".connections";
        EXPECT_FALSE(std::filesystem::exists(record)) << record;
        EXPECT_FALSE(std::filesystem::exists(record + ".lock")) << record;
    }
    // A parting would show to other clients within a cycle or so.
    std::this_thread::sleep_for(500ms);
    EXPECT_TRUE(server.Connected("seq:out", "dump:input"));
    seq2.Stop();
    dump2.Stop();
}

INSTANTIATE_TEST_SUITE_P(Maker, Restart,
                         testing::Values(Maker{"AnEndedProgram", false, false},
                                         Maker{"ThisProgram", true, true},
                                         Maker{"ThisProgramBackOnlyOnTheNewRun", true, false}),
                         [](const auto& p) { return p.param.name; });

// The layer gives up its client with one line on standard error that names
// the server and why: the server went away (its notice), or stalls (a
// request of ours went unanswered).
struct GiveUp {
    const char* name;
    int signal;
    const char* why;
};

class GivingUp : public testing::TestWithParam<GiveUp> {};

TEST_P(GivingUp, IsToldInOneLineNamingTheServerAndWhy) {
    if (!TestsOwnServer()) GTEST_SKIP() << "kills or stops its server: needs a jackd of its own";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ChildProcess seq;
    ASSERT_TRUE(seq.Start({"jack_midiseq", "seq", "4800", "0", "60", "1200"}, {}));
    ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 1; }));
    HMIDIIN held = nullptr;
    ASSERT_TRUE(Eventually([&] { return midiInOpen(&held, 0, 0, 0, CALLBACK_NULL) == 0; }));

    testing::internal::CaptureStderr();
    server.Signal(GetParam().signal);
    if (GetParam().signal == SIGSTOP) {
        // A request the stopped server never answers: a port for a new handle.
        HMIDIIN second = nullptr;
        EXPECT_EQ(midiInOpen(&second, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NODRIVER);
    } else {
        ASSERT_TRUE(server.WaitExit(10s));
    }
    // Later calls, each of which would give the client up were it still held.
    ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 0; }));
    for (int i = 0; i < 3; ++i) midiInGetNumDevs();
    const std::string said = testing::internal::GetCapturedStderr();
    if (GetParam().signal == SIGSTOP) server.Signal(SIGCONT);
    seq.Stop();
    EXPECT_EQ(midiInClose(held), MMSYSERR_NOERROR);

    std::vector<std::string> lines;
    std::istringstream in(said);
    for (std::string line; std::getline(in, line);) {
        if (line.find("gave up") != std::string::npos) lines.push_back(line);
    }
    ASSERT_EQ(lines.size(), 1u) << said;
    EXPECT_NE(lines[0].find("the JACK server \"" + server.Name() + "\""), std::string::npos)
        << lines[0];
    EXPECT_NE(lines[0].find(GetParam().why), std::string::npos) << lines[0];
}

INSTANTIATE_TEST_SUITE_P(
    Server, GivingUp,
    testing::Values(GiveUp{"Killed", SIGKILL, ": the server shut the client down"},
                    GiveUp{"Stopped", SIGSTOP, ": a request went unanswered for 2 s"}),
    [](const auto& p) { return p.param.name; });

// PipeWire's JACK ignores JACK_DEFAULT_SERVER: no absent server can be named.
constexpr const char* kNeedsJackd =
    "names an absent server through JACK_DEFAULT_SERVER: needs jackd";

TEST(NoServer, NoDevicesAndEveryOpenFails) {
    if (!TestsOwnServer()) GTEST_SKIP() << kNeedsJackd;
    const std::string name = "yav-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);

    EXPECT_EQ(midiInGetNumDevs(), 0u);
    EXPECT_EQ(midiOutGetNumDevs(), 0u);
    MIDIINCAPSA caps{};
    EXPECT_EQ(midiInGetDevCapsA(0, &caps, sizeof caps), MMSYSERR_BADDEVICEID);
    HMIDIIN hin = nullptr;
    HMIDIOUT hout = nullptr;
    EXPECT_EQ(midiInOpen(&hin, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutOpen(&hout, 0, 0, 0, CALLBACK_NULL), MMSYSERR_BADDEVICEID);
    EXPECT_EQ(midiOutShortMsg(hout, 0x90), MMSYSERR_INVALHANDLE);

    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    StringArray list{"stale"};
    in.GetDeviceList(list, false);
    EXPECT_TRUE(list.empty());
    int32_t index = 7;
    EXPECT_EQ(out.FindDevice("anything", index), YAV_ERR_NOTFOUND);
    EXPECT_EQ(index, 7);
    EXPECT_EQ(in.Open(0), YAV_ERR_BADDEVICE);
    EXPECT_EQ(out.Open(0), YAV_ERR_BADDEVICE);

    // Asking never started a server.
    EXPECT_FALSE(JackServerAnswers(name));
    unsetenv("JACK_DEFAULT_SERVER");
}

TEST(NoServer, OneLineOnStandardErrorNamesTheServerTried) {
    if (!TestsOwnServer()) GTEST_SKIP() << kNeedsJackd;
    const std::string name = "yav-absent-" + std::to_string(getpid());
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    ChildProcess probe;
    ChildProcess::Options o;
    o.capture_stdout = true;
    // Lists both kinds and looks a name up: many calls, one line.
    const bool started = probe.Start({YAV_EXIT_PROBE, "any:in", "any:out"}, o);
    unsetenv("JACK_DEFAULT_SERVER");
    ASSERT_TRUE(started);
    ASSERT_TRUE(probe.Wait(10s));
    probe.ReadFor(100ms);
    const std::string expected =
        "cannot reach the JACK server \"" + name + "\" (JACK_DEFAULT_SERVER";
    const std::string& out = probe.Output();
    const size_t at = out.find(expected);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(expected, at + 1), std::string::npos) << out;
    // How to start it, and what it means for the lists.
    EXPECT_NE(out.find("jackd -n " + name, at), std::string::npos) << out;
    EXPECT_NE(out.find("; the MIDI device lists are empty\n", at), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

// A server's socket whose backlog stays full, as at a server that many
// programs open at once: a connect that does not wait is refused with EAGAIN.
// Whatever gets in and speaks (libjack's open) is counted and turned away.
class BusySocket {
public:
    explicit BusySocket(const std::string& server)
        : path_("/dev/shm/jack_" + server + "_" + std::to_string(getuid()) + "_0") {
        sockaddr_un a = Address();
        listener_ = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        unlink(path_.c_str());
        ok_ = listener_ >= 0 && bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
              listen(listener_, 0) == 0;
        if (!ok_) return;
        Fill();
        thread_ = std::thread([this] { Serve(); });
    }
    ~BusySocket() {
        stop_ = true;
        if (thread_.joinable()) thread_.join();
        for (int fd : fillers_) close(fd);
        if (listener_ >= 0) close(listener_);
        unlink(path_.c_str());
    }
    bool ok() const { return ok_; }
    int opens() const { return opens_.load(); }

private:
    static constexpr char kFiller = '\xff';

    sockaddr_un Address() const {
        sockaddr_un a{};
        a.sun_family = AF_UNIX;
        std::memcpy(a.sun_path, path_.c_str(), std::min(path_.size(), sizeof a.sun_path - 1));
        return a;
    }
    // Our own connections take whatever room the backlog has.
    void Fill() {
        sockaddr_un a = Address();
        for (;;) {
            const int fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
            if (fd < 0) return;
            if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
                close(fd);
                return;
            }
            (void)!write(fd, &kFiller, 1);
            fillers_.push_back(fd);
        }
    }
    void Serve() {
        while (!stop_) {
            pollfd p{listener_, POLLIN, 0};
            std::this_thread::sleep_for(20ms);
            if (poll(&p, 1, 0) != 1) continue;
            const int c = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
            if (c < 0) continue;
            // A filler has spoken already, a probe hangs up at once, an open
            // sends its request.
            pollfd q{c, POLLIN, 0};
            char first = 0;
            const bool open =
                poll(&q, 1, 1000) == 1 && recv(c, &first, 1, MSG_PEEK) == 1 && first != kFiller;
            close(c);
            if (open) {
                ++opens_;
            } else {
                // Room for a moment, for an open that waits to get in.
                std::this_thread::sleep_for(5ms);
            }
            Fill();
        }
    }

    std::string path_;
    int listener_ = -1;
    bool ok_ = false;
    std::vector<int> fillers_;
    std::atomic<bool> stop_{false};
    std::atomic<int> opens_{0};
    std::thread thread_;
};

TEST(BusyServer, AnOpenTurnedAwayWhileItsBacklogIsFullIsTriedAgain) {
    if (!TestsOwnServer()) GTEST_SKIP() << kNeedsJackd;
    const std::string name = "yav-busy-" + std::to_string(getpid());
    BusySocket busy(name);
    ASSERT_TRUE(busy.ok()) << std::strerror(errno);
    setenv("JACK_DEFAULT_SERVER", name.c_str(), 1);
    EXPECT_EQ(midiInGetNumDevs(), 0u);
    unsetenv("JACK_DEFAULT_SERVER");
    // A server that is there but busy is asked again, not given up at once.
    EXPECT_GE(busy.opens(), 2);
}

}  // namespace
