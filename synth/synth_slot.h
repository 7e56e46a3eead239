// SPDX-License-Identifier: MIT
// Where a device's synthesizer lives while it plays, and how another one,
// built anew for files that changed, takes its place.
//
// - The watcher (font_watch.h) builds the new synthesizer and Offers it.
// - The thread that holds the device's synthesizer API at that moment (the
//   MIDI thread, in order with the device's messages: see synth_host.h)
//   Adopts it: the channels' state carries over (which may read samples
//   from disk), the pointer changes, and the synthesizer replaced is put
//   aside with the process cycle count of that moment.
// - The process thread renders whatever the slot points to; the one put
//   aside may still be rendering until that cycle ends. Once a later cycle
//   has ended, the watcher takes it back (TakeRetired) and deletes it there.
// One offer travels at a time: a new one replaces one not yet adopted, and
// none is accepted while the last one replaced is not taken back.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "device_synth.h"

namespace yav::sfsynth {

class SynthSlot {
public:
    explicit SynthSlot(std::unique_ptr<DeviceSynth> synth) : current_(synth.release()) {}
    ~SynthSlot() {
        delete current_.load();
        delete pending_.load();
        delete retired_.load();
    }
    SynthSlot(const SynthSlot&) = delete;
    SynthSlot& operator=(const SynthSlot&) = delete;

    DeviceSynth* operator->() const { return current_.load(std::memory_order_acquire); }
    DeviceSynth* Get() const { return current_.load(std::memory_order_acquire); }

    // The watcher's: false, leaving `next` with the caller, while the last
    // synthesizer replaced has not been taken back.
    bool Offer(std::unique_ptr<DeviceSynth>& next) {
        if (retired_.load() != nullptr) return false;
        delete pending_.exchange(next.release());
        offers_.fetch_add(1);
        return true;
    }
    // How many offers were made: a new count asks the holder of the API to
    // adopt.
    uint64_t Offers() const { return offers_.load(std::memory_order_acquire); }

    // The API holder's: false when nothing is on offer (the adoption of an
    // earlier offer took it). `cycles` counts the process cycles ended; read
    // after the pointer changed, a count past it means that no cycle still
    // renders the synthesizer replaced.
    bool Adopt(const std::atomic<uint64_t>& cycles) {
        DeviceSynth* next = pending_.exchange(nullptr);
        if (next == nullptr) return false;
        DeviceSynth* before = current_.load();
        next->TakeChannelsFrom(*before);
        current_.store(next);
        retired_at_.store(cycles.load());
        retired_.store(before);
        return true;
    }

    // The watcher's: the synthesizer replaced, once the count of process
    // cycles ended, `cycle`, is past the one it was replaced at.
    std::unique_ptr<DeviceSynth> TakeRetired(uint64_t cycle) {
        if (retired_.load() == nullptr || cycle <= retired_at_.load()) return nullptr;
        return std::unique_ptr<DeviceSynth>(retired_.exchange(nullptr));
    }
    // Whether an offer is on its way or what it replaced is still out.
    bool Busy() const { return pending_.load() != nullptr || retired_.load() != nullptr; }

private:
    std::atomic<DeviceSynth*> current_;
    std::atomic<DeviceSynth*> pending_{nullptr};
    std::atomic<DeviceSynth*> retired_{nullptr};
    std::atomic<uint64_t> retired_at_{0};
    std::atomic<uint64_t> offers_{0};
};

}  // namespace yav::sfsynth
