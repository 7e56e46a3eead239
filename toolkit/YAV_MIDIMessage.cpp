// SPDX-License-Identifier: MIT
#include "YAV_MIDIMessage.h"

#include "YAV_MessagePool.h"

using yav::detail::MessagePool;

TYAV_MIDIMessage::TYAV_MIDIMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2,
                                   uint32_t ATimestamp) {
    SetMessage(AStatus, AData1, AData2, ATimestamp);
}

void TYAV_MIDIMessage::SetMessage(uint8_t AStatus, uint8_t AData1, uint8_t AData2,
                                  uint32_t ATimestamp) {
    Status = AStatus;
    Data1 = AData1;
    Data2 = AData2;
    Timestamp = ATimestamp;
}

// A null pool means the heap. Plain new must not return null, so a failed allocation becomes
// std::bad_alloc here.
void* TYAV_MIDIMessage::operator new(std::size_t size) {
    if (void* p = MessagePool::Allocate(nullptr, size)) return p;
    throw std::bad_alloc();
}

void* TYAV_MIDIMessage::operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return MessagePool::Allocate(nullptr, size);
}

// MidiInCallback allocates through this form. Because it is noexcept, a null result makes the new
// expression skip the constructor and yield null, which the callback tests before delivering.
void* TYAV_MIDIMessage::operator new(std::size_t size, MessagePool* pool,
                                     const std::nothrow_t&) noexcept {
    return MessagePool::Allocate(pool, size);
}

// Only the pointer is passed, so the deleting code need not know whether a pool or the heap
// supplied the memory.
void TYAV_MIDIMessage::operator delete(void* p) noexcept { MessagePool::Free(p); }

void TYAV_MIDIMessage::operator delete(void* p, const std::nothrow_t&) noexcept {
    MessagePool::Free(p);
}

// Pairs with the pool form of new: the language calls it only if construction throws, while an
// ordinary delete uses the one-argument form.
void TYAV_MIDIMessage::operator delete(void* p, MessagePool*, const std::nothrow_t&) noexcept {
    MessagePool::Free(p);
}
