// SPDX-License-Identifier: MIT
// Waiting on a condition rather than for a time: a test asks until what it
// expects holds, within a bound generous enough for a loaded machine.
#pragma once

#include <chrono>
#include <thread>

namespace yav::test {

// Polls `done` every `poll` until it holds or `timeout` passes; returns its
// last answer.
template <class Pred>
bool Eventually(Pred&& done, std::chrono::milliseconds timeout = std::chrono::seconds(10),
                std::chrono::milliseconds poll = std::chrono::milliseconds(2)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(poll);
    }
}

}  // namespace yav::test
