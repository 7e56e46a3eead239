// SPDX-License-Identifier: MIT
// Publishing the open ports to the process thread and the delivery thread
// (published.h has the locking rules).
#include "published.h"

#include <chrono>
#include <thread>

#include "requests.h"

namespace yav::jack {

void Published::Publish(const std::vector<std::shared_ptr<Input>>& inputs,
                        const std::vector<std::shared_ptr<Output>>& outputs,
                        const std::vector<jack_port_t*>& idle_outputs) {
    auto* next = new Snapshot;
    auto deliver = std::make_shared<InputList>();
    for (const auto& in : inputs) {
        next->inputs.push_back(in.get());
        next->owners.push_back(in);
        deliver->push_back(in);
    }
    for (const auto& out : outputs) {
        next->outputs.push_back(out.get());
        next->owners.push_back(out);
    }
    next->idle_outputs = idle_outputs;
    Snapshot* old = live_.exchange(next);
    delivery_.Serve(std::move(deliver));
    if (Quiesce()) {
        delete old;
    } else {
        retired_.push_back(old);
    }
}

std::string Published::LostWhy() const {
    switch (lost_by_.load()) {
        case kShutDown:
            return shutdown_reason_[0]
                       ? std::string("the server shut the client down (") + shutdown_reason_ + ")"
                       : "the server shut the client down";
        case kNoting:
            return "the server shut the client down";
        case kStalled:
            return "its process thread was not seen ending a cycle for " +
                   std::to_string(Requests::kBound.count() / 1000) + " s";
        default:
            return {};
    }
}

void Published::FreeRetired() {
    for (Snapshot* s : retired_) delete s;
    retired_.clear();
}

// Waits until the process thread is not inside a cycle that began before
// this call. It marks each cycle by making cycle_ odd, then even again.
bool Published::Quiesce() {
    const uint64_t c = cycle_.load();
    if ((c & 1) == 0) return true;
    const auto deadline = std::chrono::steady_clock::now() + Requests::kBound;
    while (cycle_.load() == c) {
        // A lost client's thread may never come back; the next call lets go
        // of the client.
        if (lost_.load()) return false;
        if (std::chrono::steady_clock::now() >= deadline) {
            int none = kNotLost;
            lost_by_.compare_exchange_strong(none, kStalled);
            lost_.store(true);
            return false;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(50));
    }
    return true;
}

void Published::Flush(Output& out) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (!out.queue.Empty() && !lost_.load() && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    // The last of them is in the port buffer once that cycle is over.
    Quiesce();
}

}  // namespace yav::jack
