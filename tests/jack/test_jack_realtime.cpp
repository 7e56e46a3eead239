// SPDX-License-Identifier: MIT
// On a server with real-time scheduling the delivery thread runs real-time
// too, a step below JACK's process thread. (On an ordinary server it stays
// ordinary: see test_jack_input.)
#include <gtest/gtest.h>
#include <jack/jack.h>
#include <jack/thread.h>

#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "delivery.h"
#include "delivery_check.h"
#include "jack_env.h"
#include "jack_library.h"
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

// libjack's scheduling calls, counted while the counting table is in use.
std::atomic<int> scheduling_calls{0};
const yav::jack::JackFunctions* real_functions = nullptr;
int CountedAcquire(jack_native_thread_t thread, int priority) {
    ++scheduling_calls;
    return real_functions->acquire_real_time_scheduling(thread, priority);
}
int CountedDrop(jack_native_thread_t thread) {
    ++scheduling_calls;
    return real_functions->drop_real_time_scheduling(thread);
}

// PipeWire's JACK frees what its scheduling calls use as its last client
// closes, so a delivery thread that followed its process thread's priority
// then crashed the program as it ended. Once unscheduled (before the close)
// it calls none; this thread, real-time, stands in for the process thread.
TEST(Realtime, AnUnscheduledDeliveryThreadCallsNoSchedulingOfLibjack) {
    JackServer server;
    JackServer::Options options;
    options.realtime_priority = 70;
    if (!server.Start(options)) GTEST_SKIP() << "no real-time jackd here:\n" << server.Log();
    PeerClient client;
    ASSERT_TRUE(client.Open("yav-rt-follow", {}, {}));
    if (!jack_is_realtime(client.Client())) GTEST_SKIP() << "the server runs no client real-time";
    sched_param param{};
    param.sched_priority = 30;
    if (pthread_setschedparam(pthread_self(), SCHED_FIFO, &param) != 0)
        GTEST_SKIP() << "no permission for real-time scheduling";
    yav::jack::Libjack().get_time();  // loads the library: the table is then its own
    real_functions = yav::jack::library::current.load();
    yav::jack::JackFunctions counting = *real_functions;
    counting.acquire_real_time_scheduling = &CountedAcquire;
    counting.drop_real_time_scheduling = &CountedDrop;
    yav::jack::Delivery delivery;
    delivery.Start();
    delivery.Schedule(client.Client());
    yav::jack::library::current.store(&counting);
    // Scheduled, it follows a priority read at the start of a cycle...
    delivery.CycleBegins(1000000, -1);
    EXPECT_TRUE(Eventually([] { return scheduling_calls.load() == 1; }));
    // ...unscheduled, it does not, however long it is given.
    delivery.Unschedule();
    param.sched_priority = 40;
    // No early return from here: the thread must stop and the table go back.
    EXPECT_EQ(pthread_setschedparam(pthread_self(), SCHED_FIFO, &param), 0);
    delivery.CycleBegins(2000000, -1);
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(scheduling_calls.load(), 1);
    delivery.Stop();
    yav::jack::library::current.store(real_functions);
    param.sched_priority = 0;
    pthread_setschedparam(pthread_self(), SCHED_OTHER, &param);
}

struct Record {
    std::mutex mu;
    std::vector<DWORD_PTR> got;
    std::atomic<pid_t> thread{0};  // the delivery thread's id, once it has called back
};

void CALLBACK Keep(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR data, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* r = reinterpret_cast<Record*>(instance);
    if (r->thread.load(std::memory_order_relaxed) == 0) r->thread = gettid();
    std::lock_guard lock(r->mu);
    r->got.push_back(data);
}

// An input of the toolkit's on a real-time server of its own at 64 frames a
// cycle, fed by a source of the test's.
class Flow : public testing::Test {
protected:
    static constexpr unsigned kPeriod = 64;

