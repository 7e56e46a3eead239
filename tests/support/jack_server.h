// SPDX-License-Identifier: MIT
// A private JACK server for a test: jackd with the dummy driver under a name
// of its own, so that a user's server is never touched. Start sets
// JACK_DEFAULT_SERVER for this process (and so for the programs it starts
// afterwards), so every JACK client made from then on talks to it; Stop ends
// the server by its process id and restores the variable.
//
//   yav::test::JackServer server;
//   ASSERT_TRUE(server.Start()) << server.Log();
//   ... clients ...
//   server.Stop();   // or let the destructor do it
//
// As root, a test program that starts its own servers runs in a /dev/shm of
// its own, where jack2 keeps its registry and metadata (jack_server.cpp says
// why). Otherwise the /dev/shm is shared, and
// jack2 keeps at most 8 servers in a /dev/shm, in a registry that only a server
// of the same name clears. So names come from a set of eight per user
// ("yav-test-<uid>-<tag>-<k>", <tag> telling the /dev/shm mount apart, each
// held under a lock file in /dev/shm, beside the registry, while in use),
// so that a name left behind by a killed test is taken over by a later one;
// Start waits while all are busy;
// and Stop, when the server was killed rather than asked to end, starts it
// once more under its name and ends it cleanly to free its place.
// Tests that start servers should still not run many at once: the JACK
// label runs with few jobs (scripts/test.sh).
//
// With YAV_TEST_JACK_SERVER set, the tests use that server, already running
// (PipeWire's JACK under pw-jack: "default"), instead of starting jackd:
// Start only waits until it answers, Stop leaves it running, and
// TestsOwnServer() is false, so that tests that must kill, stop or miss
// their server skip.
#pragma once

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include "child_process.h"

typedef struct _jack_client jack_client_t;

namespace yav::test {

// Whether each JackServer is a jackd of the test's own (see above).
bool TestsOwnServer();

class JackServer {
public:
    struct Options {
        unsigned rate = 48000;
        unsigned period = 256;  // frames per cycle
        // Real-time scheduling at this priority for the server's own thread
        // (clients' process threads run a little below); 0: none.
        int realtime_priority = 0;
        std::chrono::milliseconds start_timeout{60000};
    };

    JackServer() = default;
    JackServer(const JackServer&) = delete;
    JackServer& operator=(const JackServer&) = delete;
    ~JackServer();

    // Starts jackd and waits until it answers a client.
    bool Start() { return Start(Options{}); }
    bool Start(const Options& options);
    // Ends the server (SIGTERM, then SIGKILL) and restores JACK_DEFAULT_SERVER.
    void Stop();
    // Sends a signal to the server process (SIGKILL to make it vanish,
    // SIGSTOP/SIGCONT to stall it) without restoring anything. Never to a
    // server the test does not own.
    void Signal(int signal) {
        if (TestsOwnServer()) process_.Signal(signal);
    }
    // Waits for the server process to end after a signal.
    bool WaitExit(std::chrono::milliseconds timeout) { return process_.Wait(timeout); }
    // After the server ended (killed, say), starts it again under the same
    // name, leaving JACK_DEFAULT_SERVER alone, and waits until it answers.
    // The helper's own queries (Ports, Connected ...) must not have been
    // used before: their client died with the first server.
    bool Restart();

    const std::string& Name() const { return name_; }
    pid_t Pid() const { return process_.Pid(); }
    const Options& Settings() const { return options_; }
    // The server's own output so far, for failure messages.
    std::string Log() const;

    // Queries through a client of the helper's own (made on first use).
    // Full names of the ports whose type and flags match (JackPortFlags),
    // in the server's order.
    std::vector<std::string> Ports(const std::string& type_pattern, unsigned long flags);
    bool HasPort(const std::string& full_name);
    bool Connected(const std::string& source, const std::string& sink);
    // The full names of the ports joined to this one.
    std::vector<std::string> Connections(const std::string& port);
    // Joins or parts two ports as a patchbay would; true on success.
    bool Connect(const std::string& source, const std::string& sink);
    bool Disconnect(const std::string& source, const std::string& sink);
    // Waits until the port exists (or no longer exists, when `present` is false).
    bool WaitForPort(const std::string& full_name, std::chrono::milliseconds timeout,
                     bool present = true);

private:
    jack_client_t* Observer();
    bool Launch();
    void RemoveSemaphores();

    ChildProcess process_;
    Options options_;
    std::string name_;
    std::string log_path_;
    std::string refusal_;  // why Start would not run a server, if it would not
    std::string saved_env_;
    bool had_env_ = false;
    bool env_set_ = false;
    jack_client_t* observer_ = nullptr;
    // Set by libjack's notification thread as it ends, told the server has gone.
    std::atomic<bool> observer_gone_{false};
    int lock_fd_ = -1;      // flock on the name while we use it
    bool running_ = false;  // using a server that was running already
};

// Whether a JACK server of this name answers now (never starts one).
bool JackServerAnswers(const std::string& name);

}  // namespace yav::test
