// SPDX-License-Identifier: MIT
// Received MIDI: from a real JACK source to the callback, off JACK's
// real-time thread, gated by start and stop.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <deque>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "jack_env.h"
#include "jack_platform.h"
#include "keeping_input.h"
#include "midi_stream.h"
#include "peer_client.h"
#include "yav/platform.h"

using namespace yav::test;
using yav::jack::Pack;

namespace {

testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment);

// A fence that ends every case: a message no case sends otherwise.
const std::vector<uint8_t> kFence = {0x8F, 0x7F, 0x7F};
const uint32_t kFenceMessage = Pack(0x8F, 0x7F, 0x7F);

struct Received {
    uint32_t message;
    uint32_t timestamp;
};

// What a raw winmm callback saw.
struct Log {
    std::mutex mu;
    std::vector<UINT> notices;  // message numbers, in order
    std::vector<Received> data;
    std::atomic<int> off_thread{0};  // calls made on JACK's process thread
    std::atomic<bool> stop_in_callback{false};
    std::atomic<bool> close_in_callback{false};
    std::atomic<MMRESULT> callback_result{MMSYSERR_NOERROR};

    size_t DataCount() {
        std::lock_guard lock(mu);
        return data.size();
    }
    bool HasFence() {
        std::lock_guard lock(mu);
        for (auto& r : data) {
            if (r.message == kFenceMessage) return true;
        }
        return false;
    }
};

void CALLBACK Record(HMIDIIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR p2) {
    auto* log = reinterpret_cast<Log*>(instance);
    if (yav::jack::OnProcessThread()) log->off_thread++;
    {
        std::lock_guard lock(log->mu);
        log->notices.push_back(msg);
        if (msg == MIM_DATA)
            log->data.push_back({static_cast<uint32_t>(p1), static_cast<uint32_t>(p2)});
    }
    if (msg != MIM_DATA) return;
    if (log->stop_in_callback.exchange(false)) log->callback_result = midiInStop(h);
    if (log->close_in_callback.exchange(false)) log->callback_result = midiInClose(h);
}

