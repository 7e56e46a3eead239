// SPDX-License-Identifier: MIT
// Requests to the JACK server with a bound on the wait. libjack's requests
// have no timeout: a stalled server (stopped, swapped out, wedged) keeps the
// caller in read() for ever. So requests run on a thread of their own
// while the caller waits at most kBound; a request that overruns stays there
// alone, and further requests fail at once until it has returned.
// A server that is only busy (answering many clients that open at once, or
// flood it with graph changes) is no stalled one: past each kBound the
// caller asks `still_there` and, while it says yes, waits on, up to
// kPatience in all.
//
// Locking: callers hold the API mutex, so requests come one at a time. The
// object's own mutex guards the hand-over to the request thread and is never
// held while a request runs.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

namespace yav::jack {

class Requests {
public:
    static constexpr std::chrono::milliseconds kBound{2000};
    static constexpr std::chrono::milliseconds kPatience{20000};

    // Whether the server still runs (not stopped, not gone): asked on the
    // caller's thread once a request has taken kBound.
    void SetStillThere(std::function<bool()> still_there) { still_there_ = std::move(still_there); }

    // Runs `work` on the request thread; its result, or nothing when it did
    // not end within the bound (or an earlier request still runs). `late`
    // gets the result of work whose caller stopped waiting. Both are copied:
    // nothing of the caller's stack may be reached from them.
    template <class Work, class Late>
    auto Run(Work work, Late late) -> std::optional<std::invoke_result_t<Work&>> {
        using R = std::invoke_result_t<Work&>;
        auto out = std::make_shared<std::optional<R>>();
        const bool done = Submit([work, out]() mutable { out->emplace(work()); },
                                 [late, out]() mutable { late(**out); });
        if (!done) return std::nullopt;
        return std::move(*out);
    }

    template <class Work>
    auto Run(Work work) -> std::optional<std::invoke_result_t<Work&>> {
        return Run(std::move(work), [](const auto&) {});
    }

    // Whether a request that overran its bound is still running.
    bool Stuck();

private:
    bool Submit(std::function<void()> work, std::function<void()> late);
    void Loop();

    std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable done_;
    std::function<void()> work_;
    std::function<void()> late_;
    std::function<bool()> still_there_;  // set once, before the first request
    bool busy_ = false;                  // a request is queued or running
    bool given_up_ = false;              // its caller stopped waiting
    bool started_ = false;               // the thread, started on first use
};

}  // namespace yav::jack
