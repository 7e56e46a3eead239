// SPDX-License-Identifier: MIT
// The layer's one object: the open handles and the operations on them, each
// made of the parts' own steps (layer.h has the map).
//
// Owns: the API mutex, the handle tables and the next handle number, and the
// parts themselves.
//
// Locking: each operation takes the API mutex for its work on the client and
// the handle tables, and never holds it while user code runs (the open and
// close notices) or while an input's gate is awaited. Stopping and closing an
// input take its gate first and the API mutex after, never both at once, so
// a callback may call any of these.
#pragma once

#include <jack/jack.h>

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "client.h"
#include "connections.h"
#include "exit_signals.h"
#include "delivery.h"
#include "layer.h"
#include "port_pool.h"
#include "published.h"
#include "yav/platform.h"

namespace yav::jack {

class Handles {
public:
    static Handles& Get();

    // Device lists.
    UINT Count(unsigned long flags);
    bool DeviceName(unsigned long flags, UINT_PTR index, std::string& name);

    // Handles.
    MMRESULT OpenInput(HMIDIIN* out, UINT id, MIDICALLBACK callback, DWORD_PTR instance);
    MMRESULT OpenOutput(HMIDIOUT* out, UINT id);
    MMRESULT StartInput(uintptr_t h);
    MMRESULT StopInput(uintptr_t h);
    MMRESULT CloseInput(uintptr_t h);
    MMRESULT CloseOutput(uintptr_t h);
    MMRESULT Send(uintptr_t h, DWORD message);
    MMRESULT Connect(uintptr_t in, uintptr_t out);
    MMRESULT Disconnect(uintptr_t in, uintptr_t out);

    bool OnProcessThread();
    uint64_t Dropped(uintptr_t h);
    uint64_t FollowWakes() const { return delivery_.FollowWakes(); }
    size_t QueueCapacity(uintptr_t h);

private:
    Handles();

    // --- API mutex held ---
    // Every platform call on handles or devices starts here: the one place
    // where a lost client is let go, so none goes under a running call.
    void Enter();
    // Enter, then opens a client when there is none; false without a server.
    bool EnsureClient();
    // The server went away, dropped us or stalls: every port of that client
    // is dead.
    void Reset();
    // Reads the device list of that direction anew.
    void List(unsigned long flags);
    // The list the program's last count call read for that direction (read
    // now when it has made none): what a device index means. The port that
    // index `id` of it names, when it still exists under that name;
    // MMSYSERR_BADDEVICEID otherwise.
    MMRESULT ListedPort(unsigned long flags, UINT id, std::string& port);
    // Publishes the live handles' ports (and `also_idle`, a port to be
    // emptied every cycle from now on) to the process and delivery threads.
    void Publish(jack_port_t* also_idle = nullptr);
    // Whether the sink of an open output has gone.
    bool SinkGone(Output& out);
    // Waits, within a bound, until the process thread sees the port joined:
    // a new connection carries data only then (PipeWire's JACK sets its
    // link up after jack_connect has returned).
    void AwaitJoined(const Port& p);
    // Both ends of a thru connection, looked up and checked alike by Connect
    // and Disconnect.
    MMRESULT ThruEnds(uintptr_t hin, uintptr_t hout, Input*& in, Output*& out);
    // Takes the API mutex itself.
    std::shared_ptr<Input> FindInput(uintptr_t h);
    // On the signal thread: parts our connections, then hands the signal on.
    void EndConnections(const ExitSignals::Caught& caught);
    // Takes the API mutex itself.
    void AtExit();

    ApiMutex mu_;  // the API mutex
    Client client_;
    // Given the delivery thread before it is built: it only keeps the reference.
    Published published_{client_.LostMark(), delivery_};
    Delivery delivery_;
    PortPool pool_;
    Connections connections_{[](const ExitSignals::Caught& c) { Get().EndConnections(c); }};
    uintptr_t next_id_ = 1;
    std::map<uintptr_t, std::shared_ptr<Input>> inputs_;
    std::map<uintptr_t, std::shared_ptr<Output>> outputs_;
};

}  // namespace yav::jack