class Input : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Open("yav-source", {"out", "tick"}, {}));
        // Our own client sees new ports a little later (PipeWire's JACK),
        // and until then device 0 may be the place of the last test's source.
        ASSERT_TRUE(Eventually([] {
            TYAV_MIDIInput source;
            int32_t index = -1;
            return source.FindDevice("yav-source:out", index) == YAV_OK && index == 0;
        }));
    }
    // Whatever a failed test left open is closed before its logs go.
    void TearDown() override {
        for (HMIDIIN h : opened_) midiInClose(h);
    }

    Log& NewLog() { return logs_.emplace_back(); }

    // The first device, opened with this callback and started.
    HMIDIIN OpenStarted(MIDICALLBACK callback, void* instance) {
        HMIDIIN h = nullptr;
        EXPECT_EQ(midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(callback),
                             reinterpret_cast<DWORD_PTR>(instance), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        opened_.push_back(h);
        EXPECT_EQ(midiInStart(h), MMSYSERR_NOERROR);
        WaitJoined();
        return h;
    }

    // Until the source's connection to our port is in the running graph: an
    // event sent before then may go out in a cycle that has none yet.
    void WaitJoined() {
        EXPECT_TRUE(Eventually([&] { return peer_.Joined(0); }));
    }

    HMIDIIN Open(Log& log) {
        HMIDIIN h = nullptr;
        EXPECT_EQ(midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(&Record),
                             reinterpret_cast<DWORD_PTR>(&log), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        opened_.push_back(h);
        WaitJoined();
        return h;
    }

    // Returns once the source has sent `bytes` and our client has read the
    // cycle that carried them: a later cycle has begun.
    void SendAndSettle(const std::vector<uint8_t>& bytes) {
        peer_.TakeSent(0);
        peer_.TakeSent(1);
        ASSERT_TRUE(peer_.Send(0, bytes));
        ASSERT_TRUE(Eventually([&] { return !peer_.TakeSent(0).empty(); }));
        ASSERT_TRUE(peer_.Send(1, {0xFE}));  // on a port nobody listens to
        ASSERT_TRUE(Eventually([&] { return !peer_.TakeSent(1).empty(); }));
    }

    std::deque<Log> logs_;
    std::vector<HMIDIIN> opened_;
    PeerClient peer_;
};

// The toolkit's port, as the programs use it, with a handler that keeps what
// it receives.
// Also notes whether a message came on the process thread, where a handler
// must never run.
class Keeper : public yav::test::KeepingInput {
public:
    bool on_process_thread = false;

protected:
    void Noting(const TYAV_MIDIMessage&) override {
        on_process_thread |= yav::jack::OnProcessThread();
    }
};

TEST_F(Input, ANotePlayedByASourceReachesOnMessage) {
    Keeper port;
    int32_t index = -1;
    ASSERT_EQ(port.FindDevice("yav-source:out", index), YAV_OK);
    ASSERT_EQ(port.Open(index), YAV_OK);
    WaitJoined();
    const auto before = std::chrono::steady_clock::now();
    ASSERT_EQ(port.Start(), YAV_OK);
    ASSERT_TRUE(peer_.Send(0, {0x91, 0x3C, 0x64}));
    ASSERT_TRUE(Eventually([&] { return port.Count() == 1; }));
    const auto elapsed_ms = std::chrono::duration_cast<std::chrono::milliseconds>(
                                std::chrono::steady_clock::now() - before)
                                .count();

    std::lock_guard lock(port.mu);
    const TYAV_MIDIMessage& m = *port.messages[0];
    EXPECT_EQ(m.Status, 0x91);
    EXPECT_EQ(m.Data1, 0x3C);
    EXPECT_EQ(m.Data2, 0x64);
    // Milliseconds since Start: no later than now, give or take the rounding
    // and the one period by which JACK times an event ahead of its cycle.
    const long period_ms = 1 + 1000L * Server().Settings().period / Server().Settings().rate;
    EXPECT_LE(static_cast<long>(m.Timestamp), elapsed_ms + period_ms);
    EXPECT_FALSE(port.on_process_thread);
    EXPECT_NE(port.thread, std::this_thread::get_id());
}

struct StreamCase {
    const char* name;
    std::vector<std::vector<uint8_t>> events;
    std::vector<uint32_t> messages;
};

// A failure names the case, not the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class InputStream : public Input, public testing::WithParamInterface<StreamCase> {};

TEST_P(InputStream, EventsBecomeShortMessages) {
    Log& log = NewLog();
    HMIDIIN h = Open(log);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    for (const auto& e : GetParam().events) ASSERT_TRUE(peer_.Send(0, e));
    ASSERT_TRUE(peer_.Send(0, kFence));
    ASSERT_TRUE(Eventually([&] { return log.HasFence(); }));
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);

    std::vector<uint32_t> got;
    for (auto& r : log.data) got.push_back(r.message);
    auto expected = GetParam().messages;
    expected.push_back(kFenceMessage);
    EXPECT_EQ(got, expected);
    EXPECT_EQ(log.off_thread, 0);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InputStream,
    testing::Values(
        StreamCase{"ChannelMessages",
                   {{0x90, 0x3C, 0x40},
                    {0xB2, 0x07, 0x64},
                    {0xC3, 0x05},
                    {0xD4, 0x22},
                    {0xE5, 0x00, 0x40}},
                   {Pack(0x90, 0x3C, 0x40), Pack(0xB2, 0x07, 0x64), Pack(0xC3, 0x05),
                    Pack(0xD4, 0x22), Pack(0xE5, 0x00, 0x40)}},
        StreamCase{"RunningStatusAcrossEvents",
                   {{0x90, 0x3C, 0x40}, {0x3E, 0x40}, {0x40, 0x00, 0x41, 0x00}},
                   {Pack(0x90, 0x3C, 0x40), Pack(0x90, 0x3E, 0x40), Pack(0x90, 0x40, 0x00),
                    Pack(0x90, 0x41, 0x00)}},
        StreamCase{"RealTimeBytes",
                   {{0xF8}, {0xFA}, {0x90, 0xF8, 0x3C, 0x40}, {0xFC}},
                   {Pack(0xF8), Pack(0xFA), Pack(0xF8), Pack(0x90, 0x3C, 0x40), Pack(0xFC)}},
        StreamCase{"SystemCommonAndSysEx",
                   {{0xF2, 0x10, 0x20}, {0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7}, {0xF6}, {0x3C, 0x40}},
                   {Pack(0xF2, 0x10, 0x20), Pack(0xF6)}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST_F(Input, DeliveryOnlyBetweenStartAndStop) {
    Log& log = NewLog();
    HMIDIIN h = Open(log);
    SendAndSettle({0x90, 0x01, 0x01});  // before the first start
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);  // a second start changes nothing
    ASSERT_TRUE(peer_.Send(0, {0x90, 0x02, 0x02}));
    ASSERT_TRUE(Eventually([&] { return log.DataCount() == 1; }));
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    SendAndSettle({0x90, 0x03, 0x03});  // while stopped
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(peer_.Send(0, {0x90, 0x04, 0x04}));
    // Seen once in CI, with nothing said: say what came and whether a cycle ran late.
    ASSERT_TRUE(Eventually([&] { return log.DataCount() == 2; }))
        << log.DataCount() << " delivered; the source saw " << peer_.Xruns() << " xruns";
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);

    ASSERT_EQ(log.data.size(), 2u);
    EXPECT_EQ(log.data[0].message, Pack(0x90, 0x02, 0x02));
    EXPECT_EQ(log.data[1].message, Pack(0x90, 0x04, 0x04));
}

TEST_F(Input, TimestampsCountFromTheLatestStart) {
    using std::chrono::steady_clock;
    const auto ms = [](steady_clock::duration d) {
        return std::chrono::duration_cast<std::chrono::milliseconds>(d).count();
    };
    Log& log = NewLog();
    HMIDIIN h = Open(log);
    const auto before_start = steady_clock::now();
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    std::this_thread::sleep_for(300ms);
    ASSERT_TRUE(peer_.Send(0, {0x90, 0x01, 0x01}));
    ASSERT_TRUE(Eventually([&] { return log.DataCount() == 1; }));
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    const auto restarted = steady_clock::now();
    ASSERT_TRUE(peer_.Send(0, {0x90, 0x02, 0x02}));
    ASSERT_TRUE(Eventually([&] { return log.DataCount() == 2; }));
    const auto arrived = steady_clock::now();
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    // The first waited at least 300 ms after its start. The second, however
    // late it came, is stamped within the time since the restart, which is
    // over 300 ms less than the time since the first start: counted from the
    // first start it would be stamped beyond that.
    EXPECT_GE(log.data[0].timestamp, 300u - 10u);
    ASSERT_GE(ms(restarted - before_start), 300);
    EXPECT_LE(static_cast<long>(log.data[1].timestamp), ms(arrived - restarted) + 10);
}

TEST_F(Input, OpenAndCloseAreAnnouncedToTheCallback) {
    Log& log = NewLog();
    HMIDIIN h = Open(log);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_TRUE(peer_.Send(0, {0x90, 0x01, 0x01}));
    ASSERT_TRUE(Eventually([&] { return log.DataCount() == 1; }));
    ASSERT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    EXPECT_EQ(log.notices, (std::vector<UINT>{MIM_OPEN, MIM_DATA, MIM_CLOSE}));
}

class FromCallback : public Input, public testing::WithParamInterface<bool> {};

TEST_P(FromCallback, StopOrCloseEndsDeliveryAtOnce) {
    const bool close = GetParam();
    Log& log = NewLog();
    Log& witness =
        NewLog();  // a second input on the same source, to know when later notes have passed
    HMIDIIN h = Open(log);
    HMIDIIN w = Open(witness);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(w), MMSYSERR_NOERROR);
    (close ? log.close_in_callback : log.stop_in_callback) = true;
    for (uint8_t n = 0; n < 20; ++n) ASSERT_TRUE(peer_.Send(0, {0x90, n, 0x40}));
    ASSERT_TRUE(Eventually([&] { return witness.DataCount() == 20; }));
    for (uint8_t n = 20; n < 40; ++n) ASSERT_TRUE(peer_.Send(0, {0x90, n, 0x40}));
    ASSERT_TRUE(Eventually([&] { return witness.DataCount() == 40; }));

    EXPECT_EQ(log.callback_result.load(), MMSYSERR_NOERROR);
    EXPECT_EQ(log.DataCount(), 1u);
    if (close) {
        EXPECT_EQ(log.notices.back(), MIM_CLOSE);
        EXPECT_EQ(midiInClose(h), MMSYSERR_INVALHANDLE);
    } else {
        EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    }
    EXPECT_EQ(midiInClose(w), MMSYSERR_NOERROR);
}

