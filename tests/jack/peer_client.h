// SPDX-License-Identifier: MIT
// A JACK client of the test's own, beside the platform's: MIDI source ports
// that send exactly the bytes a test gives, and sink ports that record what
// reaches them. Its process thread and the test meet through lock-free queues.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "spsc_ring.h"

namespace yav::test {

struct PeerEvent {
    uint8_t size = 0;
    uint8_t bytes[15] = {};
    jack_time_t usecs = 0;  // when the process thread wrote or read it

    std::vector<uint8_t> Bytes() const { return {bytes, bytes + size}; }
};

class PeerClient {
public:
    PeerClient() = default;
    PeerClient(const PeerClient&) = delete;
    PeerClient& operator=(const PeerClient&) = delete;
    ~PeerClient() { Close(); }

    // Opens the client on the default server with these ports and activates it.
    bool Open(const std::string& name, const std::vector<std::string>& sources,
              const std::vector<std::string>& sinks);
    void Close();

    std::string SourceName(size_t i) const;
    std::string SinkName(size_t i) const;

    // Whether source i is joined to a port in the server's graph as it runs
    // now: a connection made a moment ago carries events from a later cycle.
    bool Joined(size_t source) const;
    // Sends the bytes (at most 15) as one event on source i in a coming cycle.
    bool Send(size_t source, const std::vector<uint8_t>& bytes);
    // Source i writes at most n events a cycle from now on; 0, as at first,
    // writes until its buffer is full.
    void LimitPerCycle(size_t source, size_t n) { sources_.at(source).per_cycle->store(n); }
    // Events sent so far by source i, with the time each was written.
    std::vector<PeerEvent> TakeSent(size_t source);
    // Returns what sink i received and nobody took yet, waiting until there
    // are at least `count` events or the timeout passes.
    std::vector<PeerEvent> Receive(size_t sink, size_t count, std::chrono::milliseconds timeout);

    jack_client_t* Client() const { return client_; }
    // Cycles the server reported as late (xruns) since Open. In a late cycle
    // JACK may drop MIDI, so exact delivery can be asked only when none came.
    int Xruns() const { return xruns_.load(); }
    // Events that JACK reported lost at our sinks (their buffer was full).
    int LostAtSinks() const { return lost_.load(); }

private:
    struct Port {
        jack_port_t* port = nullptr;
        std::unique_ptr<jack::SpscRing<PeerEvent>> queue;  // to or from the process thread
        std::unique_ptr<jack::SpscRing<PeerEvent>> sent;   // sources: what went out
        std::unique_ptr<std::atomic<size_t>> per_cycle;    // sources: 0 for no limit
    };
    static int Process(jack_nframes_t n, void* arg);
    static int Xrun(void* arg);
    std::atomic<int> xruns_{0};
    std::atomic<int> lost_{0};

    jack_client_t* client_ = nullptr;
    std::vector<Port> sources_;
    std::vector<Port> sinks_;
};

}  // namespace yav::test
