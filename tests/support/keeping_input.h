// SPDX-License-Identifier: MIT
// The input port as a program would derive from it, keeping what arrives and
// the thread it came on.
#pragma once

#include <memory>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "YAV_MIDIInput.h"

namespace yav::test {

class KeepingInput : public TYAV_MIDIInput {
public:
    ~KeepingInput() override {
        // Stopped here, while the override still exists.
        Stop();
        Close();
    }
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override {
        std::lock_guard lock(mu);
        thread = std::this_thread::get_id();
        Noting(*Msg);
        messages.push_back(std::move(Msg));
    }
    size_t Count() {
        std::lock_guard lock(mu);
        return messages.size();
    }
    // What has arrived since the last call.
    std::vector<std::unique_ptr<TYAV_MIDIMessage>> Take() {
        std::lock_guard lock(mu);
        return std::exchange(messages, {});
    }

    std::mutex mu;
    std::vector<std::unique_ptr<TYAV_MIDIMessage>> messages;
    std::thread::id thread;

protected:
    // On the delivering thread, under the lock, before the message is kept.
    virtual void Noting(const TYAV_MIDIMessage&) {}
};

}  // namespace yav::test
