// Removing our connections when the program is ended by a signal. While the
// layer holds a connection it made, SIGINT, SIGTERM, SIGHUP and SIGQUIT are
// caught (unless the program ignores them). The handler only writes the
// signal's number to a pipe; a thread of ours, with those signals blocked,
// reads it, has the connections removed, puts the program's own handling
// back and sends the signal again, so the program's handler runs, or the
// program ends with the signal's status, as if we had never been there.
//
// Locking: the object's mutex guards the saved handlers; it is never held
// while the clean-up runs. The clean-up runs on our thread and may take the
// API mutex; no signal handler takes any lock.
#pragma once

#include <csignal>
#include <functional>
#include <mutex>

namespace yav::jack {

class ExitSignals {
public:
    // `clean_up` runs on our thread for each caught signal before it goes on.
    explicit ExitSignals(std::function<void()> clean_up) : clean_up_(std::move(clean_up)) {}

    // Catches the signals (from now until Disarm).
    void Arm();
    // Puts the program's handling back, where ours is still in place.
    void Disarm();

private:
    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};
    static void Handler(int signal);
    void Loop();
    // Puts the program's handling of `signal` back; false when it was not ours.
    bool Restore(int signal);

    std::function<void()> clean_up_;
    std::mutex mu_;
    bool started_ = false;
    struct sigaction saved_[NSIG] = {};
    bool caught_[NSIG] = {};
};

}  // namespace yav::jack
