// SPDX-License-Identifier: MIT
// Threads that share out a cycle's jobs (one per device) with the thread
// that runs the cycle, so that the cycle lasts as long as its busiest job
// and not as long as all of them one after another.
//
// Run, on the cycle's thread, hands the jobs out and waits for them within
// the cycle: each thread, the caller too, takes its own jobs first (job j
// is thread j mod threads' own, so that a job's data stays in one
// processor's cache from cycle to cycle), then any job not yet taken, and
// the caller returns once every job is done. The
// workers sleep on a futex between cycles (no spinning, no timed wake);
// the caller sleeps on one too while the last jobs finish elsewhere. Run
// takes no lock and allocates nothing. Whatever a job wrote is visible to
// the caller when Run returns, and whatever the caller wrote before Run is
// visible to the jobs.
//
// Start and Stop run on one other thread while no Run is under way.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <climits>
#include <memory>
#include <thread>
#include <vector>

namespace yav::sfsynth {

class RenderPool {
public:
    using Job = void (*)(void* context, size_t index);

    RenderPool() = default;
    RenderPool(const RenderPool&) = delete;
    RenderPool& operator=(const RenderPool&) = delete;
    ~RenderPool() { Stop(); }

    // Starts `workers` threads (none is fine: Run then does every job
    // itself) for `jobs` jobs a cycle. `first` runs on each worker before
    // anything else.
    void Start(size_t workers, size_t jobs, Job job, void* context, void (*first)() = nullptr);
    // Does every job once, on this thread and the first `threads` - 1
    // workers (all of them by default); the others sleep on.
    void Run(size_t threads = SIZE_MAX);
    // Ends the workers.
    void Stop();

    size_t Workers() const { return threads_.size(); }
    std::vector<std::thread>& Threads() { return threads_; }

private:
    void Work(uint32_t seen, size_t self, void (*first)());
    void TakeJobs(uint32_t cycle, size_t self, size_t threads);
    bool Take(uint32_t cycle, size_t job);

    Job job_ = nullptr;
    void* context_ = nullptr;
    uint32_t jobs_ = 0;
    std::vector<std::thread> threads_;
    uint32_t cycle_ = 0;  // the caller's count of cycles
    // Per worker, the cycle it is to take part in: it sleeps on it.
    struct alignas(64) Slot {
        std::atomic<uint32_t> Go{0};
        std::atomic<uint32_t> Sleeping{0};
    };
    std::unique_ptr<Slot[]> slots_;
    std::atomic<uint32_t> threads_now_{1};  // this cycle's threads, the caller too
    std::atomic<bool> stopping_{false};
    // Per job, the cycle that took it last (each on a line of its own).
    struct alignas(64) Taken {
        std::atomic<uint32_t> Cycle{0};
    };
    std::unique_ptr<Taken[]> taken_;
    // Jobs not yet done; the caller sleeps on it while `waiting_`.
    alignas(64) std::atomic<uint32_t> left_{0};
    std::atomic<uint32_t> waiting_{0};
};

}  // namespace yav::sfsynth
