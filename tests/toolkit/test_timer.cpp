// SPDX-License-Identifier: MIT
// The periodic timer against the simulated platform's hand-ticked events.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <vector>

#include "YAV_Timer.h"
#include "sim.h"

namespace sim = yav::sim;
using Lines = std::vector<std::string>;

namespace {

// Values in the order of the ticks. It is global because the timer's procedure is a plain function
// that gets nothing but the user value.
std::vector<int32_t> g_seen;
void Record(int32_t v) { g_seen.push_back(v); }
// Doubles the value, so the recorded list shows which of the two procedures ran.
void RecordTwice(int32_t v) { g_seen.push_back(2 * v); }

// Clears both the simulated platform and the recorded values, since g_seen would otherwise carry
// over between tests.
class Timer : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        g_seen.clear();
    }
    void TearDown() override { sim::Reset(); }
};

TEST_F(Timer, NewTimerHoldsTheDefaultsAndDoesNotStartWithoutAProcedure) {
    TYAV_Timer t;
    EXPECT_EQ(t.Delay, 1000u);
    EXPECT_EQ(t.Resolution, 500u);
    EXPECT_EQ(t.Callback.load(), nullptr);
    EXPECT_EQ(t.UserValue.load(), 0);
    EXPECT_EQ(t.TimerID, 0u);
    // Without a procedure Start returns 0, the value that also stands for no event, and does not
    // ask the platform.
    EXPECT_EQ(t.Start(), 0u);
    EXPECT_EQ(t.TimerID, 0u);
    EXPECT_TRUE(sim::Log().empty());
}

// A resolution of -1 means half the delay, rounded down: 7 gives 3 and 1 gives 0. The largest
// delay gives 0x7FFFFFFF, so the halving is unsigned. Other resolutions, 0 included, are stored as
// given.
TEST_F(Timer, SetPeriodHalvesTheDelayOnlyForMinusOne) {
    struct Case {
        uint32_t delay;
        int32_t resolution;
        uint32_t expected;
    };
    const Case cases[] = {{500, -1, 250}, {7, -1, 3},  {1, -1, 0},
                          {100, 10, 10},  {100, 0, 0}, {0xFFFFFFFF, -1, 0x7FFFFFFF}};
    TYAV_Timer t;
    for (const Case& c : cases) {
        t.SetPeriod(c.delay, c.resolution);
        EXPECT_EQ(t.Delay, c.delay);
        EXPECT_EQ(t.Resolution, c.expected) << c.delay << " " << c.resolution;
    }
}

TEST_F(Timer, EveryTickCallsTheProcedureWithTheCurrentUserValue) {
    TYAV_Timer t;
    t.SetCallback(&Record);
    t.SetUserValue(42);
    t.SetPeriod(500, -1);
    const UINT id = t.Start();
    ASSERT_NE(id, 0u);
    EXPECT_EQ(t.TimerID, id);
    EXPECT_EQ(sim::Log(), (Lines{"timeSetEvent(500, 250, periodic) -> 1"}));
    sim::TickTimers();
    sim::TickTimers();
    // Both values are read anew at every tick.
    t.SetUserValue(7);
    t.SetCallback(&RecordTwice);
    sim::TickTimers();
    // Two ticks with 42, then one with the value 7 through the doubling procedure, which records
    // 14.
    EXPECT_EQ(g_seen, (std::vector<int32_t>{42, 42, 14}));
}

TEST_F(Timer, ATickAfterTheProcedureWasClearedCallsNothing) {
    TYAV_Timer t;
    t.SetCallback(&Record);
    ASSERT_NE(t.Start(), 0u);
    // The event itself is still running, so the tick has to test the procedure for null before
    // calling it.
    t.SetCallback(nullptr);
    sim::TickTimers();
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Timer, SetPeriodWhileRunningWaitsForTheNextStart) {
    TYAV_Timer t;
    t.SetCallback(&Record);
    const UINT first = t.Start();
    t.SetPeriod(20, 5);
    // The platform was given the default delay of 1000 at Start; SetPeriod changes only the fields
    // of the object until the next Start.
    EXPECT_EQ(sim::Timer(first).delay, 1000u);
    t.Stop();
    const UINT second = t.Start();
    EXPECT_EQ(sim::Timer(second).delay, 20u);
    EXPECT_EQ(sim::Timer(second).resolution, 5u);
}

TEST_F(Timer, StopKillsTheEventOnce) {
    TYAV_Timer t;
    t.Stop();
    EXPECT_TRUE(sim::Log().empty());
    t.SetCallback(&Record);
    const UINT id = t.Start();
    t.Stop();
    // The first Stop set TimerID back to 0, so this one finds nothing to kill and the log holds a
    // single kill.
    t.Stop();
    EXPECT_EQ(t.TimerID, 0u);
    EXPECT_EQ(sim::LogOf("timeKillEvent"),
              (Lines{"timeKillEvent(" + std::to_string(id) + ") -> 0"}));
    sim::TickTimers();
    EXPECT_TRUE(g_seen.empty());
}

TEST_F(Timer, RefusedEventLeavesNothingToKill) {
    {
        TYAV_Timer t;
        t.SetCallback(&Record);
        // Zero is how timeSetEvent reports failure. It lands in TimerID, where it reads as no
        // event, so neither Stop nor the destructor kills anything.
        sim::FailNext(sim::Call::timeSetEvent, 0);
        EXPECT_EQ(t.Start(), 0u);
        EXPECT_EQ(t.TimerID, 0u);
        t.Stop();
    }
    EXPECT_TRUE(sim::LogOf("timeKillEvent").empty());
}

TEST_F(Timer, DestructorKillsARunningEventOnly) {
    { TYAV_Timer stopped; }
    EXPECT_TRUE(sim::Log().empty());
    {
        TYAV_Timer t;
        t.SetCallback(&Record);
        t.Start();
    }
    EXPECT_EQ(sim::LogOf("timeKillEvent"), (Lines{"timeKillEvent(1) -> 0"}));
    EXPECT_TRUE(sim::LiveTimers().empty());
}

// The earlier event must be gone after the second Start, because the object remembers one id and
// could no longer stop the first.
TEST_F(Timer, StartOnARunningTimerReplacesItsEvent) {
    TYAV_Timer t;
    t.SetCallback(&Record);
    const UINT first = t.Start();
    const UINT second = t.Start();
    EXPECT_NE(first, second);
    EXPECT_EQ(sim::LiveTimers(), (std::vector<UINT>{second}));
}

}  // namespace
