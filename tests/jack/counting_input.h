// SPDX-License-Identifier: MIT
// The toolkit's input port with a handler that only counts what arrives.
#pragma once

#include <atomic>
#include <memory>

#include "YAV_MIDIInput.h"

namespace yav::test {

class Counting : public TYAV_MIDIInput {
public:
    ~Counting() override {
        Stop();
        Close();
    }
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage>) override { count++; }
    std::atomic<int> count{0};
};

}  // namespace yav::test
