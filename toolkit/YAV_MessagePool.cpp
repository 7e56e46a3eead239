// SPDX-License-Identifier: MIT
#include "YAV_MessagePool.h"

#include <new>

#include "YAV_MIDIMessage.h"

namespace yav::detail {

// Serves message memory from one array of equal blocks, each a header followed by room for one
// TYAV_MIDIMessage. Allocate tries Take and falls back to the heap; Free steps back from the
// object to its header and hands pool blocks to Give. A pool block moves from ready_ to the
// caller, then to returned_, and to ready_ again once Take finds that list empty.
struct MessagePool::Block {
    Header header;
    alignas(__STDCPP_DEFAULT_NEW_ALIGNMENT__) unsigned char object[sizeof(TYAV_MIDIMessage)];
};

MessagePool* MessagePool::Create(size_t blocks) {
    auto* pool = new (std::nothrow) MessagePool;
    if (!pool) return nullptr;
    pool->blocks_.reset(new (std::nothrow) Block[blocks]);
    if (!pool->blocks_) {
        delete pool;
        return nullptr;
    }
    for (size_t i = 0; i < blocks; ++i) {
        Header& h = pool->blocks_[i].header;
        h.pool = pool;
        // Pushed at the front: with three blocks, Take hands out 2, then 1, then 0.
        h.next = pool->ready_;
        pool->ready_ = &h;
    }
    return pool;
}

// Defined here because destroying blocks_ needs the complete Block.
MessagePool::~MessagePool() = default;

MessagePool::Header* MessagePool::Take(size_t size) {
    if (size > sizeof(Block::object)) return nullptr;
    // One taker at a time; a second one at the same moment uses the heap.
    if (taking_.test_and_set(std::memory_order_acquire)) return nullptr;
    // Acquire pairs with the release in Give, making the returned blocks' next links visible here.
    if (!ready_) ready_ = returned_.exchange(nullptr, std::memory_order_acquire);
    Header* h = ready_;
    if (h) {
        ready_ = h->next;
        refs_.fetch_add(1, std::memory_order_relaxed);
    }
    taking_.clear(std::memory_order_release);
    return h;
}

void MessagePool::Give(Header* h) {
    // Only ever pushed here and emptied whole by Take: no ABA to fear.
    Header* top = returned_.load(std::memory_order_relaxed);
    do {
        // A failed exchange reloads top, so the link is set again on each round.
        h->next = top;
    } while (!returned_.compare_exchange_weak(top, h, std::memory_order_release,
                                              std::memory_order_relaxed));
    // Must stay last: it may delete the pool, and h's memory with it.
    Unref();
}

void MessagePool::Unref() {
    if (refs_.fetch_sub(1, std::memory_order_acq_rel) == 1) delete this;
}

void* MessagePool::Allocate(MessagePool* pool, size_t size) noexcept {
    if (pool) {
        if (Header* h = pool->Take(size)) return h + 1;
    }
    void* raw = ::operator new(sizeof(Header) + size, std::nothrow);
    if (!raw) return nullptr;
    Header* h = new (raw) Header{nullptr, nullptr};
    return h + 1;
}

void MessagePool::Free(void* p) noexcept {
    if (!p) return;
    Header* h = static_cast<Header*>(p) - 1;
    if (h->pool) {
        h->pool->Give(h);
    } else {
        ::operator delete(h);
    }
}

}  // namespace yav::detail
