// SPDX-License-Identifier: MIT
// Any bytes as received MIDI data: every message the parser hands on must be
// a whole short message under its own status, real-time bytes must never
// change what else is read, and nothing but real-time comes out of SysEx.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "midi_stream.h"

using yav::jack::MessageLength;
using yav::jack::StreamParser;

namespace {

bool IsRealTime(uint8_t b) { return b >= 0xF8; }

void Check(bool ok) {
    if (!ok) std::abort();
}

// A message as packed: status in the low byte, unused data bytes zero, and
// its data bytes below 0x80.
void CheckWhole(uint32_t m) {
    const uint8_t status = m & 0xFF, d1 = (m >> 8) & 0xFF, d2 = (m >> 16) & 0xFF;
    Check((m >> 24) == 0);
    const int length = MessageLength(status);
    Check(length > 0);
    Check(status != 0xF4 && status != 0xF5 && status != 0xF9 && status != 0xFD);
    Check(length > 1 ? d1 < 0x80 : d1 == 0);
    Check(length > 2 ? d2 < 0x80 : d2 == 0);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    StreamParser parser;
    std::vector<uint32_t> others, realTime;
    std::vector<uint8_t> withoutRealTime;
    bool inSysEx = false;
    uint8_t status = 0;    // the last status byte other than real-time
    uint8_t previous = 0;  // the byte other than real-time before this one
    for (size_t i = 0; i < size; ++i) {
        const uint8_t b = data[i];
        if (!IsRealTime(b)) {
            if (!withoutRealTime.empty()) previous = withoutRealTime.back();
            withoutRealTime.push_back(b);
            if (b >= 0x80) {
                inSysEx = b == 0xF0;
                status = b;
            }
        }
        int emitted = 0;
        auto emit = [&](uint32_t m) {
            CheckWhole(m);
            ++emitted;
            if (IsRealTime(b)) {
                // A real-time byte yields itself and nothing else.
                Check(m == b);
                realTime.push_back(m);
                return;
            }
            Check(!inSysEx);
            // A message comes out on the byte that completes it, under the
            // status in force, its data bytes the ones just read.
            Check((m & 0xFF) == status);
            const int length = MessageLength(status);
            if (length == 1) Check(b == status);
            if (length == 2) Check(b < 0x80 && (m >> 8) == b);
            if (length == 3) Check(b < 0x80 && (m >> 16) == b && ((m >> 8) & 0xFF) == previous);
            others.push_back(m);
        };
        parser.FeedByte(b, emit);
        Check(emitted <= 1);
    }

    // Every defined real-time byte comes through, in order.
    size_t k = 0;
    for (size_t i = 0; i < size; ++i)
        if (IsRealTime(data[i]) && data[i] != 0xF9 && data[i] != 0xFD)
            Check(k < realTime.size() && realTime[k++] == data[i]);
    Check(k == realTime.size());

    // Without its real-time bytes the stream yields the same other messages.
    StreamParser plain;
    std::vector<uint32_t> again;
    plain.Feed(withoutRealTime.data(), withoutRealTime.size(),
               [&](uint32_t m) { again.push_back(m); });
    Check(again == others);
    return 0;
}
