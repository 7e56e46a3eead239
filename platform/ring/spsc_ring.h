// SPDX-License-Identifier: MIT
// A bounded single-producer, single-consumer queue of fixed-size records:
// the hand-over between JACK's real-time thread and our own threads. Storage
// is allocated once at construction; Push, Peek and Pop never allocate, lock
// or wait.
#pragma once

#include <atomic>
#include <cstddef>
#include <memory>

namespace yav::jack {

template <class T>
class SpscRing {
public:
    // Capacity is rounded up to a power of two.
    explicit SpscRing(size_t capacity) {
        size_t n = 1;
        while (n < capacity) n <<= 1;
        mask_ = n - 1;
        slots_ = std::make_unique<T[]>(n);
    }

    size_t Capacity() const { return mask_ + 1; }

    // Producer side.
    bool Push(const T& v) {
        const size_t tail = tail_.load(std::memory_order_relaxed);
        // Each side reads the other's index only when its last reading no
        // longer suffices, so that the two seldom pass a cache line between
        // them.
        if (tail - head_seen_ > mask_) {
            head_seen_ = head_.load(std::memory_order_acquire);
            if (tail - head_seen_ > mask_) return false;
        }
        slots_[tail & mask_] = v;
        tail_.store(tail + 1, std::memory_order_release);
        return true;
    }

    // Consumer side: look at the oldest record without taking it.
    bool Peek(T& v) {
        const size_t head = head_.load(std::memory_order_relaxed);
        if (head == tail_seen_) {
            tail_seen_ = tail_.load(std::memory_order_acquire);
            if (head == tail_seen_) return false;
        }
        v = slots_[head & mask_];
        return true;
    }

    // Consumer side: drop the record that Peek returned.
    void Drop() {
        head_.store(head_.load(std::memory_order_relaxed) + 1, std::memory_order_release);
    }

    bool Pop(T& v) {
        if (!Peek(v)) return false;
        Drop();
        return true;
    }

    // Either side: whether the consumer has taken everything pushed so far.
    bool Empty() const {
        return head_.load(std::memory_order_acquire) == tail_.load(std::memory_order_acquire);
    }

private:
    std::unique_ptr<T[]> slots_;
    size_t mask_ = 0;
    alignas(64) std::atomic<size_t> head_{0};
    size_t tail_seen_ = 0;  // the consumer's
    alignas(64) std::atomic<size_t> tail_{0};
    size_t head_seen_ = 0;  // the producer's
};

}  // namespace yav::jack