    void SetUp() override {
        JackServer::Options options;
        options.realtime_priority = 70;
        options.period = kPeriod;
        if (!server_.Start(options)) GTEST_SKIP() << "no real-time jackd here:\n" << server_.Log();
        ASSERT_TRUE(source_.Open("yav-rt-flow", {"out"}, {}));
        if (jack_client_real_time_priority(source_.Client()) <= 0) {
            GTEST_SKIP() << "the server gave its clients no real-time priority";
        }
        ASSERT_TRUE(server_.WaitForPort("yav-rt-flow:out", 10s));
        // A plain JACK client on the same source: what the server carried to a
        // sink, against which to judge a loss. PipeWire's JACK was seen to drop
        // an event now and then with no xrun told, at that client's sink and
        // ours alike, before any of our code saw it.
        ASSERT_TRUE(plain_.Open("yav-rt-plain", {}, {"in"}));
        ASSERT_TRUE(
            Eventually([&] { return server_.Connect("yav-rt-flow:out", "yav-rt-plain:in"); }));
        // Joined as the sink's own client sees it, before anything is sent.
        jack_port_t* sink = jack_port_by_name(plain_.Client(), "yav-rt-plain:in");
        ASSERT_NE(sink, nullptr);
        ASSERT_TRUE(Eventually([&] { return jack_port_connected(sink) > 0; }));
        // The toolkit finds this server once it has let go of any earlier one.
        ASSERT_TRUE(Eventually([] { return midiInGetNumDevs() == 1; })) << midiInGetNumDevs();
        ASSERT_EQ(midiInOpen(&h_, 0, reinterpret_cast<DWORD_PTR>(&Keep),
                             reinterpret_cast<DWORD_PTR>(&record_), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(midiInStart(h_), MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (h_) {
            EXPECT_EQ(midiInClose(h_), MMSYSERR_NOERROR);
        }
    }

    // Sends a controller message that carries its number i.
    void Send(int i) {
        const uint8_t lo = i & 0x7F, hi = (i >> 7) & 0x7F;
        ASSERT_TRUE(source_.Send(0, {0xB0, lo, hi}));
        sent_.push_back(0xB0u | DWORD_PTR(lo) << 8 | DWORD_PTR(hi) << 16);
    }
    size_t Received() {
        std::lock_guard lock(record_.mu);
        return record_.got.size();
    }
    // Waits for all that was sent since the last call, then checks that it
    // came whole and in order (only in order after an xrun) and that none
    // was dropped.
    testing::AssertionResult AllArrived() {
        const bool came = Eventually([&] { return Received() >= sent_.size(); }, 10s);
        std::this_thread::sleep_for(50ms);  // and nothing more
        const int xruns = source_.Xruns() - xruns_;
        xruns_ = source_.Xruns();
        std::vector<DWORD_PTR> got;
        {
            std::lock_guard lock(record_.mu);
            got.swap(record_.got);
        }
        std::vector<DWORD_PTR> sent;
        sent.swap(sent_);
        // Judged against what the server carried: an event that neither our
        // input nor a plain client's sink on the same source received was
        // lost before either of them saw it (the source's cycle run late, or
        // PipeWire's JACK, seen to drop one now and then with no xrun told).
        // One that the plain sink received and ours did not is ours to answer for.
        std::set<DWORD_PTR> carried(got.begin(), got.end());
        for (const PeerEvent& e : plain_.Receive(0, sent.size(), 1s)) {
            if (e.size == 3)
                carried.insert(e.bytes[0] | DWORD_PTR(e.bytes[1]) << 8 |
                               DWORD_PTR(e.bytes[2]) << 16);
        }
        if (const size_t before = sent.size();
            std::erase_if(sent, [&](DWORD_PTR m) { return carried.count(m) == 0; }) > 0) {
            std::fprintf(stderr, "the server carried %zu of %zu to either sink\n", sent.size(),
                         before);
        }
        if (const uint64_t dropped = yav::jack::DroppedInput(h_); dropped != 0) {
            return testing::AssertionFailure() << dropped << " dropped";
        }
        // PipeWire's JACK was seen to lose an event now and then at one
        // client's sink and not at another's on the same source, with no xrun
        // told to either: there only the order is checked. jackd tells every
        // late cycle.
        const int late = TestsOwnServer() ? xruns : static_cast<int>(sent.size()) + 1;
        testing::AssertionResult result = DeliveredInOrder(got, sent, late);
        if (!came) result << " (waited 10 s for the rest)";
        if (!result) {
            // Which went missing, and next to what: a cycle's worth, or one here and there.
            std::set<DWORD_PTR> arrived(got.begin(), got.end());
            int shown = 0;
            for (size_t k = 0; k < sent.size() && shown < 12; ++k) {
                if (arrived.count(sent[k])) continue;
                result << (shown++ ? ", " : "; missing: sent #") << k;
            }
        }
        return result;
    }
    // Cycles the server has run so far.
    uint64_t Cycles() const { return jack_frame_time(source_.Client()) / kPeriod; }

    JackServer server_;
    PeerClient source_;
    PeerClient plain_;
    Record record_;
    HMIDIIN h_ = nullptr;
    std::vector<DWORD_PTR> sent_;
    int xruns_ = 0;
};

// The delivery thread sleeps until input comes, at every rate. Nothing may be
// lost or reordered whatever the rate: a steady flow, a pause, bursts a cycle
// or two apart with longer gaps, then messages far apart.
TEST_F(Flow, InputAtDenseAndSparseRatesArrivesWholeAndInOrder) {
    int i = 0;
    for (; i < 3000; ++i) {  // about one message a cycle, and some cycles with none
        Send(i);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 7 == 0 ? 3000 : 700));
    }
    std::this_thread::sleep_for(800ms);
    for (const int end = i + 300; i < end; ++i) {  // bursts a cycle or two apart, 15 ms between
        Send(i);
        std::this_thread::sleep_for(std::chrono::microseconds(i % 5 == 0 ? 15000 : 1500));
    }
    for (const int end = i + 20; i < end; ++i) {
        Send(i);
        std::this_thread::sleep_for(std::chrono::milliseconds(i % 3 == 0 ? 600 : 20));
    }
    EXPECT_TRUE(AllArrived());
}

// The hand-off from the process thread: bursts, each in one cycle, with
// gaps long enough for the delivery thread to finish and go back to sleep,
// or just about to, when the next comes. A wake lost on the way leaves
// messages behind until the next burst, or for good after the last.
TEST_F(Flow, BurstsWithTheThreadAsleepBetweenThemArriveWholeAndInOrder) {
    struct Case {
        const char* what;
        int bursts;
        int length;                     // messages sent at once: one cycle's
        std::chrono::microseconds gap;  // between bursts; a cycle is 1.33 ms
    };
    const Case cases[] = {
        {"single messages, two cycles apart", 600, 1, 2700us},
        {"single messages, just over a cycle apart", 1000, 1, 1400us},
        {"three at once, a cycle apart", 500, 3, 1300us},
        {"fifty at once, three cycles apart", 40, 50, 4000us},
        {"one to four at once, a gap of a third of a cycle to four cycles", 800, 0, 0us},
    };
    int n = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        for (int b = 0; b < c.bursts; ++b) {
            const int length = c.length > 0 ? c.length : 1 + b % 4;
            for (int k = 0; k < length; ++k) Send(n++ & 0x3FFF);
            const auto gap =
                c.gap.count() > 0 ? c.gap : std::chrono::microseconds(450 * (1 + b % 11));
            std::this_thread::sleep_for(gap);
        }
        // The last burst too: nothing after it would bring up what it left.
        EXPECT_TRUE(AllArrived());
    }
}

