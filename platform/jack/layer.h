// SPDX-License-Identifier: MIT
// The map of the JACK MIDI layer: its parts, what each owns, which lock
// guards it, and the types they share (declared below). Each part has its own
// header with its interface and locking rule at the top.
//
//   part              header          owns
//   the client        client.h        the JACK client and its generation, our
//                     client.cpp      port prefix, the buffer sizes, the exiting
//                                     mark, an abandoned client, the lost mark,
//                                     the bounded requests, the device lists
//   the snapshot      published.h     the live and retired snapshots, the cycle
//                     published.cpp   counter, the client the process thread
//                     process.cpp     reads; the process callback and the
//                                     shutdown notice
//   the port pool     port_pool.h     our idle ports of closed handles
//   the connections   connections.h   the thru links, the connection record,
//                                     the exit signals' arming
//   the delivery      delivery.h      the delivery thread that runs the
//                     delivery.cpp    inputs' callbacks
//   the handles       handles.h       the API mutex, the handle tables; each
//                     handles.cpp     operation made of the parts' steps, and
//                                     the client's coming and going as every
//                                     part sees it (Enter, EnsureClient,
//                                     Reset, AtExit)
//   winmm_midi.cpp                    the winmm entry points, onto the handles
//
// An input is closed in handles.cpp (CloseInput): its gate (Delivery::Gate),
// then under the API mutex a new snapshot (published.cpp), its thru links
// parted (connections.cpp) and its port back into the pool.
//
// Threads: JACK's process thread (real time), our delivery thread, libjack's
// notice thread, our exit-signal thread, the request thread, and the
// callers' threads that run the winmm functions, serialised by the API mutex.
//
// Locks: the API mutex guards the client, the port pool, the connections,
// the handle tables and the publishing of snapshots; the process thread
// takes no lock and sees only the live snapshot, the lost mark and the
// delivery thread's atomics. An input's gate (held by the delivery thread
// around its callbacks) comes before the API mutex: a callback may call any
// operation, and nobody awaits a gate holding the API mutex (stop and close
// take the gate, then the API mutex). Taken under the API mutex, innermost
// and never held across another part's call: the request thread's mutex
// (requests.h), the exit signals' own (exit_signals.h), the record's file
// lock (connection_record.h), the delivery thread's list and binding mutexes.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "jack_platform.h"
#include "midi_stream.h"
#include "spsc_ring.h"

namespace yav::jack {

// Handles are numbers, never addresses, so that a closed handle can never
// come back as a newly opened one. The low bits tell the kinds apart.
constexpr uintptr_t kInputTag = 1;
constexpr uintptr_t kOutputTag = 2;
constexpr uintptr_t kTagMask = 3;

struct InRecord {
    uint32_t run;  // the input's run number when the message was taken
    uint32_t message;
    jack_time_t usecs;
};

struct OutRecord {
    uint8_t length;
    uint8_t bytes[3];
};

struct Port {
    uintptr_t handle = 0;
    uint64_t generation = 0;  // the client this port belongs to
    jack_port_t* port = nullptr;
    std::string device;               // the other client's port, full name
    std::atomic<bool> joined{false};  // written by the process thread
};

struct Input : Port {
    explicit Input(size_t capacity) : queue(capacity) {}
    MIDICALLBACK callback = nullptr;
    DWORD_PTR instance = 0;
    SpscRing<InRecord> queue;
    StreamParser parser;  // process thread only
    // Odd while started. Every start and stop moves it on, so records taken
    // in an earlier run are recognised and dropped.
    std::atomic<uint32_t> run{0};
    std::atomic<uint64_t> dropped{0};
    // Held by the delivery thread around each batch of callbacks; stop and
    // close take it, so that when they return no callback is running or
    // will run.
    std::mutex gate;
    // Threads about to take the gate (see Delivery::Gate): a batch ends
    // early for them, so that a flood never keeps stop or close waiting.
    std::atomic<int> waiting{0};
    bool closed = false;          // guarded by gate
    jack_time_t start_usecs = 0;  // guarded by gate
};

struct Output : Port {
    Output(size_t capacity, size_t per_cycle) : queue(capacity), cycle_events(per_cycle) {}
    SpscRing<OutRecord> queue;
    const size_t cycle_events;  // the most events written in one cycle
    // Guarded by the API mutex: the sender's running status, and whether the
    // sink has gone (for good: a port of the same name later is another one).
    uint8_t running = 0;
    bool gone = false;
    bool seen_joined = false;                         // a new connection shows a cycle late
    std::chrono::steady_clock::time_point checked{};  // when gone was last asked
};

// What the process thread sees: plain pointers, kept alive by the snapshot
// itself, which goes only once the process thread has provably left every
// cycle that could see it (or its client is closed), even when the handles
// were closed before that.
struct Snapshot {
    std::vector<Input*> inputs;
    std::vector<Output*> outputs;
    std::vector<jack_port_t*> idle_outputs;           // pooled: kept empty
    std::vector<std::shared_ptr<const Port>> owners;  // never touched by the process thread
};

using InputList = std::vector<std::shared_ptr<Input>>;

}  // namespace yav::jack
