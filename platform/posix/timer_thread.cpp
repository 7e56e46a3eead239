// SPDX-License-Identifier: MIT
#include "timer_thread.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace yav::posix {

namespace {

using Clock = std::chrono::steady_clock;

struct Event {
    std::mutex m;
    std::condition_variable cv;
    bool cancelled = false;
    std::thread thread;
};

// The thread holds its own reference: an event that kills itself is freed
// only when its thread is done with it.
void Run(std::shared_ptr<Event> ev, UINT id, Clock::duration period, LPTIMECALLBACK proc,
         DWORD_PTR user, bool periodic) {
    Clock::time_point next = Clock::now() + period;
    for (;;) {
        {
            std::unique_lock<std::mutex> lk(ev->m);
            if (ev->cv.wait_until(lk, next, [ev] { return ev->cancelled; })) return;
        }
        proc(id, 0, user, 0, 0);
        if (!periodic) return;
        next = NextDeadline(next, period, Clock::now());
    }
}

class Service {
public:
    UINT Start(UINT delayMs, LPTIMECALLBACK proc, DWORD_PTR user, bool periodic) {
        auto ev = std::make_shared<Event>();
        std::lock_guard<std::mutex> lk(m_);
        UINT id = ++last_;
        if (id == 0) id = ++last_;  // 0 means "no event"
        ev->thread =
            std::thread(Run, ev, id, std::chrono::milliseconds(delayMs), proc, user, periodic);
        events_.emplace(id, std::move(ev));
        return id;
    }

    MMRESULT Kill(UINT id) {
        std::shared_ptr<Event> ev;
        {
            std::lock_guard<std::mutex> lk(m_);
            auto it = events_.find(id);
            if (it == events_.end()) return MMSYSERR_INVALPARAM;
            ev = std::move(it->second);
            events_.erase(it);
        }
        Stop(*ev);
        return MMSYSERR_NOERROR;
    }

    ~Service() {
        // Events left running at exit are stopped, or their threads would
        // outlive the objects they tick into.
        std::map<UINT, std::shared_ptr<Event>> left;
        {
            std::lock_guard<std::mutex> lk(m_);
            left.swap(events_);
        }
        for (auto& [id, ev] : left) Stop(*ev);
    }

private:
    static void Stop(Event& ev) {
        {
            std::lock_guard<std::mutex> lk(ev.m);
            ev.cancelled = true;
        }
        ev.cv.notify_all();
        // Joined outside the service's lock, since a tick may start or kill
        // other events. A procedure that kills its own event cannot wait for
        // itself: its thread ends after the tick.
        if (ev.thread.get_id() == std::this_thread::get_id()) {
            ev.thread.detach();
        } else if (ev.thread.joinable()) {
            ev.thread.join();
        }
    }

    std::mutex m_;
    UINT last_ = 0;
    std::map<UINT, std::shared_ptr<Event>> events_;
};

Service& TheService() {
    static Service service;
    return service;
}

}  // namespace

Clock::time_point NextDeadline(Clock::time_point prev, Clock::duration period,
                               Clock::time_point now) {
    Clock::time_point next = prev + period;
    // Missed ticks are skipped, not fired in a burst; the phase stays.
    if (next < now) next += ((now - next) / period + 1) * period;
    return next;
}

UINT TimerStart(UINT delayMs, LPTIMECALLBACK proc, DWORD_PTR user, bool periodic) {
    if (proc == nullptr || delayMs == 0) return 0;
    return TheService().Start(delayMs, proc, user, periodic);
}

MMRESULT TimerKill(UINT id) { return TheService().Kill(id); }

}  // namespace yav::posix
