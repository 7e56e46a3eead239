// SPDX-License-Identifier: MIT
// Where received messages' memory comes from: the input port's own pool, so
// that a steady stream costs no allocator call; the heap once a handler keeps
// more than the pool holds; and messages that outlive their port, or go on
// another thread, stay sound. The platform's callback is called directly, as
// the platform's thread would.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <memory>
#include <mutex>
#include <new>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "keeping_input.h"

// Counts the allocations each thread makes.
static thread_local long tl_allocations = 0;
void* operator new(std::size_t n) {
    ++tl_allocations;
    if (void* p = std::malloc(n ? n : 1)) return p;
    throw std::bad_alloc();
}
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
    ++tl_allocations;
    return std::malloc(n ? n : 1);
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace {

void Deliver(TYAV_MIDIInput& port, uint32_t i) {
    const DWORD_PTR word = 0x90u | (i & 0x7F) << 8 | ((i >> 7) & 0x7F) << 16;
    MidiInCallback(nullptr, MIM_DATA, reinterpret_cast<DWORD_PTR>(&port.Receiver), word, i);
}

bool Carries(const TYAV_MIDIMessage& m, uint32_t i) {
    return m.Status == 0x90 && m.Data1 == (i & 0x7F) && m.Data2 == ((i >> 7) & 0x7F) &&
           m.Timestamp == i;
}

using Keeper = yav::test::KeepingInput;

TEST(MessagePool, AHandlerThatLetsMessagesGoCostsNoAllocation) {
    TYAV_MIDIInput port;  // the default handler drops each message
    const long before = tl_allocations;
    for (uint32_t i = 0; i < 20000; ++i) Deliver(port, i);
    EXPECT_EQ(tl_allocations - before, 0);
}

TEST(MessagePool, KeptMessagesPastThePoolComeFromTheHeapAndOutliveThePort) {
    std::vector<std::unique_ptr<TYAV_MIDIMessage>> kept;
    long heap = 0;
    {
        Keeper port;
        port.messages.reserve(5000);
        const long before = tl_allocations;
        for (uint32_t i = 0; i < 5000; ++i) Deliver(port, i);
        heap = tl_allocations - before;
        kept = std::move(port.messages);
    }
    // Some came from the pool, the rest from the heap.
    EXPECT_GT(heap, 0);
    EXPECT_LT(heap, 5000);
    ASSERT_EQ(kept.size(), 5000u);
    for (uint32_t i = 0; i < kept.size(); ++i) ASSERT_TRUE(Carries(*kept[i], i)) << i;
    // The port is gone; its pool goes with the last of these.
    kept.clear();
}

TEST(MessagePool, MessagesLetGoOnAnotherThreadGoBackSoundly) {
    // The handler hands each message to a consumer thread, which lets it go
    // while the platform's thread takes blocks from the same pool.
    class Forwarder : public TYAV_MIDIInput {
    public:
        void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override {
            std::lock_guard lock(m);
            queue.push_back(std::move(Msg));
        }
        std::mutex m;
        std::vector<std::unique_ptr<TYAV_MIDIMessage>> queue;
    };
    auto port = std::make_unique<Forwarder>();
    std::atomic<bool> done{false};
    uint32_t next = 0;
    int wrong = 0;
    std::thread consumer([&] {
        for (;;) {
            const bool finished = done.load();
            std::vector<std::unique_ptr<TYAV_MIDIMessage>> batch;
            {
                std::lock_guard lock(port->m);
                batch.swap(port->queue);
            }
            if (finished && batch.empty()) return;
            for (auto& m : batch) {
                if (!Carries(*m, next++)) wrong++;
            }
            std::this_thread::yield();
        }
    });
    constexpr uint32_t kMessages = 200000;
    std::thread platform([&] {
        for (uint32_t i = 0; i < kMessages; ++i) Deliver(*port, i);
    });
    platform.join();
    done = true;
    consumer.join();
    EXPECT_EQ(next, kMessages);
    EXPECT_EQ(wrong, 0);
}

TEST(MessagePool, MessagesMadeByOthersUseTheHeapAndDeleteAlike) {
    auto made = std::make_unique<TYAV_MIDIMessage>(0x80, 1, 2, 3);
    auto* plain = new (std::nothrow) TYAV_MIDIMessage(0xB0, 4, 5, 6);
    ASSERT_NE(plain, nullptr);
    EXPECT_EQ(made->Status, 0x80);
    EXPECT_EQ(plain->Data2, 5);
    delete plain;
}

}  // namespace
