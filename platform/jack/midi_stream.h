// SPDX-License-Identifier: MIT
// MIDI byte-stream rules shared by the JACK ports: turning received bytes into
// short messages, and the length a short message has on the wire. Plain code
// without state beyond the parser's, safe on the real-time thread.
#pragma once

#include <cstddef>
#include <cstdint>

namespace yav::jack {

// Packs up to three bytes as winmm does: first byte lowest.
constexpr uint32_t Pack(uint8_t b0, uint8_t b1 = 0, uint8_t b2 = 0) {
    return uint32_t{b0} | uint32_t{b1} << 8 | uint32_t{b2} << 16;
}

// Bytes a message with this status byte occupies, status included; 0 for
// bytes that cannot start a short message (data bytes, SysEx start and end).
constexpr int MessageLength(uint8_t status) {
    if (status < 0x80) return 0;
    if (status < 0xF0) {
        const uint8_t kind = status & 0xF0;
        return kind == 0xC0 || kind == 0xD0 ? 2 : 3;
    }
    switch (status) {
        case 0xF0:
        case 0xF7:
            return 0;
        case 0xF1:
        case 0xF3:
            return 2;
        case 0xF2:
            return 3;
        default:  // tune request, undefined system common, real-time
            return 1;
    }
}

// Reads a MIDI byte stream: running status for channel messages, real-time
// bytes delivered where they occur (even inside another message or SysEx),
// system common messages cancelling running status, SysEx skipped, stray data
// bytes dropped. Undefined status bytes (F4, F5, F9, FD) are dropped too.
class StreamParser {
public:
    template <class Emit>
    void Feed(const uint8_t* bytes, size_t n, Emit&& emit) {
        for (size_t i = 0; i < n; ++i) FeedByte(bytes[i], emit);
    }

    template <class Emit>
    void FeedByte(uint8_t b, Emit& emit) {
        if (b >= 0xF8) {
            if (b != 0xF9 && b != 0xFD) emit(Pack(b));
            return;
        }
        if (b >= 0x80) {
            sysex_ = b == 0xF0;
            have_ = 0;
            if (b < 0xF0) {
                running_ = current_ = b;
                return;
            }
            running_ = 0;
            current_ = 0;
            if (b == 0xF6) {
                emit(Pack(b));
            } else if (MessageLength(b) > 1) {
                current_ = b;
            }
            return;
        }
        if (sysex_) return;
        if (current_ == 0) {
            if (running_ == 0) return;
            current_ = running_;
        }
        data_[have_++] = b;
        if (have_ + 1 < MessageLength(current_)) return;
        emit(Pack(current_, data_[0], have_ > 1 ? data_[1] : 0));
        have_ = 0;
        // A finished system common message leaves nothing to run on.
        if (current_ >= 0xF0) current_ = 0;
    }

private:
    uint8_t running_ = 0;  // channel status that data bytes continue, 0 = none
    uint8_t current_ = 0;  // status of the message being assembled, 0 = none
    uint8_t data_[2] = {0, 0};
    int have_ = 0;
    bool sysex_ = false;
};

}  // namespace yav::jack
