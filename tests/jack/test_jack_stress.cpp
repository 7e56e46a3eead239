// SPDX-License-Identifier: MIT
// Handles opened, started, stopped and closed from several threads while a
// source floods them, and senders on several threads at once.
#include <gtest/gtest.h>

#include <atomic>
#include <random>
#include <thread>
#include <vector>

#include "jack_env.h"
#include "delivery_check.h"
#include "peer_client.h"
#include "yav/platform.h"

using namespace yav::test;

namespace {

// A short period, so that many cycles pass while the threads churn.
testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment(128));

struct Watch {
    std::atomic<bool> gated{true};  // set before start, and once stop or close returned
    std::atomic<int> late{0};       // MIM_DATA while gated
    std::atomic<int> delivered{0};
};

void CALLBACK Check(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* w = reinterpret_cast<Watch*>(instance);
    if (w->gated) w->late++;
    w->delivered++;
}

TEST(Stress, NoCallbackOnceStopOrCloseHasReturned) {
    PeerClient source;
    ASSERT_TRUE(source.Open("yav-flood", {"a", "b"}, {}));
    std::atomic<bool> done{false};
    std::thread flood([&] {
        uint8_t n = 0;
        while (!done) {
            source.Send(n & 1, {0x90, uint8_t(n & 0x7F), 0x40});
            if ((++n & 15) == 0) std::this_thread::sleep_for(100us);
        }
    });

    std::atomic<int> late{0}, delivered{0}, failures{0};
    std::vector<std::thread> churners;
    for (int t = 0; t < 4; ++t) {
        churners.emplace_back([&, t] {
            std::mt19937 rng(t);
            for (int round = 0; round < 40; ++round) {
                Watch w;
                HMIDIIN h = nullptr;
                if (midiInOpen(&h, rng() % 2, reinterpret_cast<DWORD_PTR>(&Check),
                               reinterpret_cast<DWORD_PTR>(&w),
                               CALLBACK_FUNCTION) != MMSYSERR_NOERROR) {
                    failures++;
                    continue;
                }
                for (int k = 0; k < 3; ++k) {
                    w.gated = false;
                    if (midiInStart(h) != MMSYSERR_NOERROR) failures++;
                    std::this_thread::sleep_for(std::chrono::microseconds(rng() % 3000));
                    if (k == 2 && (rng() & 1)) break;  // sometimes closed while started
                    if (midiInStop(h) != MMSYSERR_NOERROR) failures++;
                    w.gated = true;
                }
                if (midiInClose(h) != MMSYSERR_NOERROR) failures++;
                w.gated = true;
                // Any call still to come would find w gone; give it the
                // chance to show up as a late call first.
                std::this_thread::sleep_for(500us);
                late += w.late;
                delivered += w.delivered;
            }
        });
    }
    std::thread lister([&] {
        while (!done) {
            MIDIINCAPSA caps;
            for (UINT i = 0, n = midiInGetNumDevs(); i < n; ++i)
                midiInGetDevCapsA(i, &caps, sizeof caps);
        }
    });
    for (auto& c : churners) c.join();
    done = true;
    flood.join();
    lister.join();

    EXPECT_EQ(failures, 0);
    EXPECT_EQ(late, 0);
    EXPECT_GT(delivered, 0);
}

TEST(Stress, SendersOnSeveralThreadsKeepEachHandlesOrder) {
    constexpr int kThreads = 4;
    constexpr int kMessages = 3000;
    PeerClient sink;
    ASSERT_TRUE(sink.Open("yav-sinks", {}, {"s0", "s1", "s2", "s3"}));
    std::vector<HMIDIOUT> outs(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        ASSERT_EQ(midiOutOpen(&outs[t], t, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    std::atomic<int> failures{0};
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kMessages; ++i) {
                const DWORD word =
                    0xB0u | uint32_t(i & 0x7F) << 8 | uint32_t((i >> 7) & 0x7F) << 16;
                MMRESULT r;
                while ((r = midiOutShortMsg(outs[t], word)) == MIDIERR_NOTREADY)
                    std::this_thread::yield();
                if (r != MMSYSERR_NOERROR) failures++;
            }
        });
    }
    // Meanwhile another handle comes and goes on the same sinks.
    std::thread churn([&] {
        for (int i = 0; i < 50; ++i) {
            HMIDIOUT h = nullptr;
            if (midiOutOpen(&h, i % kThreads, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) continue;
            midiOutShortMsg(h, 0x000000FE);  // active sensing, which the check skips
            midiOutClose(h);
        }
    });
    for (auto& s : senders) s.join();
    churn.join();
    EXPECT_EQ(failures, 0);
    for (int t = 0; t < kThreads; ++t) {
        SCOPED_TRACE(t);
        std::vector<std::vector<uint8_t>> got, sent;
        for (int i = 0; i < kMessages; ++i)
            sent.push_back({0xB0, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)});
        for (;;) {
            auto more = sink.Receive(t, 1, got.size() < sent.size() ? 10s : 0s);
            if (more.empty()) break;
            for (auto& e : more) {
                if (e.size == 3) got.push_back(e.Bytes());
            }
            if (got.size() >= sent.size()) break;
        }
#if defined(__SANITIZE_THREAD__)
        // Under ThreadSanitizer libjack itself loses MIDI events when a port
        // carries several in one cycle (two bare libjack clients show it), so
        // only the threads' dealings are checked here, not what arrived.
        (void)got;
#else
        EXPECT_TRUE(DeliveredInOrder(got, sent, sink.Xruns()));
#endif
        midiOutClose(outs[t]);
    }
}

}  // namespace
