// SPDX-License-Identifier: MIT
// Memory for received messages, one pool per input port. The input thread
// takes blocks; a message deleted on any thread gives its block back, so a
// steady stream of messages costs no allocator call (an allocator may lock,
// or wait behind another thread). When the pool is empty, because a handler
// keeps many messages, blocks come from the heap. The pool lives on after its
// port while messages it lent are alive, and goes with the last of them.
//
// Every block, pooled or not, starts with a header naming its pool, which is
// how delete tells the two apart. Taking and giving back never lock: blocks
// come back onto a lock-free stack, which the taking side empties whole into
// a list of its own when that runs dry.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace yav::detail {

class MessagePool {
public:
    // Null when there is no memory for it.
    static MessagePool* Create(size_t blocks);

    // The owner lets go; the pool goes once every lent block is back.
    void Release() { Unref(); }

    // A block of at least `size` bytes from the pool or else the heap; null
    // when neither has one. `pool` may be null (the heap alone).
    static void* Allocate(MessagePool* pool, size_t size) noexcept;
    // Gives a block from Allocate back to where it came from.
    static void Free(void* p) noexcept;

    MessagePool(const MessagePool&) = delete;
    MessagePool& operator=(const MessagePool&) = delete;

private:
    // As aligned as operator new's memory, so the object after it is too.
    struct alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) Header {
        MessagePool* pool;  // null: from the heap
        Header* next;       // while free
    };
    struct Block;

    MessagePool() = default;
    ~MessagePool();
    Header* Take(size_t size);
    void Give(Header* h);
    void Unref();

    std::unique_ptr<Block[]> blocks_;
    std::atomic<Header*> returned_{nullptr};  // given back, by any thread
    Header* ready_ = nullptr;                 // the taker's own, while it holds taking_
    std::atomic_flag taking_ = ATOMIC_FLAG_INIT;
    std::atomic<size_t> refs_{1};  // the owner's, and one per lent block
};

}  // namespace yav::detail
