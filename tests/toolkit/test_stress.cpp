// SPDX-License-Identifier: MIT
// Ports opened, started, stopped, closed and destroyed by their owner while
// the platform's thread keeps delivering input.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <thread>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "sim.h"

namespace sim = yav::sim;

namespace {

// Counts the messages it gets and, separately, those that arrive after its destructor has stopped
// and closed the port.
class Counter : public TYAV_MIDIInput {
public:
    explicit Counter(std::atomic<int>& late) : late_(late) {}
    ~Counter() override {
        // Stopped here, while the override still exists.
        Stop();
        Close();
        // Set only after both calls have returned, so a message that sees it came later than Stop
        // allows.
        stopped_ = true;
    }
    void OnMessage(std::unique_ptr<TYAV_MIDIMessage> Msg) override {
        if (stopped_) late_++;
        count++;
        // Reads the message, so each delivery touches both the message and this object.
        last_ = Msg->Data1;
    }
    std::atomic<int> count{0};

private:
    // Held by reference because the tally belongs to the test and has to outlive each port.
    std::atomic<int>& late_;
    std::atomic<bool> stopped_{false};
    std::atomic<int> last_{0};
};

// One thread injects without pause while this one builds and tears down 300 sets of ports. The
// sets are destroyed in different states: stopped, closed while started, or still running.
TEST(Stress, InputDeliveredWhileTheOwnerChurnsItsPorts) {
    sim::Reset();
    sim::AddInput("In 0");
    sim::AddInput("In 1");
    sim::AddOutput("Out 0");

    std::atomic<bool> done{false};
    std::thread source([&] {
        uint8_t n = 0;
        while (!done) {
            // The lowest bit of n picks the device, so the two inputs take turns; n wraps to 0
            // after 255.
            sim::InjectShort(n & 1, 0x90, n, 100, n);
            sim::Inject(n & 1, MIM_LONGDATA, 0, 0);
            // Waits for delivery once every 64 passes, which keeps undelivered input from piling
            // up.
            if ((++n & 63) == 0) sim::Drain();
        }
    });

    std::atomic<int> late{0};
    for (int round = 0; round < 300; ++round) {
        auto counted = std::make_unique<Counter>(late);
        TYAV_MIDIInput plain;
        TYAV_MIDIOutput out;
        counted->Open(round & 1);
        // The other input: device 1 in even rounds and device 0 in odd ones, so the two ports
        // never want the same device.
        plain.Open(1 - (round & 1));
        out.Open(0);
        counted->Start();
        plain.Start();
        out.Connect(plain.GetHandle());
        std::this_thread::yield();
        if (round % 3 == 0) {
            counted->Stop();
            // Read after Stop has returned; from here the count must stand still although the
            // source goes on injecting.
            const int atStop = counted->count.load();
            std::this_thread::yield();
            EXPECT_EQ(counted->count.load(), atStop) << "delivered after Stop returned";
        }
        if (round % 5 == 0) counted->Close();  // closed while started
        out.Disconnect(plain.GetHandle());
        counted.reset();
    }
    done = true;
    // The source has to end before the last drain, or new input could still be on its way when the
    // tally is read.
    source.join();
    sim::Drain();
    EXPECT_EQ(late.load(), 0);

    // The world still delivers after all that churn.
    Counter last(late);
    ASSERT_EQ(last.Open(0), YAV_OK);
    ASSERT_EQ(last.Start(), YAV_OK);
    sim::InjectShort(0, 0x90, 1, 1, 1);
    sim::Drain();
    EXPECT_EQ(last.count.load(), 1);
    last.Stop();
    last.Close();
    sim::Reset();
}

}  // namespace
