// SPDX-License-Identifier: MIT
// The server killed and started again under threads that open, join, send
// and close in loops: every call answers, nothing crashes or hangs, and once
// the server is back every call works again.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "child_process.h"
#include "counting_input.h"
#include "jack_env.h"
#include "yav/platform.h"

using namespace yav::test;

namespace {

// The instance value carries the address of one counter that the inputs of all the workers share.
// Callbacks for several handles may overlap, so it is atomic, and it must outlive every handle
// opened with it.
void CALLBACK CountData(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg == MIM_DATA) ++*reinterpret_cast<std::atomic<int>*>(instance);
}

// The codes a call may answer while its server comes and goes.
bool Expected(MMRESULT r) {
    // MMSYSERR_INVALHANDLE and MMSYSERR_INVALPARAM are left out on purpose: a handle that opened
    // must stay recognised until it is closed, even with its server dead.
    switch (r) {
        case MMSYSERR_NOERROR:
        case MMSYSERR_ERROR:
        case MMSYSERR_BADDEVICEID:
        case MMSYSERR_NODRIVER:
        case MIDIERR_NOTREADY:
        case MIDIERR_NODEVICE:
            return true;
        default:
            return false;
    }
}

// Peers are separate programs: a real program has one JACK client, and
// libjack does not survive closing a second one after its server died.
TEST(ServerChurn, EveryCallAnswersAndAllWorksOnceTheServerIsBack) {
    if (!TestsOwnServer())
        GTEST_SKIP() << "kills and restarts its server: needs a jackd of its own";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    ChildProcess seq, dump;
    auto start_peers = [&] {
        return seq.Start({"jack_midiseq", "seq", "4800", "0", "60", "1200"}, {}) &&
               dump.Start({"jack_midi_dump", "dump"}, {}) &&
               Eventually([] { return midiInGetNumDevs() == 1 && midiOutGetNumDevs() == 1; });
    };
    ASSERT_TRUE(start_peers());

    std::atomic<bool> done{false};
    std::atomic<int> data{0};
    std::atomic<long> calls{0};
    std::atomic<long> refused{0};
    std::mutex mu;
    std::vector<std::string> unexpected;
    auto note = [&](const char* call, MMRESULT r) {
        ++calls;
        if (r != MMSYSERR_NOERROR) ++refused;
        if (Expected(r)) return r;
        std::lock_guard lock(mu);
        unexpected.push_back(std::string(call) + " -> " + std::to_string(r));
        return r;
    };
    std::vector<std::thread> workers;
    for (int t = 0; t < 4; ++t) {
        workers.emplace_back([&] {
            while (!done) {
                HMIDIIN in = nullptr;
                HMIDIOUT out = nullptr;
                const bool in_open =
                    note("midiInOpen", midiInOpen(&in, 0, reinterpret_cast<DWORD_PTR>(&CountData),
                                                  reinterpret_cast<DWORD_PTR>(&data),
                                                  CALLBACK_FUNCTION)) == MMSYSERR_NOERROR;
                const bool out_open =
                    note("midiOutOpen", midiOutOpen(&out, 0, 0, 0, CALLBACK_NULL)) ==
                    MMSYSERR_NOERROR;
                if (in_open) note("midiInStart", midiInStart(in));
                if (in_open && out_open)
                    note("midiConnect", midiConnect(reinterpret_cast<HMIDI>(in), out, nullptr));
                for (int i = 0; out_open && i < 20; ++i)
                    note("midiOutShortMsg", midiOutShortMsg(out, 0x00403C90));
                if (in_open && out_open) {
                    note("midiDisconnect",
                         midiDisconnect(reinterpret_cast<HMIDI>(in), out, nullptr));
                }
                // Closing and stopping always release the handle.
                if (out_open && midiOutClose(out) != MMSYSERR_NOERROR)
                    note("midiOutClose", MMSYSERR_INVALHANDLE);
                if (in_open && midiInStop(in) != MMSYSERR_NOERROR)
                    note("midiInStop", MMSYSERR_INVALHANDLE);
                if (in_open && midiInClose(in) != MMSYSERR_NOERROR)
                    note("midiInClose", MMSYSERR_INVALHANDLE);
                MIDIOUTCAPSA caps;
                for (UINT i = 0, n = midiOutGetNumDevs(); i < n; ++i) {
                    note("midiOutGetDevCapsA", midiOutGetDevCapsA(i, &caps, sizeof caps));
                }
            }
        });
    }

    // Each step waits on what the threads did, not on the clock: busy on the
    // live server, refused once it is gone, and working again once it is
    // back. A call that hangs stops the count and fails the wait.
    auto advanced = [&](auto count, long by) {
        const long from = count();
        return Eventually([&] { return count() >= from + by; }, 60s);
    };
    auto all = [&] { return calls.load(); };
    auto refusals = [&] { return refused.load(); };
    auto successes = [&] { return calls.load() - refused.load(); };
    for (int round = 0; round < 3; ++round) {
        ASSERT_TRUE(advanced(all, 200)) << "round " << round;
        server.Signal(SIGKILL);
        ASSERT_TRUE(server.WaitExit(10s));
        seq.Stop();
        dump.Stop();
        ASSERT_TRUE(advanced(refusals, 50)) << "round " << round;
        ASSERT_TRUE(server.Restart()) << server.Log();
        ASSERT_TRUE(start_peers());
    }
    ASSERT_TRUE(advanced(successes, 200));
    done = true;
    for (auto& w : workers) w.join();
    EXPECT_TRUE(unexpected.empty())
        << unexpected.size()
        << " unexpected, first: " << (unexpected.empty() ? "" : unexpected.front());
    // The threads were busy through the losses, and saw them.
    EXPECT_GT(calls.load(), refused.load());
    EXPECT_GT(refused.load(), 0);

    // The server is back: everything works again.
    Counting in;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    EXPECT_TRUE(Eventually([&] { return in.count > 0; }));
    ASSERT_EQ(out.Open(0), YAV_OK);
    EXPECT_EQ(out.SendShortMessage(0xC0, 5, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(out.Connect(in.GetHandle()), YAV_OK);
    EXPECT_EQ(out.Disconnect(in.GetHandle()), YAV_OK);
    EXPECT_EQ(out.Close(), YAV_OK);
    EXPECT_EQ(in.Stop(), YAV_OK);
    EXPECT_EQ(in.Close(), YAV_OK);
    seq.Stop();
    dump.Stop();
}

// A jackd that ends cleanly deletes jack2's metadata database in its
// /dev/shm, under every other client there. A server ending outside this test
// (here: in the /dev/shm of the program that runs it) leaves this test's alone.
TEST(ServerChurn, AServerEndingOutsideTheTestLeavesItsServersDatabaseAlone) {
    if (!TestsOwnServer() || geteuid() != 0)
        GTEST_SKIP() << "a /dev/shm of the test's own needs root and a jackd of its own";
    JackServer server;
    ASSERT_TRUE(server.Start()) << server.Log();
    const std::string uid = std::to_string(getuid());
    const std::string db = "/dev/shm/jack_db-" + uid + "/__db.001";
    ASSERT_TRUE(std::filesystem::exists(db));

    const std::string outside = "/proc/" + std::to_string(getppid());
    const std::string name = "yav-outside-" + std::to_string(getpid());
    ChildProcess other;
    ASSERT_TRUE(other.Start({"nsenter", "--mount=" + outside + "/ns/mnt", "--", "jackd", "-n", name,
                             "-r", "-d", "dummy"},
                            {}));
    const std::string socket = outside + "/root/dev/shm/jack_" + name + "_" + uid + "_0";
    ASSERT_TRUE(
        Eventually([&] { return std::filesystem::exists(socket); }, std::chrono::seconds(30)));
    other.Signal(SIGTERM);
    ASSERT_TRUE(other.Wait(std::chrono::seconds(30)));
    ASSERT_TRUE(WIFEXITED(other.ExitStatus())) << other.ExitStatus();

    EXPECT_TRUE(std::filesystem::exists(db));
    EXPECT_TRUE(JackServerAnswers(server.Name()));
}

}  // namespace
