// SPDX-License-Identifier: MIT
// The ports as the process thread sees them: the published snapshot, the old
// ones it might still see, the cycle counter that tells when it no longer
// does, and the process callback that reads them (process.cpp).
//
// Owns: the live snapshot, the retired ones, the cycle counter and the client
// the process thread reads its cycle times from.
//
// Locking: everything but the process side runs with the API mutex held. The
// process thread reads the live snapshot without a lock; an old snapshot is
// freed only after the process thread has left every cycle that could have
// seen it, which Quiesce awaits through the cycle counter (odd inside a
// cycle); one it could not see leave is kept until its client is closed.
// Nothing here lets go of the client: a lost server is only noted, for the
// next platform call. The delivery thread gets its own list of shared owners,
// so an input outlives a callback running on it.
#pragma once

#include <jack/jack.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "delivery.h"

namespace yav::jack {

class Published {
public:
    // `lost`: the client's lost mark, which waits give up on and the
    // shutdown notice sets. `delivery` is only stored here.
    Published(std::atomic<bool>& lost, Delivery& delivery) : lost_(lost), delivery_(delivery) {}

    // Publishes these ports to the process thread and to the delivery
    // thread, and returns once the process thread can no longer see the old
    // set (or keeps the old set until its client is closed).
    void Publish(const std::vector<std::shared_ptr<Input>>& inputs,
                 const std::vector<std::shared_ptr<Output>>& outputs,
                 const std::vector<jack_port_t*>& idle_outputs);
    // False when the process thread could not be seen leaving its cycle.
    bool Quiesce();
    // Frees snapshots that no process thread can see any more.
    void FreeRetired();
    // Waits, within a bound, until the process thread has taken every message
    // queued on this output and finished the cycle that wrote them.
    void Flush(Output& out);

    // The client whose process thread reads the snapshot from now on.
    void Use(jack_client_t* c) { rt_client_ = c; }
    // The client is going: its process thread sees no ports from its next
    // cycle on, and the snapshot waits among the retired.
    void Withdraw() { retired_.push_back(live_.exchange(nullptr)); }
    // Its client is closed: nothing sees the retired ones any more.
    void Closed() {
        rt_client_ = nullptr;
        FreeRetired();
    }
    // Closed at exit: the live one goes too.
    void ClosedAtExit() {
        rt_client_ = nullptr;
        delete live_.exchange(nullptr);
    }

    // Why the lost mark was set here: the server's shutdown notice (with
    // its reason) or a cycle the process thread was not seen leaving; empty
    // when it was not set here. ForgetWhy clears it for the next client.
    std::string LostWhy() const;
    void ForgetWhy() { lost_by_.store(kNotLost); }

    // --- process.cpp (the process thread, and libjack's notice thread) ---
    static int ProcessThunk(jack_nframes_t nframes, void* arg);
    static void ShutdownThunk(jack_status_t, const char*, void* arg);

private:
    void Process(jack_nframes_t nframes);

    std::atomic<bool>& lost_;
    // Set before the lost mark, by whoever sets it first; the notice's
    // reason is written while it reads kNoting.
    enum : int { kNotLost, kNoting, kShutDown, kStalled };
    std::atomic<int> lost_by_{kNotLost};
    char shutdown_reason_[160] = {};
    Delivery& delivery_;
    std::atomic<jack_client_t*> rt_client_{nullptr};
    // Snapshots that a process thread might still see: freed once its client
    // has been closed.
    std::vector<Snapshot*> retired_;
    std::atomic<Snapshot*> live_{nullptr};
    std::atomic<uint64_t> cycle_{0};
};

}  // namespace yav::jack
