// SPDX-License-Identifier: MIT
// On a server with real-time scheduling the delivery thread runs real-time
// too, a step below JACK's process thread. (On an ordinary server it stays
// ordinary: see test_jack_input.)
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/thread.h>

#include <sched.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>
#include <vector>

#include "delivery_check.h"
#include "jack_env.h"
#include "jack_platform.h"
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

// Every real-time thread of this process at `priority` (the JACK clients'
// process threads) to `priority - by`, as a server that moves its clients'
// threads after reporting their priority does.
void LowerThreadsAt(int priority, int by) {
    for (const auto& task : std::filesystem::directory_iterator("/proc/self/task")) {
        const pid_t tid = std::atoi(task.path().filename().c_str());
        sched_param param{};
        if (sched_getscheduler(tid) != SCHED_FIFO || sched_getparam(tid, &param) != 0 ||
            param.sched_priority != priority)
            continue;
        param.sched_priority = priority - by;
        EXPECT_EQ(sched_setscheduler(tid, SCHED_FIFO, &param), 0) << tid;
    }
}

// How the thread that delivers a message from a source on the server runs,
// once it runs a step below the source's process thread (or as it ran last,
// after a few seconds). A server may raise its clients' threads a little
// after it reports their priority. With `lower_by`, the process threads are
// lowered by that much once the first message has come.
Scheduling DeliveryOn(JackServer& server, int& process_priority, int lower_by = 0) {
    Seen seen;
    PeerClient source;
    EXPECT_TRUE(source.Open("yav-rt-source", {"out"}, {}));
    process_priority = jack_client_real_time_priority(source.Client());
    EXPECT_TRUE(server.WaitForPort("yav-rt-source:out", 10s));
    HMIDIIN h = nullptr;
    // The source is the only device: a server of the test's own.
    EXPECT_EQ(midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(&Look),
                         reinterpret_cast<DWORD_PTR>(&seen), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    EXPECT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    auto deliver = [&] {
        seen.policy = -1;
        EXPECT_TRUE(source.Send(0, {0x90, 0x3C, 0x40}));
        EXPECT_TRUE(Eventually([&] { return seen.policy.load() != -1; }));
    };
    if (lower_by > 0 && process_priority <= lower_by + 1) process_priority = 0;  // nothing to lower
    if (lower_by > 0 && process_priority > 0) {
        deliver();
        LowerThreadsAt(process_priority, lower_by);
        process_priority -= lower_by;
    }
    const auto deadline = std::chrono::steady_clock::now() + 5s;
    do {
        deliver();
        if (lower_by == 0) process_priority = jack_client_real_time_priority(source.Client());
        if (seen.priority.load() == process_priority - 1) break;
        std::this_thread::sleep_for(50ms);
    } while (std::chrono::steady_clock::now() < deadline);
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
    // PipeWire's JACK may leave a client's data thread ordinary while it
    // reports a real-time priority (the peer's thread here may be raised):
    // the delivery thread follows the toolkit's own process thread.
    if (!TestsOwnServer() && (rt.policy != SCHED_FIFO || rt.priority != process - 1)) {
        GTEST_SKIP() << "delivery at policy " << rt.policy << " priority " << rt.priority
                     << ", the peer's process thread at " << process
                     << ", on a server the tests do not own";
    }
    EXPECT_EQ(rt.policy, SCHED_FIFO);
    EXPECT_EQ(rt.priority, process - 1);
}

// The delivery thread follows the toolkit's own process thread, not what the
// server said of it: PipeWire's JACK may raise a client's thread after
// reporting its priority, or leave it ordinary.
TEST(Realtime, DeliveryFollowsTheProcessThreadsOwnPriority) {
    JackServer server;
    JackServer::Options options;
    options.realtime_priority = 70;
    if (!server.Start(options)) GTEST_SKIP() << "no real-time jackd here:\n" << server.Log();
    if (!TestsOwnServer()) GTEST_SKIP() << "moves its JACK threads: on a server of its own only";
    int process = 0;
    const Scheduling rt = DeliveryOn(server, process, 10);
    if (process <= 1) GTEST_SKIP() << "the server gave its clients no real-time priority";
    EXPECT_EQ(rt.policy, SCHED_FIFO);
    EXPECT_EQ(rt.priority, process - 1);
}

struct Record {
    std::mutex mu;
    std::vector<DWORD_PTR> got;
};

void CALLBACK Keep(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR data, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* r = reinterpret_cast<Record*>(instance);
    std::lock_guard lock(r->mu);
    r->got.push_back(data);
}

// While input is dense the real-time delivery thread watches for it instead
// of waiting to be woken, and goes back to sleep once input thins out or
// stops. Nothing may be lost or reordered across either change: a steady
// flow, a pause, bursts that start and end the watch again and again, then
// messages far apart.
TEST(Realtime, InputWatchedForAndSleptThroughArrivesWholeAndInOrder) {
    JackServer server;
    JackServer::Options options;
    options.realtime_priority = 70;
    options.period = 64;
    if (!server.Start(options)) GTEST_SKIP() << "no real-time jackd here:\n" << server.Log();
    PeerClient source;
    ASSERT_TRUE(source.Open("yav-rt-flow", {"out"}, {}));
    if (jack_client_real_time_priority(source.Client()) <= 0) {
        GTEST_SKIP() << "the server gave its clients no real-time priority";
    }
    ASSERT_TRUE(server.WaitForPort("yav-rt-flow:out", 10s));
    // The toolkit finds this server once it has let go of any earlier one.
    ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 1; })) << midiInGetNumDevs();
    Record record;
    HMIDIIN h = nullptr;
    ASSERT_EQ(midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(&Keep),
                         reinterpret_cast<DWORD_PTR>(&record), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);

    std::vector<DWORD_PTR> sent;
    auto send = [&](int i) {
        const uint8_t lo = i & 0x7F, hi = (i >> 7) & 0x7F;
        ASSERT_TRUE(source.Send(0, {0xB0, lo, hi}));
        sent.push_back(0xB0u | DWORD_PTR(lo) << 8 | DWORD_PTR(hi) << 16);
    };
    int i = 0;
    for (; i < 3000; ++i) {  // about one message a cycle, and some cycles with none
        send(i);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 3000 : 700));
    }
    std::this_thread::sleep_for(800ms);
    for (const int end = i + 300; i < end; ++i) {  // bursts a cycle or two apart, 15 ms between
        send(i);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 5 == 0 ? 15000 : 1500));
    }
    for (const int end = i + 20; i < end; ++i) {
        send(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 600 : 20));
    }
    auto count = [&] {
        std::lock_guard lock(record.mu);
        return record.got.size();
    };
    // All of it comes, unless a late cycle dropped some (then the order is
    // checked below).
    const bool all_came = Eventually([&] { return count() == sent.size(); }, 5s);
    EXPECT_TRUE(all_came || source.Xruns() > 0) << count() << " of " << sent.size();
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(yav::jack::DroppedInput(h), 0u);
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    std::lock_guard lock(record.mu);
    EXPECT_TRUE(DeliveredInOrder(record.got, sent, source.Xruns()));
}

}  // namespace
