// SPDX-License-Identifier: MIT
#include "child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

#include "eventually.h"

namespace yav::test {

// Destruction can block: up to the default 3 s of grace, then up to 10 s more after SIGKILL.
ChildProcess::~ChildProcess() { Stop(); }

bool ChildProcess::Start(const std::vector<std::string>& argv, const Options& options) {
    // A child that has ended but was not reaped yet still counts here, so Running, Wait or Stop
    // has to see its end before a second Start.
    if (pid_ > 0 || argv.empty()) return false;
    exit_status_ = -1;
    output_.clear();
    int in_pipe[2] = {-1, -1};
    int out_pipe[2] = {-1, -1};
    // Close-on-exec keeps the spare pipe ends out of the new program; holding the write end of its
    // own stdin, it would never read end of file. The dup2 copies on 0, 1 and 2 don't carry the
    // flag and stay open.
    if (options.feed_stdin && pipe2(in_pipe, O_CLOEXEC) != 0) return false;
    if (options.capture_stdout && pipe2(out_pipe, O_CLOEXEC) != 0) return false;

    // Built before fork, since the child may not allocate. The pointers borrow argv's strings.
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    const std::string log = options.log_path.empty() ? "/dev/null" : options.log_path;
    // Tells whether exec worked: success closes the write end through O_CLOEXEC and the parent
    // reads 0 bytes, while a failed execvp sends 1 byte.
    int ready[2];
    if (pipe2(ready, O_CLOEXEC) != 0) return false;
    const pid_t parent = getpid();
    pid_ = fork();
    if (pid_ == 0) {
        // Only async-signal-safe calls until exec.
        // Ends with the test, even when the test is killed: no server or
        // synthesizer of ours outlives it.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        // If the parent died before prctl took effect, no death signal would come; a changed
        // parent id shows that.
        if (getppid() != parent) _exit(127);
        // Its own process group, so that a terminal's Ctrl-C reaches only us.
        setpgid(0, 0);
        // An ignored signal stays ignored across exec, and Write ignores SIGPIPE in this process.
        signal(SIGPIPE, SIG_DFL);
        const int in = options.feed_stdin ? in_pipe[0] : open("/dev/null", O_RDONLY);
        const int out = options.capture_stdout
                            ? out_pipe[1]
                            : open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        if (in < 0 || out < 0 || dup2(in, 0) < 0 || dup2(out, 1) < 0 || dup2(out, 2) < 0)
            _exit(127);
        execvp(args[0], args.data());
        const char failed = 1;
        (void)!write(ready[1], &failed, 1);
        _exit(127);
    }
    // Must come before the read, which would otherwise wait forever on our own copy of the write
    // end.
    close(ready[1]);
    char failed = 0;
    const bool exec_failed = pid_ > 0 && read(ready[0], &failed, 1) == 1;
    close(ready[0]);
    const int rc = pid_ < 0 || exec_failed ? -1 : 0;
    if (exec_failed) {
        waitpid(pid_, nullptr, 0);
    }

    // With our copy of the output's write end left open, ReadSome would never see end of file.
    if (in_pipe[0] >= 0) close(in_pipe[0]);
    if (out_pipe[1] >= 0) close(out_pipe[1]);
    in_fd_ = in_pipe[1];
    out_fd_ = out_pipe[0];
    if (rc != 0) {
        pid_ = -1;
        CloseStdin();
        if (out_fd_ >= 0) close(out_fd_);
        out_fd_ = -1;
        return false;
    }
    return true;
}

// Reaps the child as a side effect and forgets its pid, so that no later signal reaches a process
// that reuses the number. The status is kept raw: exit code 1 is stored as 256.
bool ChildProcess::Running() {
    if (pid_ <= 0) return false;
    int status = 0;
    const pid_t r = waitpid(pid_, &status, WNOHANG);
    if (r == pid_) {
        exit_status_ = status;
        pid_ = -1;
        return false;
    }
    return true;
}

bool ChildProcess::Write(const std::string& text) {
    if (in_fd_ < 0) return false;
    // A child that has gone must not kill us with SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    size_t done = 0;
    while (done < text.size()) {
        // A pipe may take only part of the text, so the rest is sent from where this write ended.
        const ssize_t n = write(in_fd_, text.data() + done, text.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void ChildProcess::CloseStdin() {
    if (in_fd_ >= 0) close(in_fd_);
    in_fd_ = -1;
}

// True means reading may go on, even if nothing arrived in time; false means the output is closed
// or polling failed.
bool ChildProcess::ReadSome(int timeout_ms) {
    if (out_fd_ < 0) return false;
    pollfd p{out_fd_, POLLIN, 0};
    const int r = poll(&p, 1, timeout_ms);
    if (r <= 0) return r == 0 || errno == EINTR;
    char buf[4096];
    const ssize_t n = read(out_fd_, buf, sizeof buf);
    if (n <= 0) {
        if (n < 0 && errno == EINTR) return true;
        close(out_fd_);
        out_fd_ = -1;
        return false;
    }
    output_.append(buf, static_cast<size_t>(n));
    return true;
}

bool ChildProcess::ReadUntil(const std::string& marker, std::chrono::milliseconds timeout,
                             size_t from) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // Searches again from `from` each time, so a marker split across two reads is found.
    while (output_.find(marker, from) == std::string::npos) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        if (!ReadSome(static_cast<int>(std::min<long>(left.count(), 100)))) {
            return output_.find(marker, from) != std::string::npos;
        }
    }
    return true;
}

void ChildProcess::ReadFor(std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (std::chrono::steady_clock::now() < deadline) {
        if (!ReadSome(10)) {
            if (out_fd_ < 0) return;
        }
    }
}

void ChildProcess::Signal(int sig) {
    if (pid_ <= 0 || kill(pid_, sig) != 0 || sig != SIGSTOP) return;
    // The kernel stops a program's threads one after another, each when it
    // next runs: on a busy machine one of them can still answer a request
    // after kill returns. Stopped is when the kernel tells the parent so.
    // (Bounded: a program stopped already is not told of again.)
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    pid_t r;
    while ((r = waitpid(pid_, &status, WUNTRACED | WNOHANG)) == 0 &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    // WUNTRACED reports an ended child too, and that call has already reaped it, so its end is
    // recorded here as in Running.
    if (r == pid_ && !WIFSTOPPED(status)) {
        exit_status_ = status;
        pid_ = -1;
    }
}

bool ChildProcess::Wait(std::chrono::milliseconds timeout) {
    return Eventually([&] { return !Running(); }, timeout, std::chrono::milliseconds(5));
}

void ChildProcess::Stop(std::chrono::milliseconds grace) {
    CloseStdin();
    if (pid_ > 0) {
        kill(pid_, SIGTERM);
        // A child held by SIGSTOP leaves SIGTERM pending and uses up the grace; SIGKILL ends it
        // even while stopped.
        if (!Wait(grace)) {
            kill(pid_, SIGKILL);
            Wait(std::chrono::milliseconds(10000));
        }
    }
    if (out_fd_ >= 0) close(out_fd_);
    out_fd_ = -1;
}

}  // namespace yav::test