// How often a thread of this process has gone to sleep, and how long it has
// run (nanoseconds; -1 where the kernel does not say).
struct ThreadTally {
    long long switches = 0;
    long long run_ns = -1;
};

ThreadTally TallyOf(pid_t tid) {
    ThreadTally t;
    const std::string dir = "/proc/self/task/" + std::to_string(tid) + "/";
    std::ifstream status(dir + "status");
    for (std::string line; std::getline(status, line);) {
        // Voluntary only: the times it went to sleep. Being preempted while
        // it runs (by other programs' real-time threads on a busy machine)
        // is no wake of ours.
        if (line.rfind("voluntary_ctxt_switches:", 0) == 0) {
            t.switches += std::atoll(line.c_str() + line.find(':') + 1);
        }
    }
    std::ifstream schedstat(dir + "schedstat");
    if (!(schedstat >> t.run_ns)) t.run_ns = -1;
    return t;
}

// The delivery thread sleeps while no input comes, and between messages a
// few cycles apart it wakes once for each: it neither spins nor wakes by a
// timer before cycles. A loaded machine only delays its wakes; it never adds
// any.
TEST_F(Flow, DeliveryThreadSleepsUntilInputComes) {
    struct Case {
        const char* what;
        int messages;
        std::chrono::microseconds gap;
    };
    const Case cases[] = {
        {"no input", 0, 0us},
        {"a message every two and a half cycles", 200, 3300us},
    };
    Send(0);
    ASSERT_TRUE(AllArrived());
    const pid_t tid = record_.thread.load();
    ASSERT_NE(tid, 0);
    int n = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        const ThreadTally before = TallyOf(tid);
        const uint64_t followed = yav::jack::DeliveryFollowWakes();
        const uint64_t from = Cycles();
        for (int i = 0; i < c.messages; ++i) {
            Send(n++);
            std::this_thread::sleep_for(c.gap);
        }
        // At least 300 cycles in all, however slowly the machine runs them.
        const uint64_t until = std::max<uint64_t>(Cycles() + 10, from + 300);
        ASSERT_TRUE(Eventually([&] { return Cycles() >= until; }, 30s));
        ASSERT_TRUE(AllArrived());
        const ThreadTally after = TallyOf(tid);
        // Woken to follow the process thread: as often as the scheduler
        // moves that thread, which a busy machine does often.
        const long long follows =
            static_cast<long long>(yav::jack::DeliveryFollowWakes() - followed);
        const uint64_t cycles = Cycles() - from;
        // A wake for each message, two for each follow (its wake, and the
        // move to the new processor, where the thread waits for the kernel
        // to carry it over), and a few more that a busy machine's
        // preemptions of a running thread add.
        const long long wakes = after.switches - before.switches;
        EXPECT_LE(wakes, c.messages + 2 * follows + static_cast<long long>(cycles / 10))
            << "over " << cycles << " cycles, " << follows << " to follow";
        // Sleeping, it never runs: at most a tenth of the time, all the
        // callbacks included, where a spinning thread would run nearly all of it.
        if (before.run_ns >= 0 && after.run_ns >= 0) {
            const long long window_ns =
                static_cast<long long>(cycles) * kPeriod * 1000000000LL / 48000;
            EXPECT_LT(after.run_ns - before.run_ns, window_ns / 10)
                << "over " << cycles << " cycles";
        }
    }
}

}  // namespace
