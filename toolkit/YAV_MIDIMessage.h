// SPDX-License-Identifier: MIT
// One received MIDI short message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <new>

#include "YAV_Defines.h"

namespace yav::detail {
class MessagePool;
}

class YAV_API TYAV_MIDIMessage : public TObject {
public:
    TYAV_MIDIMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2, uint32_t ATimestamp);
    ~TYAV_MIDIMessage() override = default;

    // A received message comes from its input port's pool (null: the heap),
    // any other from the heap; a plain delete gives either back, on any
    // thread, so a std::unique_ptr<TYAV_MIDIMessage> owns both alike.
    static void* operator new(std::size_t size);
    static void* operator new(std::size_t size, const std::nothrow_t&) noexcept;
    static void* operator new(std::size_t size, yav::detail::MessagePool* pool,
                              const std::nothrow_t&) noexcept;
    static void operator delete(void* p) noexcept;
    static void operator delete(void* p, const std::nothrow_t&) noexcept;
    static void operator delete(void* p, yav::detail::MessagePool* pool,
                                const std::nothrow_t&) noexcept;

    void SetMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2, uint32_t ATimestamp);

    uint32_t Timestamp = 0;  // milliseconds since the input was started
    uint8_t Status = 0;
    uint8_t Data1 = 0;
    uint8_t Data2 = 0;
};
