// SPDX-License-Identifier: MIT
#include "requests.h"

#include <thread>

namespace yav::jack {

// Hands one request at a time to a detached thread and waits for it in slices. Submit fills work_
// and late_ and sets busy_ under mu_; Loop takes both, runs the work unlocked and clears busy_
// last. When given_up_ is set by then, late runs first with busy_ still set, so new requests fail
// until it too has returned.
bool Requests::Stuck() {
    std::lock_guard lock(mu_);
    return busy_;
}

bool Requests::Submit(std::function<void()> work, std::function<void()> late) {
    std::unique_lock lock(mu_);
    if (busy_) return false;
    if (!started_) {
        // Never joined: at exit it may be inside a request that never ends.
        std::thread([this] { Loop(); }).detach();
        started_ = true;
    }
    work_ = std::move(work);
    late_ = std::move(late);
    busy_ = true;
    given_up_ = false;
    wake_.notify_one();
    const auto start = std::chrono::steady_clock::now();
    for (;;) {
        if (done_.wait_for(lock, kBound, [this] { return !busy_; })) return true;
        // Another slice must fit in full: after nine of 2 s, just over 18 s have gone and a tenth
        // would pass 20.
        if (!still_there_ || std::chrono::steady_clock::now() - start + kBound > kPatience) break;
        lock.unlock();
        const bool there = still_there_();
        lock.lock();
        // The work may have ended while the lock was open. Loop has then already passed its
        // given_up_ test, so giving up now would lose the result.
        if (!busy_) return true;
        if (!there) break;
    }
    given_up_ = true;
    return false;
}

void Requests::Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
        wake_.wait(lock, [this] { return busy_ && work_; });
        auto work = std::move(work_);
        auto late = std::move(late_);
        work_ = nullptr;
        late_ = nullptr;
        lock.unlock();
        work();
        lock.lock();
        if (given_up_) {
            lock.unlock();
            late();
            lock.lock();
        }
        busy_ = false;
        done_.notify_all();
    }
}

}  // namespace yav::jack
