// SPDX-License-Identifier: MIT
// A server that goes away while ports are open: every call answers an error
// (or, for stop and close, releases what there was), nothing crashes, and a
// new server is found again.
#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>
#include <atomic>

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

TEST_P(ServerLoss, LeavesEveryCallAnsweringErrors) {
    if (!TestsOwnServer()) GTEST_SKIP() << "kills its server: needs a jackd of its own";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ChildProcess seq, dump;
    ASSERT_TRUE(StartPeers(server, seq, dump));
    // The toolkit's client sees the peers' ports on its own, a little after
    // the observer does.
    ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 1 && midiOutGetNumDevs() == 1; }));

    Counting in;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out.Open(0), YAV_OK);
    ASSERT_EQ(out.Connect(in.GetHandle()), YAV_OK);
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
    ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 1 && midiOutGetNumDevs() == 1; }));
    const int before = in.count;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    EXPECT_TRUE(Eventually([&] { return in.count > before; }));
    ASSERT_EQ(out.Open(0), YAV_OK);
    EXPECT_EQ(out.Connect(in.GetHandle()), YAV_OK);
    // The server shows a new connection to other clients from its next cycle.
    EXPECT_TRUE(Eventually([&] { return again.Connected("seq:out", "dump:input"); }));
}

INSTANTIATE_TEST_SUITE_P(Signals, ServerLoss, testing::Values(SIGTERM, SIGKILL), [](const auto& p) {
    return p.param == SIGTERM ? "Terminated" : "Killed";
});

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
    const std::string expected = "cannot reach the JACK server \"" + name +
                                 "\" (JACK_DEFAULT_SERVER); the MIDI device lists are empty\n";
    const std::string& out = probe.Output();
    const size_t at = out.find(expected);
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_EQ(out.find(expected, at + 1), std::string::npos) << out;
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
}

}  // namespace
