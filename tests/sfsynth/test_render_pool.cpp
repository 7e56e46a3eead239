// SPDX-License-Identifier: MIT
// The render workers' hand-out of a cycle's jobs: every job exactly once a
// cycle, on one thread, seeing what the caller wrote before the cycle, and
// seen by the caller once the cycle is over; jobs really run side by side;
// the workers start again after a stop. Run under ThreadSanitizer too.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <thread>
#include <vector>

#include "render_pool.h"

using yav::sfsynth::RenderPool;
using namespace std::chrono_literals;

namespace {

struct Cycles {
    int Stamp = 0;  // written by the caller before each cycle
    std::vector<int> Seen;
    std::vector<int> Runs;
    static void Job(void* self, size_t index) {
        auto* c = static_cast<Cycles*>(self);
        // Uneven jobs, so that they finish in every order.
        if ((index + static_cast<size_t>(c->Stamp)) % 5 == 0) std::this_thread::yield();
        volatile int spin = 0;
        for (size_t i = 0; i < (index * 37 + static_cast<size_t>(c->Stamp) * 11) % 2000; ++i)
            spin = spin + 1;
        c->Seen[index] = c->Stamp;
        ++c->Runs[index];
    }
};

}  // namespace

TEST(RenderPool, EveryJobRunsOnceACycleAndItsResultsAreSeenWhenTheCycleEnds) {
    // Threads a cycle: 0 for all of them; a cycle with fewer every so often.
    struct Case {
        size_t Workers, Jobs, Threads;
    } const cases[] = {{0, 1, 0}, {0, 4, 0},   {1, 2, 0},   {3, 4, 0}, {3, 16, 0},
                       {6, 3, 0}, {15, 16, 0}, {15, 16, 8}, {7, 16, 1}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.Workers << " workers, " << c.Jobs << " jobs, "
                                        << c.Threads << " threads");
        Cycles cycles;
        cycles.Seen.assign(c.Jobs, -1);
        cycles.Runs.assign(c.Jobs, 0);
        RenderPool pool;
        pool.Start(c.Workers, c.Jobs, &Cycles::Job, &cycles);
        EXPECT_EQ(pool.Workers(), c.Workers);
        constexpr int kCycles = 3000;
        int wrong = 0;
        for (int cycle = 0; cycle < kCycles; ++cycle) {
            cycles.Stamp = cycle;
            if (c.Threads == 0)
                pool.Run(cycle % 7 == 3 ? 1 + static_cast<size_t>(cycle) % (c.Workers + 1)
                                        : SIZE_MAX);
            else
                pool.Run(c.Threads);
            for (size_t i = 0; i < c.Jobs; ++i)
                wrong += cycles.Seen[i] != cycle || cycles.Runs[i] != cycle + 1;
            // Now and then the workers fall asleep between cycles.
            if (cycle % 500 == 0) std::this_thread::sleep_for(2ms);
        }
        EXPECT_EQ(wrong, 0);
        pool.Stop();
        EXPECT_EQ(pool.Workers(), 0u);
    }
}

// Two jobs that each wait for the other to have begun: done only if a worker
// runs one while the caller runs the other. Again after a stop and a start.
TEST(RenderPool, JobsRunSideBySideAndTheWorkersStartAgainAfterAStop) {
    struct Meeting {
        std::atomic<int> Begun{0};
        std::atomic<int> Met{0};
        static void Job(void* self, size_t) {
            auto* m = static_cast<Meeting*>(self);
            m->Begun.fetch_add(1);
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (m->Begun.load() < 2 && std::chrono::steady_clock::now() < deadline)
                std::this_thread::yield();
            if (m->Begun.load() >= 2) m->Met.fetch_add(1);
        }
    } meeting;
    RenderPool pool;
    for (int start = 0; start < 2; ++start) {
        SCOPED_TRACE(start);
        pool.Start(1, 2, &Meeting::Job, &meeting);
        for (int cycle = 0; cycle < 3; ++cycle) {
            meeting.Begun.store(0);
            meeting.Met.store(0);
            pool.Run();
            EXPECT_EQ(meeting.Met.load(), 2);
        }
        pool.Stop();
    }
}
