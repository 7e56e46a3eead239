// On a server with real-time scheduling the delivery thread runs real-time
// too, a step below JACK's process thread. (On an ordinary server it stays
// ordinary: see test_jack_input.)
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/thread.h>

#include <atomic>

#include "jack_env.h"
#include "peer_client.h"
#include "yav/platform.h"

using namespace yav::test;

namespace {

struct Seen {
    std::atomic<int> policy{-1};
    std::atomic<int> priority{-1};
};

void CALLBACK Look(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* seen = reinterpret_cast<Seen*>(instance);
    int priority = 0;
    const int policy = PolicyOfThisThread(&priority);
    seen->priority = priority;
    seen->policy = policy;
}

struct Scheduling {
    int policy = -1;
    int priority = -1;
};

// How the thread that delivers a message from a source on the server runs.
Scheduling DeliveryOn(JackServer& server, int& process_priority) {
    Seen seen;
    PeerClient source;
    EXPECT_TRUE(source.Open("yav-rt-source", {"out"}, {}));
    process_priority = jack_client_real_time_priority(source.Client());
    EXPECT_TRUE(server.WaitForPort("yav-rt-source:out", 10s));
    HMIDIIN h = nullptr;
    // The source is the only device: a server of the test's own.
    EXPECT_EQ(midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(&Look), reinterpret_cast<DWORD_PTR>(&seen),
                         CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    EXPECT_TRUE(source.Send(0, {0x90, 0x3C, 0x40}));
    EXPECT_TRUE(Eventually([&] { return seen.policy.load() != -1; }));
    midiInStop(h);
    midiInClose(h);
    return {seen.policy.load(), seen.priority.load()};
}

TEST(Realtime, DeliveryRunsJustBelowTheProcessThread) {
    JackServer server;
    JackServer::Options options;
    options.realtime_priority = 70;
    if (!server.Start(options)) GTEST_SKIP() << "no real-time jackd here:\n" << server.Log();
    int process = 0;
    const Scheduling rt = DeliveryOn(server, process);
    if (process <= 0) GTEST_SKIP() << "the server gave its clients no real-time priority";
    EXPECT_EQ(rt.policy, SCHED_FIFO);
    EXPECT_EQ(rt.priority, process - 1);
}

}  // namespace
