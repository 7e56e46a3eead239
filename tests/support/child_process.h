// SPDX-License-Identifier: MIT
// A program run by a test: optionally with its standard input fed by us and
// its output read by us, stopped by its own process id (never by name), and
// sent SIGTERM by the kernel if the thread that started it ends first, so
// that nothing outlives a crashed or killed test. Start children from a
// thread that lives as long as they should (the test's main thread).
#pragma once

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

namespace yav::test {

class ChildProcess {
public:
    struct Options {
        bool feed_stdin = false;      // a pipe we write to; otherwise /dev/null
        bool capture_stdout = false;  // stdout and stderr to a pipe we read
        std::string log_path;         // otherwise stdout and stderr go here (empty: /dev/null)
    };

    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;
    ~ChildProcess();

    // Runs argv[0] (looked up on PATH) with the current environment.
    bool Start(const std::vector<std::string>& argv, const Options& options);

    pid_t Pid() const { return pid_; }
    // The wait status once the child has ended and was reaped, else -1.
    int ExitStatus() const { return exit_status_; }
    bool Running();

    // Writes text to the child's standard input.
    bool Write(const std::string& text);
    // Closes the child's standard input.
    void CloseStdin();

    // Reads the child's output until it contains `marker` after `from` (an
    // offset into everything read so far), the child closes its output, or
    // the timeout passes. Returns whether the marker was seen.
    bool ReadUntil(const std::string& marker, std::chrono::milliseconds timeout, size_t from = 0);
    // Reads whatever arrives within the timeout.
    void ReadFor(std::chrono::milliseconds timeout);
    // Everything read so far.
    const std::string& Output() const { return output_; }

    // Sends `signal` to the child; after SIGSTOP, returns once it has stopped.
    void Signal(int signal);
    // Waits for the child to end; false on timeout.
    bool Wait(std::chrono::milliseconds timeout);
    // The wait status once the child has ended (see Wait), else -1.
    int Status() const { return exit_status_; }
    // SIGTERM, then SIGKILL if it has not ended within `grace`; reaps it.
    void Stop(std::chrono::milliseconds grace = std::chrono::milliseconds(3000));

private:
    bool ReadSome(int timeout_ms);

    pid_t pid_ = -1;
    int in_fd_ = -1;
    int out_fd_ = -1;
    int exit_status_ = -1;
    std::string output_;
};

}  // namespace yav::test
