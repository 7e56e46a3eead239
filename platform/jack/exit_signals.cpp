#include "exit_signals.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace yav::jack {
namespace {

int pipe_fds[2] = {-1, -1};  // written by the handler, read by our thread

}  // namespace

void ExitSignals::Handler(int signal) {
    const int saved = errno;
    const auto byte = static_cast<unsigned char>(signal);
    if (write(pipe_fds[1], &byte, 1) < 0) {
        // Nothing a handler could do about it.
    }
    errno = saved;
}

void ExitSignals::Arm() {
    std::lock_guard lock(mu_);
    if (!started_) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
        std::thread([this] { Loop(); }).detach();
        started_ = true;
    }
    for (int s : kSignals) {
        if (caught_[s]) continue;
        struct sigaction old {};
        if (sigaction(s, nullptr, &old) != 0) continue;
        // An ignored signal ends nothing.
        if (!(old.sa_flags & SA_SIGINFO) && old.sa_handler == SIG_IGN) continue;
        struct sigaction ours {};
        ours.sa_handler = &ExitSignals::Handler;
        sigemptyset(&ours.sa_mask);
        ours.sa_flags = SA_RESTART;
        if (sigaction(s, &ours, &saved_[s]) == 0) caught_[s] = true;
    }
}

void ExitSignals::Disarm() {
    std::lock_guard lock(mu_);
    for (int s : kSignals) Restore(s);
}

bool ExitSignals::Restore(int signal) {
    if (!caught_[signal]) return false;
    caught_[signal] = false;
    struct sigaction now {};
    sigaction(signal, nullptr, &now);
    // A handler the program set after ours stays.
    if ((now.sa_flags & SA_SIGINFO) || now.sa_handler != &ExitSignals::Handler) return false;
    sigaction(signal, &saved_[signal], nullptr);
    return true;
}

void ExitSignals::Loop() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : kSignals) sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    for (;;) {
        unsigned char byte = 0;
        const ssize_t n = read(pipe_fds[0], &byte, 1);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return;
        const int signal = byte;
        bool ours;
        {
            // The program's own handling first: a second signal meanwhile
            // means "now".
            std::lock_guard lock(mu_);
            ours = Restore(signal);
        }
        if (!ours) continue;
        clean_up_();
        // Again, to the program's own handling: this thread blocks it, so
        // another takes it, and the default action ends the process.
        kill(getpid(), signal);
    }
}

}  // namespace yav::jack
