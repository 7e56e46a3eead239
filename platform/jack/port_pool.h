// SPDX-License-Identifier: MIT
// Our ports of closed handles, disconnected, for the next open to take:
// unregistering a port while the server notifies us of graph changes now and
// then crashed libjack's notification thread. Idle outputs are still emptied
// every cycle (the snapshot carries them), so a sink never reads stale data.
//
// Owns: the idle ports of each direction, all of the current client.
//
// Locking: the API mutex, held by every caller.
#pragma once

#include <jack/jack.h>

#include <string>
#include <vector>

#include "client.h"

namespace yav::jack {

class PortPool {
public:
    // A port for a new handle (flags: JackPortIsInput or JackPortIsOutput),
    // from the pool or registered; null on failure.
    jack_port_t* Take(Client& client, unsigned long flags, const std::string& name) {
        std::vector<jack_port_t*>& idle = Idle(flags);
        if (idle.empty()) return client.Register(name, flags);
        jack_port_t* port = idle.back();
        idle.pop_back();
        return port;
    }
    // Back into the pool, once parted from everything; dropped when the
    // server did not answer.
    void Give(Client& client, unsigned long flags, jack_port_t* port) {
        if (client.PartPort(port)) Idle(flags).push_back(port);
    }
    // Whether a port of that direction would be registered afresh.
    bool Empty(unsigned long flags) { return Idle(flags).empty(); }
    // The client went: its ports with it.
    void Clear() {
        idle_inputs_.clear();
        idle_outputs_.clear();
    }
    const std::vector<jack_port_t*>& IdleOutputs() const { return idle_outputs_; }

private:
    std::vector<jack_port_t*>& Idle(unsigned long flags) {
        return flags == JackPortIsInput ? idle_inputs_ : idle_outputs_;
    }

    std::vector<jack_port_t*> idle_inputs_;
    std::vector<jack_port_t*> idle_outputs_;
};

}  // namespace yav::jack
