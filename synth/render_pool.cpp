// SPDX-License-Identifier: MIT
#include "render_pool.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <climits>

namespace yav::sfsynth {
namespace {

// Shares numbered jobs between the calling thread and sleeping workers, with atomics and futexes
// in place of locks. Run raises the cycle count and writes it to the Go word of each worker it
// wants; the caller and those workers then claim jobs through Take and count them off in left_.
// The kernel compares a futex word as a plain 32-bit integer, which the atomics must match.
static_assert(sizeof(std::atomic<uint32_t>) == sizeof(uint32_t) &&
                  std::atomic<uint32_t>::is_always_lock_free,
              "a futex word");

uint32_t* Word(std::atomic<uint32_t>& a) { return reinterpret_cast<uint32_t*>(&a); }

// Sleeps while the word still holds `expected` (or until a spurious wake).
void FutexWait(std::atomic<uint32_t>& word, uint32_t expected) {
    // The result is ignored because each caller reads its word again in a loop, whatever ended the
    // wait.
    syscall(SYS_futex, Word(word), FUTEX_WAIT_PRIVATE, expected, nullptr, nullptr, 0);
}

void FutexWake(std::atomic<uint32_t>& word, int count) {
    syscall(SYS_futex, Word(word), FUTEX_WAKE_PRIVATE, count, nullptr, nullptr, 0);
}

}  // namespace

void RenderPool::Start(size_t workers, size_t jobs, Job job, void* context, void (*first)()) {
    Stop();
    job_ = job;
    context_ = context;
    jobs_ = static_cast<uint32_t>(jobs);
    stopping_.store(false);
    left_.store(0);
    taken_.reset(new Taken[jobs]);
    // Jobs start as taken in cycle_, which a restart does not reset, so the next Run, at cycle_ +
    // 1, finds the value that Take expects.
    for (size_t j = 0; j < jobs; ++j) taken_[j].Cycle.store(cycle_);
    slots_.reset(new Slot[workers]);
    for (size_t i = 0; i < workers; ++i) slots_[i].Go.store(cycle_);
    threads_.reserve(workers);
    for (size_t i = 0; i < workers; ++i)
        threads_.emplace_back(&RenderPool::Work, this, cycle_, i + 1, first);
}

void RenderPool::Stop() {
    if (threads_.empty()) return;
    stopping_.store(true, std::memory_order_seq_cst);
    for (size_t i = 0; i < threads_.size(); ++i) {
        // Changing the word keeps a worker about to sleep from sleeping; stopping_ is set before
        // it, so whoever sees the change also sees the stop.
        slots_[i].Go.fetch_add(1, std::memory_order_seq_cst);
        FutexWake(slots_[i].Go, 1);
    }
    for (std::thread& t : threads_) t.join();
    threads_.clear();
}

void RenderPool::Run(size_t threads) {
    if (jobs_ == 0) return;
    // With 3 workers the default becomes 4 threads, and 0 becomes 1, the caller alone.
    threads = std::max<size_t>(1, std::min(threads, threads_.size() + 1));
    if (threads == 1) {
        // Alone: the jobs' record of cycles moves on all the same.
        const uint32_t cycle = ++cycle_;
        for (uint32_t i = 0; i < jobs_; ++i) {
            taken_[i].Cycle.store(cycle, std::memory_order_relaxed);
            job_(context_, i);
        }
        return;
    }
    left_.store(jobs_, std::memory_order_relaxed);
    threads_now_.store(static_cast<uint32_t>(threads), std::memory_order_relaxed);
    const uint32_t cycle = ++cycle_;
    // Publishes what the caller wrote for this cycle to each worker it wakes.
    for (size_t i = 0; i + 1 < threads; ++i) {
        slots_[i].Go.store(cycle, std::memory_order_seq_cst);
        if (slots_[i].Sleeping.load(std::memory_order_seq_cst) != 0) FutexWake(slots_[i].Go, 1);
    }
    TakeJobs(cycle, 0, threads);
    if (left_.load(std::memory_order_acquire) == 0) return;
    // The others are each at most one job from done.
    waiting_.store(1, std::memory_order_seq_cst);
    for (uint32_t left; (left = left_.load(std::memory_order_seq_cst)) != 0;)
        FutexWait(left_, left);
    waiting_.store(0, std::memory_order_relaxed);
}

// Every job was taken once in the cycle before, so exactly one thread moves
// it on to this cycle; a worker still on an older cycle moves none.
bool RenderPool::Take(uint32_t cycle, size_t job) {
    uint32_t expected = cycle - 1;
    if (taken_[job].Cycle.load(std::memory_order_relaxed) != expected) return false;
    return taken_[job].Cycle.compare_exchange_strong(expected, cycle, std::memory_order_acq_rel,
                                                     std::memory_order_relaxed);
}

void RenderPool::TakeJobs(uint32_t cycle, size_t self, size_t threads) {
    auto run = [&](size_t job) {
        job_(context_, job);
        if (left_.fetch_sub(1, std::memory_order_seq_cst) == 1 &&
            waiting_.load(std::memory_order_seq_cst) != 0)
            FutexWake(left_, 1);
    };
    // With 10 jobs and 4 threads, thread 1 tries jobs 1, 5 and 9 first.
    for (size_t job = self; job < jobs_; job += threads)
        if (Take(cycle, job)) run(job);
    for (size_t job = 0; job < jobs_; ++job)
        if (job % threads != self && Take(cycle, job)) run(job);
}

void RenderPool::Work(uint32_t seen, size_t self, void (*first)()) {
    if (first != nullptr) first();
    Slot& slot = slots_[self - 1];
    for (;;) {
        uint32_t now;
        while ((now = slot.Go.load(std::memory_order_acquire)) == seen) {
            // Sleeping is set before Go is read again, and Run writes Go before it reads Sleeping;
            // in the other order both could miss each other and the worker would sleep through its
            // cycle.
            slot.Sleeping.store(1, std::memory_order_seq_cst);
            if (slot.Go.load(std::memory_order_seq_cst) == seen) FutexWait(slot.Go, seen);
            slot.Sleeping.store(0, std::memory_order_relaxed);
        }
        seen = now;
        if (stopping_.load(std::memory_order_acquire)) return;
        TakeJobs(now, self, threads_now_.load(std::memory_order_relaxed));
    }
}

}  // namespace yav::sfsynth