INSTANTIATE_TEST_SUITE_P(Cases, FromCallback, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Close" : "Stop"; });

TEST_F(Input, OnAnOrdinaryServerCallbacksRunOnAnOrdinaryThread) {
    struct Seen {
        std::atomic<int> policy{-1};
    } seen;
    auto look = [](HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
        if (msg != MIM_DATA) return;
        reinterpret_cast<Seen*>(instance)->policy = PolicyOfThisThread();
    };
    // Our own jackd runs without real-time scheduling; a running server may not.
    if (!TestsOwnServer() && jack_is_realtime(peer_.Client())) {
        GTEST_SKIP() << "the running server is real-time (see test_jack_realtime)";
    }
    OpenStarted(+look, &seen);
    ASSERT_TRUE(peer_.Send(0, {0xF8}));
    ASSERT_TRUE(Eventually([&] { return seen.policy != -1; }));
    EXPECT_EQ(seen.policy, SCHED_OTHER);
}

TEST_F(Input, WithoutCallbackDataIsDiscarded) {
    HMIDIIN h = nullptr;
    ASSERT_EQ(midiInOpen(&h, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    SendAndSettle({0x90, 0x01, 0x01});
    EXPECT_EQ(midiInStop(h), MMSYSERR_NOERROR);
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
}

// A callback that stalls on its first message, until let go.
struct Stall {
    std::atomic<bool> go{false};
    std::atomic<bool> held{false};   // the first clock came and holds the callback
    std::atomic<uint32_t> count{0};  // control changes since
    std::atomic<uint32_t> out_of_order{0};
    std::atomic<bool> fenced{false};  // the closing 0xFE came
};

void CALLBACK Stalled(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* s = reinterpret_cast<Stall*>(instance);
    if (p1 == 0xF8) {
        // Clocks sent again after a late cycle may lose the first are passed by.
        if (!s->held.exchange(true))
            while (!s->go) std::this_thread::sleep_for(1ms);
        return;
    }
    if (p1 == 0xFE) {
        s->fenced = true;
        return;
    }
    // The rest are control changes (PipeWire's JACK turns a note on of
    // velocity 0 into a note off) with their number from 0 in the data bytes.
    const uint32_t i = s->count++;
    if (p1 != (0xB0u | (i & 0x7F) << 8 | ((i >> 7) & 0x7F) << 16)) s->out_of_order++;
}

// The most events one cycle carries from the source's port to a sink: what
// its buffer holds, or fewer where the server passes fewer on (PipeWire's
// JACK loses a cycle's events whole when they overflow its own buffer).
size_t CarriedPerCycle(PeerClient& peer, size_t source) {
    // What the buffer holds: the source writes until it is full, so among
    // cycles sent more than one buffer's worth the fullest is full.
    peer.LimitPerCycle(source, 0);
    std::vector<PeerEvent> tick;
    for (int i = 0; i < 8000; ++i) EXPECT_TRUE(peer.Send(source, {0xB0, 0x01, 0x02}));
    EXPECT_TRUE(Eventually([&] {
        for (auto& e : peer.TakeSent(source)) tick.push_back(e);
        return tick.size() == 8000;
    }));
    size_t held = 0;
    for (size_t i = 0, run = 0; i < tick.size(); ++i) {
        run = i > 0 && tick[i].usecs == tick[i - 1].usecs ? run + 1 : 1;
        held = std::max(held, run);
    }

    PeerClient sink;
    EXPECT_TRUE(sink.Open("yav-carry", {}, {"in"}));
    EXPECT_EQ(
        jack_connect(peer.Client(), peer.SourceName(source).c_str(), sink.SinkName(0).c_str()), 0);
    // PipeWire's JACK sets a link up after jack_connect has returned.
    EXPECT_TRUE(Eventually([&] {
        peer.Send(source, {0xFE});
        return !sink.Receive(0, 1, 20ms).empty();
    }));
    std::this_thread::sleep_for(50ms);
    peer.TakeSent(source);
    sink.Receive(0, SIZE_MAX, 0ms);
    // Whether k events written in one cycle all arrived; nothing when they
    // went out over several cycles or a cycle ran late.
    auto carries = [&](size_t k) -> std::optional<bool> {
        const int xruns = peer.Xruns() + sink.Xruns();
        peer.LimitPerCycle(source, k);
        for (size_t i = 0; i < k; ++i) {
            EXPECT_TRUE(peer.Send(source, {0xB0, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)}));
        }
        std::vector<PeerEvent> sent;
        EXPECT_TRUE(Eventually([&] {
            for (auto& e : peer.TakeSent(source)) sent.push_back(e);
            return sent.size() == k;
        }));
        const size_t got = sink.Receive(0, k, 300ms).size();
        if (sent.empty() || sent.front().usecs != sent.back().usecs ||
            peer.Xruns() + sink.Xruns() != xruns) {
            sink.Receive(0, SIZE_MAX, 50ms);
            return std::nullopt;
        }
        return got == k;
    };
    auto try_carries = [&](size_t k) {
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (auto r = carries(k)) return *r;
        }
        return false;
    };
    size_t carried = held;
    if (!try_carries(held)) {
        // Carried at lo, not at hi.
        size_t lo = 0, hi = held;
        while (hi - lo > 1) {
            const size_t mid = lo + (hi - lo) / 2;
            (try_carries(mid) ? lo : hi) = mid;
        }
        carried = lo;
    }
    peer.LimitPerCycle(source, 0);
    return carried;
}

TEST_F(Input, TwoFullCyclesWaitForASlowCallbackAndNoneIsDropped) {
    // Full cycles: as many events as one cycle carries on this server.
    const size_t per_cycle = CarriedPerCycle(peer_, 1);
    ASSERT_GT(per_cycle, 0u);
    peer_.LimitPerCycle(0, per_cycle);

    Stall stall;
    const HMIDIIN h = OpenStarted(&Stalled, &stall);
    EXPECT_GE(yav::jack::QueueCapacity(h), 2 * per_cycle);
    // JACK may drop a late cycle's MIDI: only after an xrun is the clock sent again.
    ASSERT_TRUE(peer_.Send(0, {0xF8}));
    auto resend = std::chrono::steady_clock::now() + 200ms;
    ASSERT_TRUE(Eventually([&] {
        if (!stall.held && peer_.Xruns() > 0 && std::chrono::steady_clock::now() > resend) {
            peer_.Send(0, {0xF8});
            resend += 200ms;
        }
        return stall.held.load();
    })) << "xruns: "
        << peer_.Xruns();

    // Two cycles' worth, or more, while the callback stalls.
    const size_t n = 2 * per_cycle;
    for (size_t i = 0; i < n; ++i) {
        ASSERT_TRUE(peer_.Send(0, {0xB0, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)}));
    }
    size_t sent = 0;
    ASSERT_TRUE(Eventually([&] {
        for (const PeerEvent& e : peer_.TakeSent(0)) sent += e.bytes[0] == 0xB0;
        return sent == n;
    }));
    SendAndSettle({0xFE});  // our client has read every cycle that carried them
    stall.go = true;
    ASSERT_TRUE(Eventually([&] { return stall.fenced.load(); }));
    EXPECT_EQ(yav::jack::DroppedInput(h), 0u);
    EXPECT_EQ(stall.out_of_order, 0u);
    // JACK itself may drop MIDI in a late cycle.
    if (peer_.Xruns() == 0) {
        EXPECT_EQ(stall.count, n);
    }
}

