// SPDX-License-Identifier: MIT
#include "exit_signals.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <thread>

namespace yav::jack {
namespace {

int pipe_fds[2] = {-1, -1};   // written by the handler, read by our thread
int reply_fds[2] = {-1, -1};  // the tickets of handled signals, for waiting handlers
std::atomic<unsigned> tickets{0};
// The process whose thread reads the pipe: a child forked without exec
// inherits our handler, but not that thread.
std::atomic<pid_t> owner{0};
const struct sigaction* saved_actions = nullptr;

// How long a waiting handler waits at most: room for the clean-up's
// requests on a stalled server, and a way out should the clean-up need
// something the interrupted thread holds (malloc's lock, say).
constexpr int kMostWaitMs = 5000;

// Static TLS: read in the signal handler, which may not allocate.
__attribute__((tls_model("initial-exec"))) thread_local int inside_api = 0;

pid_t ThreadId() { return static_cast<pid_t>(syscall(SYS_gettid)); }

}  // namespace

void ApiMutex::lock() {
    ++inside_api;
    mu_.lock();
}

void ApiMutex::unlock() {
    mu_.unlock();
    --inside_api;
}

bool ApiMutex::try_lock() {
    ++inside_api;
    if (mu_.try_lock()) return true;
    --inside_api;
    return false;
}

void ExitSignals::Handler(int signal) {
    const int saved = errno;
    if (getpid() != owner.load()) {
        // A forked child: its own handling back, and the signal taken by it
        // once this handler returns.
        sigaction(signal, &saved_actions[signal], nullptr);
        raise(signal);
        errno = saved;
        return;
    }
    const pid_t self = ThreadId();
    const bool waits = self == getpid() && inside_api == 0;
    Caught c{signal, self, waits ? tickets.fetch_add(1) + 1 : 0u};
    if (write(pipe_fds[1], &c, sizeof c) == static_cast<ssize_t>(sizeof c) && waits) {
        // Replies to earlier handlers that gave up are passed over.
        for (int left = kMostWaitMs; left > 0;) {
            pollfd p{reply_fds[0], POLLIN, 0};
            const int r = poll(&p, 1, 100);
            if (r < 0 && errno != EINTR) break;
            if (r == 0) left -= 100;
            unsigned ticket = 0;
            if (r > 0 && read(reply_fds[0], &ticket, sizeof ticket) == sizeof ticket &&
                ticket == c.waiter) {
                break;
            }
        }
    }
    errno = saved;
}

void ExitSignals::Arm() {
    std::lock_guard lock(mu_);
    if (!started_) {
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return;
        if (pipe2(reply_fds, O_CLOEXEC | O_NONBLOCK) != 0) return;
        fcntl(pipe_fds[1], F_SETFL, O_NONBLOCK);
        saved_actions = saved_;
        owner.store(getpid());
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
        for (int t : kSignals) sigaddset(&ours.sa_mask, t);
        // Calls the signal interrupts restart or not as the program's own
        // handler would have them.
        const bool own = (old.sa_flags & SA_SIGINFO) || old.sa_handler != SIG_DFL;
        ours.sa_flags = own ? (old.sa_flags & SA_RESTART) : SA_RESTART;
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

void ExitSignals::Resend(const Caught& c) {
    struct sigaction now {};
    {
        std::lock_guard lock(mu_);
        Restore(c.signal);
        sigaction(c.signal, nullptr, &now);
    }
    if (!(now.sa_flags & SA_SIGINFO) && now.sa_handler == SIG_DFL) {
        // Taken here, on this thread: the process ends before anything else
        // of it runs on.
        sigset_t one;
        sigemptyset(&one);
        sigaddset(&one, c.signal);
        pthread_sigmask(SIG_UNBLOCK, &one, nullptr);
        raise(c.signal);
        pthread_sigmask(SIG_BLOCK, &one, nullptr);
    } else if (syscall(SYS_tgkill, getpid(), c.thread, c.signal) != 0) {
        // That thread has ended: any thread of the program's takes it.
        kill(getpid(), c.signal);
    }
    if (c.waiter != 0) {
        if (write(reply_fds[1], &c.waiter, sizeof c.waiter) < 0) {
            // The pipe is full of tickets nobody waits for; the handler's bound ends its wait.
        }
    }
}

void ExitSignals::Loop() {
    sigset_t block;
    sigemptyset(&block);
    for (int s : kSignals) sigaddset(&block, s);
    pthread_sigmask(SIG_BLOCK, &block, nullptr);
    for (;;) {
        Caught c{};
        const ssize_t n = read(pipe_fds[0], &c, sizeof c);
        if (n < 0 && errno == EINTR) continue;
        if (n != static_cast<ssize_t>(sizeof c)) return;
        {
            // The program's own handling first: a second signal meanwhile
            // means "now".
            std::lock_guard lock(mu_);
            Restore(c.signal);
        }
        clean_up_(c);
    }
}

}  // namespace yav::jack
