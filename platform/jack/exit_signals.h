// SPDX-License-Identifier: MIT
// Removing our connections when the program is ended by a signal. While the
// layer holds a connection it made (or is about to make one), SIGINT,
// SIGTERM, SIGHUP and SIGQUIT are caught (unless the program ignores them).
// The handler writes the signal's number to a pipe; a thread of ours, with
// those signals blocked, reads it, has the connections removed, puts the
// program's own handling back and hands the signal on to it, so the
// program's handler runs, or the program ends with the signal's status, as
// if we had never been there. Every signal caught is handed on, also when
// the last connection went away before our thread read it.
//
// On the main thread the handler waits (within a bound) until our thread
// has handed the signal on: otherwise a main thread in pause(), sigsuspend
// or a read would go on, return from main and end with status 0 before the
// signal could end the program. It never waits on a thread inside a call of
// the layer, which the clean-up needs to finish.
//
// Locking: the object's mutex guards the saved handlers; it is never held
// while the clean-up runs. The clean-up runs on our thread and takes the API
// mutex; no signal handler takes any lock.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <functional>
#include <mutex>

namespace yav::jack {

// The layer's API mutex: it also tells the exit handler whether the thread it
// interrupted is inside a call of the layer.
class ApiMutex {
public:
    void lock();
    void unlock();
    bool try_lock();

private:
    std::mutex mu_;
};

class ExitSignals {
public:
    struct Caught {
        int signal;
        pid_t thread;     // where the handler ran
        unsigned waiter;  // the handler's ticket when it waits, else 0
    };

    // `clean_up` runs on our thread for each caught signal; it removes the
    // connections and ends with Resend, holding whatever keeps new ones from
    // being made meanwhile.
    explicit ExitSignals(std::function<void(const Caught&)> clean_up)
        : clean_up_(std::move(clean_up)) {}

    // Catches the signals (from now until Disarm).
    void Arm();
    // Puts the program's handling back, where ours is still in place.
    void Disarm();
    // Hands a caught signal on to the program's own handling: the default
    // action ends the process here and now; a handler of the program's runs
    // on the thread the signal first came to.
    void Resend(const Caught& caught);

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static void Handler(int signal);
    void Loop();
    // Puts the program's handling of `signal` back; false when it was not ours.
    bool Restore(int signal);

    std::function<void(const Caught&)> clean_up_;
    std::mutex mu_;
    bool started_ = false;
    struct sigaction saved_[NSIG] = {};
    bool caught_[NSIG] = {};
};

}  // namespace yav::jack
