// Publishing the open ports to the process thread and the delivery thread.
//
// Locking: called with the API mutex held. The process thread reads the
// snapshot without a lock; an old snapshot is freed only after the process
// thread has left every cycle that could have seen it, which Quiesce awaits
// through the cycle counter (odd inside a cycle); one it could not see leave
// is kept until its client is closed. Nothing here lets go of the client: a
// lost server is only noted, for the next platform call. The delivery thread gets
// its own list of shared owners, so an input outlives a callback running on it.
#include <chrono>

#include "layer.h"

namespace yav::jack {

// Publishes the open ports to the process thread and to the delivery
// thread, and returns once the process thread can no longer see the old
// set.
void Jack::Publish() {
    auto* next = new Snapshot;
    auto deliver = std::make_shared<InputList>();
    for (auto& [h, in] : inputs_) {
        if (!Alive(*in)) continue;
        next->inputs.push_back(in.get());
        next->owners.push_back(in);
        deliver->push_back(in);
    }
    for (auto& [h, out] : outputs_) {
        if (!Alive(*out)) continue;
        next->outputs.push_back(out.get());
        next->owners.push_back(out);
    }
    next->idle_outputs = idle_outputs_;
    Snapshot* old = live_.exchange(next);
    delivery_.Serve(std::move(deliver));
    if (Quiesce()) {
        delete old;
    } else {
        retired_.push_back(old);
    }
}

void Jack::FreeRetired() {
    for (Snapshot* s : retired_) delete s;
    retired_.clear();
}

// Waits until the process thread is not inside a cycle that began before
// this call. It marks each cycle by making cycle_ odd, then even again.
bool Jack::Quiesce() {
    const uint64_t c = cycle_.load();
    if ((c & 1) == 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + Requests::kBound;
    while (cycle_.load() == c) {
        // A lost client's thread may never come back; the next call lets go
        // of the client.
        if (lost_.load()) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            lost_.store(true);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

// Waits, within a bound, until the process thread has taken every message
// queued on this output and finished the cycle that wrote them.
void Jack::Flush(Output& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!out.queue.Empty() && !lost_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last of them is in the port buffer once that cycle is over.
    Quiesce();
}

}  // namespace yav::jack