// Standard error, read back: the process's own, sent to a file meanwhile.
class StderrCapture {
public:
    StderrCapture() {
        std::fflush(stderr);
        saved_ = dup(2);
        const int fd = mkstemp(path_);
        dup2(fd, 2);
        close(fd);
    }
    ~StderrCapture() {
        std::fflush(stderr);
        dup2(saved_, 2);
        close(saved_);
        unlink(path_);
    }
    std::string Text() const {
        std::ifstream in(path_);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }

private:
    char path_[32] = "/tmp/yav-stderr-XXXXXX";
    int saved_ = -1;
};

struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool open = false;
};

void CALLBACK Held(HMIDIIN, UINT msg, DWORD_PTR instance, DWORD_PTR, DWORD_PTR) {
    if (msg != MIM_DATA) return;
    auto* gate = reinterpret_cast<Gate*>(instance);
    std::unique_lock lock(gate->mu);
    gate->cv.wait(lock, [&] { return gate->open; });
}

TEST_F(Input, DroppedMessagesAreToldOnStandardErrorWithTheirCount) {
    StderrCapture err;
    Gate gate;
    HMIDIIN h = nullptr;
    ASSERT_EQ(midiInOpen(&h, 0, reinterpret_cast<DWORD_PTR>(&Held),
                         reinterpret_cast<DWORD_PTR>(&gate), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    opened_.push_back(h);
    ASSERT_EQ(midiInStart(h), MMSYSERR_NOERROR);
    // The handler holds the first message while seven to an event pile up.
    const std::vector<uint8_t> seven = {0x90, 1, 1, 2, 2, 3, 3, 4, 4, 5, 5, 6, 6, 7, 7};
    // Until the queue has overflowed: a server may pass only so many events a cycle.
    ASSERT_TRUE(Eventually([&] {
        for (int i = 0; i < 50; ++i) peer_.Send(0, seven);
        return yav::jack::DroppedInput(h) > 0;
    }));
    {
        std::lock_guard lock(gate.mu);
        gate.open = true;
    }
    gate.cv.notify_all();
    SendAndSettle({0x80, 1, 0});
    const uint64_t dropped = yav::jack::DroppedInput(h);

    // Every drop is told, within about a second of the last.
    const std::regex line(
        R"(^\S+: (\d+) MIDI input messages dropped: the program's handler cannot keep up$)");
    uint64_t told = 0;
    ASSERT_TRUE(Eventually(
        [&] {
            told = 0;
            std::istringstream text(err.Text());
            for (std::string l; std::getline(text, l);) {
                std::smatch m;
                if (std::regex_match(l, m, line)) told += std::stoull(m[1]);
            }
            return told == dropped;
        },
        10s))
        << err.Text();
    EXPECT_EQ(midiInClose(h), MMSYSERR_NOERROR);
    opened_.clear();
}

}  // namespace
