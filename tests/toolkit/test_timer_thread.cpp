// SPDX-License-Identifier: MIT
// The timer thread behind timeSetEvent and timeKillEvent, with real time.
// Waits are bounded only so that a fault fails instead of hanging.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "YAV_Timer.h"
#include "eventually.h"
#include "timer_thread.h"

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

template <class Pred>
bool WaitFor(Pred pred) {
    return yav::test::Eventually(pred, 20s, 1ms);
}

std::atomic<int> g_ticks{0};
// Adds to the global count and, when the user value is not 0, to the counter whose address it
// holds, so a test can watch its own event alone.
void CALLBACK CountTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    g_ticks++;
    if (user) reinterpret_cast<std::atomic<int>*>(user)->fetch_add(1);
}

// Time passing as the timer threads see it, however loaded the machine: a
// witness event of the shortest period ticks this many times. An event that
// should be silent and still ticked would have had as many chances.
void LetTicksPass(int ticks = 20) {
    std::atomic<int> witness{0};
    const UINT id =
        timeSetEvent(1, 0, &CountTick, reinterpret_cast<DWORD_PTR>(&witness), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return witness.load() >= ticks; }));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
}

// The result is the first deadline, one or more whole periods after the previous one, that is not
// before now. With a period of 10, a previous deadline of 0 and now at 35, the steps 10, 20 and 30
// are past and 40 is returned.
TEST(NextDeadline, StepsByWholePeriodsAndSkipsMissedTicks) {
    const Clock::time_point t0{};
    struct Case {
        int prev, now, expected;  // milliseconds
    };
    const Case cases[] = {
        {0, 3, 10},   // on time: previous deadline plus the period
        {0, 10, 10},  // exactly due
        {0, 12, 20},  // one late tick: next in phase
        {0, 35, 40},  // a stall: missed ticks skipped, the phase kept
        {40, 41, 50},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(yav::posix::NextDeadline(t0 + std::chrono::milliseconds(c.prev), 10ms,
                                           t0 + std::chrono::milliseconds(c.now)),
                  t0 + std::chrono::milliseconds(c.expected))
            << c.prev << " " << c.now;
    }
}

// A zero delay, a missing procedure and an unsupported flag each give id 0; killing an id that was
// never handed out is answered with an error.
TEST(TimerThread, RefusesWhatItCannotRun) {
    EXPECT_EQ(timeSetEvent(0, 0, &CountTick, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, nullptr, 0, TIME_PERIODIC), 0u);
    EXPECT_EQ(timeSetEvent(10, 0, &CountTick, 0, TIME_PERIODIC | 0x10), 0u);
    EXPECT_EQ(timeKillEvent(123456), MMSYSERR_INVALPARAM);
}

TEST(TimerThread, PeriodicEventTicksUntilKilledAndNeverAfter) {
    std::atomic<int> mine{0};
    const UINT id =
        timeSetEvent(1, 0, &CountTick, reinterpret_cast<DWORD_PTR>(&mine), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return mine.load() >= 5; }));
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_NOERROR);
    const int atKill = mine.load();
    ASSERT_NO_FATAL_FAILURE(LetTicksPass());
    EXPECT_EQ(mine.load(), atKill);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
}

TEST(TimerThread, OneShotTicksOnce) {
    std::atomic<int> mine{0};
    const UINT id =
        timeSetEvent(1, 0, &CountTick, reinterpret_cast<DWORD_PTR>(&mine), TIME_ONESHOT);
    ASSERT_TRUE(WaitFor([&] { return mine.load() == 1; }));
    ASSERT_NO_FATAL_FAILURE(LetTicksPass());
    EXPECT_EQ(mine.load(), 1);
    timeKillEvent(id);
}

struct Slow {
    std::atomic<bool> inside{false};
    std::atomic<bool> killing{false};
    std::atomic<bool> finished{false};
};
// Holds its tick until the kill is under way, and a little beyond, so that
// the kill comes while the tick runs however the threads are scheduled.
void CALLBACK SlowTick(UINT, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<Slow*>(user);
    s->inside = true;
    WaitFor([&] { return s->killing.load(); });
    std::this_thread::sleep_for(20ms);
    s->finished = true;
}

TEST(TimerThread, KillWaitsForARunningTick) {
    Slow s;
    const UINT id = timeSetEvent(1, 0, &SlowTick, reinterpret_cast<DWORD_PTR>(&s), TIME_PERIODIC);
    ASSERT_TRUE(WaitFor([&] { return s.inside.load(); }));
    s.killing = true;
    timeKillEvent(id);
    // What the tick reads may be freed now: it has finished.
    EXPECT_TRUE(s.finished.load());
}

struct SelfKill {
    std::atomic<UINT> id{0};
    std::atomic<int> ticks{0};
};
// Kills the event from inside its own tick. Here the kill must not wait for the running tick,
// because that tick is the caller and would wait for itself forever.
void CALLBACK KillMyself(UINT id, UINT, DWORD_PTR user, DWORD_PTR, DWORD_PTR) {
    auto* s = reinterpret_cast<SelfKill*>(user);
    s->ticks++;
    timeKillEvent(id);
}

TEST(TimerThread, AProcedureMayKillItsOwnEvent) {
    auto* s = new SelfKill;
    const UINT id = timeSetEvent(1, 0, &KillMyself, reinterpret_cast<DWORD_PTR>(s), TIME_PERIODIC);
    ASSERT_NE(id, 0u);
    ASSERT_TRUE(WaitFor([&] { return s->ticks.load() >= 1; }));
    ASSERT_NO_FATAL_FAILURE(LetTicksPass());
    EXPECT_EQ(s->ticks.load(), 1);
    EXPECT_EQ(timeKillEvent(id), MMSYSERR_INVALPARAM);
    delete s;
}

std::atomic<int> g_objectTicks{0};
void ObjectTick(int32_t) { g_objectTicks++; }

TEST(TimerThread, TimerObjectDestroyedWhileTicking) {
    for (int round = 0; round < 20; ++round) {
        auto* t = new TYAV_Timer;
        t->SetCallback(&ObjectTick);
        // One millisecond, with the resolution halved down to 0, so the object is ticking rapidly
        // when it is deleted.
        t->SetPeriod(1, -1);
        ASSERT_NE(t->Start(), 0u);
        // The count is shared by all rounds, so each one waits for it to rise above this value,
        // not above 0.
        const int before = g_objectTicks.load();
        ASSERT_TRUE(WaitFor([&] { return g_objectTicks.load() > before; }));
        delete t;  // the tick reads the object; after this nothing may
    }
}

}  // namespace
