// SPDX-License-Identifier: MIT
// Sent MIDI: from midiOutShortMsg to a real JACK sink, and to FluidSynth.
#include <gtest/gtest.h>
#include <signal.h>

#include <regex>
#include <vector>

#include "YAV_MIDIOutput.h"
#include "delivery_check.h"
#include "fluidsynth.h"
#include "jack_env.h"
#include "jack_platform.h"
#include "peer_client.h"
#include "yav/platform.h"

using namespace yav::test;

namespace {

testing::Environment* const env = testing::AddGlobalTestEnvironment(new JackEnvironment);

using Bytes = std::vector<uint8_t>;

class Output : public testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(peer_.Open("yav-sink", {}, {"in"}));
        // Our own client sees a new port a little later (PipeWire's JACK),
        // and until then device 0 may be the place of the last test's sink.
        ASSERT_TRUE(Eventually([] {
            TYAV_MIDIOutput sink;
            int32_t index = -1;
            return sink.FindDevice("yav-sink:in", index) == YAV_OK && index == 0;
        }));
        ASSERT_EQ(midiOutOpen(&out_, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    }
    void TearDown() override {
        if (out_) midiOutClose(out_);
    }
    std::vector<Bytes> Receive(size_t count) {
        std::vector<Bytes> got;
        for (auto& e : peer_.Receive(0, count, 10s)) got.push_back(e.Bytes());
        return got;
    }
    // Sends, waiting out a full queue.
    void SendAll(DWORD word) {
        MMRESULT r;
        while ((r = midiOutShortMsg(out_, word)) == MIDIERR_NOTREADY)
            std::this_thread::sleep_for(1ms);
        ASSERT_EQ(r, MMSYSERR_NOERROR);
    }
    PeerClient peer_;
    HMIDIOUT out_ = nullptr;
};

TEST_F(Output, EachMessageGoesOutWithTheLengthItsStatusGives) {
    const struct {
        DWORD word;
        Bytes bytes;
    } cases[] = {
        {0x00403C90, {0x90, 0x3C, 0x40}},  // note on
        {0x7F7F3C80, {0x80, 0x3C, 0x7F}},  // the high byte is never sent
        {0x00000BC0, {0xC0, 0x0B}},        // program change
        {0x00647FD3, {0xD3, 0x7F}},        // channel pressure: the third byte is not sent
        {0x00400000, {0xD3, 0x00}},        // running status of the channel pressure
        {0x00050BB0, {0xB0, 0x0B, 0x05}},  // control change
        {0x0000050B, {0xB0, 0x0B, 0x05}},  // running status: data bytes only
        {0x004000E1, {0xE1, 0x00, 0x40}},  // pitch bend
        {0x000012F1, {0xF1, 0x12}},        // time code quarter frame
        {0x002010F2, {0xF2, 0x10, 0x20}},  // song position
        {0x000003F3, {0xF3, 0x03}},        // song select
        {0x00000000F6, {0xF6}},            // tune request
        {0x00003CF8, {0xF8}},              // clock: one byte whatever follows
        {0x000000FA, {0xFA}},
        {0x000000FF, {0xFF}},
    };
    std::vector<Bytes> expected;
    for (const auto& c : cases) {
        ASSERT_EQ(midiOutShortMsg(out_, c.word), MMSYSERR_NOERROR) << std::hex << c.word;
        expected.push_back(c.bytes);
    }
    EXPECT_EQ(Receive(expected.size()), expected);
}

TEST_F(Output, MalformedMessagesAreRefused) {
    // Nothing sent yet on this handle: no running status to continue.
    EXPECT_EQ(midiOutShortMsg(out_, 0x00003C40), MMSYSERR_INVALPARAM);
    const DWORD refused[] = {
        0x000000F0,  // SysEx cannot travel as a short message
        0x000000F7,
        0x00C83C90,  // a data byte with its top bit set
        0x00008090, 0x000080C0,
    };
    for (DWORD w : refused)
        EXPECT_EQ(midiOutShortMsg(out_, w), MMSYSERR_INVALPARAM) << std::hex << w;
    // A system common message ends running status.
    ASSERT_EQ(midiOutShortMsg(out_, 0x00403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out_, 0x000000F6), MMSYSERR_NOERROR);
    EXPECT_EQ(midiOutShortMsg(out_, 0x00003C40), MMSYSERR_INVALPARAM);
    // Real-time bytes do not.
    ASSERT_EQ(midiOutShortMsg(out_, 0x00403C90), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out_, 0x000000F8), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out_, 0x00003E40), MMSYSERR_NOERROR);
    EXPECT_EQ(Receive(5),
              (std::vector<Bytes>{
                  {0x90, 0x3C, 0x40}, {0xF6}, {0x90, 0x3C, 0x40}, {0xF8}, {0x90, 0x40, 0x3E}}));
}

// Control changes: PipeWire's JACK turns a note on of velocity 0 into a
// note off, as MIDI allows.
TEST_F(Output, ManyMessagesArriveInOrder) {
    std::vector<Bytes> expected;
    for (int i = 0; i < 5000; ++i) {
        const uint8_t a = i & 0x7F, b = (i >> 7) & 0x7F;
        SendAll(0xB0u | uint32_t{a} << 8 | uint32_t{b} << 16);
        expected.push_back({0xB0, a, b});
    }
    auto got = Receive(expected.size());
    EXPECT_TRUE(DeliveredInOrder(got, expected, peer_.Xruns()));
}

TEST_F(Output, AStalledServerFillsTheQueueAndLosesNothing) {
    if (!TestsOwnServer())
        GTEST_SKIP() << "stops its server with SIGSTOP: needs a jackd of its own";
    // With the server stopped no cycle runs, so nothing leaves the queue.
    Server().Signal(SIGSTOP);
    const size_t capacity = yav::jack::QueueCapacity(out_);
    ASSERT_GT(capacity, 0u);
    size_t accepted = 0;
    MMRESULT r = MMSYSERR_NOERROR;
    while (accepted < 10 * capacity) {
        r = midiOutShortMsg(out_, 0x00000090u | uint32_t(accepted & 0x7F) << 8 |
                                      uint32_t((accepted >> 7) & 0x7F) << 16);
        if (r != MMSYSERR_NOERROR) break;
        ++accepted;
    }
    Server().Signal(SIGCONT);
    EXPECT_EQ(r, MIDIERR_NOTREADY);
    EXPECT_EQ(accepted, capacity);
    std::vector<Bytes> sent;
    for (size_t i = 0; i < accepted; ++i)
        sent.push_back({0x90, uint8_t(i & 0x7F), uint8_t((i >> 7) & 0x7F)});
    // Resuming, the server runs late cycles by design.
    EXPECT_TRUE(DeliveredInOrder(Receive(accepted), sent, peer_.Xruns()));
}

TEST_F(Output, TwoFullQueuesMergedIntoOneSinkLoseNothing) {
    // Each port writes at most half a buffer a cycle, so the sink's buffer,
    // into which JACK merges both, never overflows.
    HMIDIOUT second = nullptr;
    ASSERT_EQ(midiOutOpen(&second, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);
    Server().Signal(SIGSTOP);
    std::vector<Bytes> sent[2];
    for (int k = 0; k < 2; ++k) {
        // Control changes on two channels (see ManyMessagesArriveInOrder).
        const uint8_t status = k == 0 ? 0xB0 : 0xB1;
        for (size_t i = 0;; ++i) {
            const uint8_t a = i & 0x7F, b = (i >> 7) & 0x7F;
            if (midiOutShortMsg(k == 0 ? out_ : second,
                                status | uint32_t{a} << 8 | uint32_t{b} << 16) !=
                MMSYSERR_NOERROR) {
                break;
            }
            sent[k].push_back({status, a, b});
        }
    }
    Server().Signal(SIGCONT);
    std::vector<Bytes> got[2];
    for (auto& e : peer_.Receive(0, sent[0].size() + sent[1].size(), 20s)) {
        got[e.bytes[0] == 0xB0 ? 0 : 1].push_back(e.Bytes());
    }
    EXPECT_EQ(peer_.LostAtSinks(), 0);
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(k);
        // A cycle begun before the server stopped may have taken some.
        EXPECT_GE(sent[k].size(), yav::jack::QueueCapacity(k == 0 ? out_ : second));
        EXPECT_TRUE(DeliveredInOrder(got[k], sent[k], peer_.Xruns()));
    }
    midiOutClose(second);
}

TEST_F(Output, CloseSendsWhatWasQueuedFirst) {
    for (int i = 0; i < 600; ++i) SendAll(0x00400090u | uint32_t(i & 0x7F) << 8);
    ASSERT_EQ(midiOutClose(out_), MMSYSERR_NOERROR);
    out_ = nullptr;
    const size_t got = peer_.Receive(0, 600, 10s).size();
    if (peer_.Xruns() == 0) {
        EXPECT_EQ(got, 600u);
    }
}

TEST_F(Output, ASinkThatWentAwayAnswersNoDeviceUntilReopened) {
    PeerClient other;
    ASSERT_TRUE(other.Open("zz-sink", {}, {"in"}));
    TYAV_MIDIOutput port;
    int32_t index = -1;
    // Our own client sees a new port a little later (PipeWire's JACK).
    ASSERT_TRUE(Eventually([&] { return port.FindDevice("zz-sink:in", index) == YAV_OK; }));
    ASSERT_EQ(port.Open(index), YAV_OK);
    ASSERT_TRUE(Eventually([&] {
        EXPECT_EQ(port.SendShortMessage(0x90, 0x3C, 0x40), MMSYSERR_NOERROR);
        return !other.Receive(0, 1, 0ms).empty();
    }));
    other.Close();
    ASSERT_TRUE(Server().WaitForPort("zz-sink:in", 10s, false));
    // The toolkit passes the answer on unchanged.
    EXPECT_TRUE(
        Eventually([&] { return port.SendShortMessage(0x90, 0x3C, 0x40) == MIDIERR_NODEVICE; }));
    // From then on, even when a port of that name comes back: it is another one.
    PeerClient again;
    ASSERT_TRUE(again.Open("zz-sink", {}, {"in"}));
    EXPECT_EQ(port.SendShortMessage(0x90, 0x3C, 0x40), MIDIERR_NODEVICE);
    EXPECT_EQ(port.SendShortMessage(0xC0, 5, 0), MIDIERR_NODEVICE);
    // Other outputs are not touched.
    EXPECT_EQ(midiOutShortMsg(out_, 0x00403C90), MMSYSERR_NOERROR);
    EXPECT_EQ(Receive(1), (std::vector<Bytes>{{0x90, 0x3C, 0x40}}));

    // Closed and opened again, it works.
    EXPECT_EQ(port.Close(), YAV_OK);
    ASSERT_TRUE(Eventually([&] { return port.FindDevice("zz-sink:in", index) == YAV_OK; }));
    ASSERT_EQ(port.Open(index), YAV_OK);
    EXPECT_EQ(port.SendShortMessage(0xC0, 5, 0), MMSYSERR_NOERROR);
    EXPECT_EQ(again.Receive(0, 1, 10s).size(), 1u);
}

TEST_F(Output, APortPartedByHandIsNotAVanishedSink) {
    ASSERT_TRUE(Eventually([&] {
        EXPECT_EQ(midiOutShortMsg(out_, 0x00403C90), MMSYSERR_NOERROR);
        return !peer_.Receive(0, 1, 0ms).empty();
    }));
    const std::string ours = std::string(program_invocation_short_name) + ":";
    for (const auto& p : Server().Ports(JACK_DEFAULT_MIDI_TYPE, JackPortIsOutput)) {
        if (p.rfind(ours, 0) == 0) Server().Disconnect(p, "yav-sink:in");
    }
    // Long enough for the parting to show and be looked at.
    for (int i = 0; i < 20; ++i) {
        ASSERT_EQ(midiOutShortMsg(out_, 0x00403C90), MMSYSERR_NOERROR);
        std::this_thread::sleep_for(10ms);
    }
}

// Which preset FluidSynth's first channel plays, as its shell reports it.
std::string ChannelOne(FluidSynth& synth) {
    const std::string answer = synth.Command("channels -verbose");
    std::smatch m;
    static const std::regex line("chan 0, ([^\n]*)");
    return std::regex_search(answer, m, line) ? m[1].str() : answer;
}

TEST(FluidSynthSink, BankSelectAndProgramChangeChangeTheFirstChannelsPreset) {
    PeerClient unused;  // keeps device indices away from zero
    ASSERT_TRUE(unused.Open("aa-first", {}, {"in"}));
    FluidSynth synth;
    ASSERT_TRUE(synth.Start("/usr/share/sounds/sf2/FluidR3_GM.sf2", "yav-synth")) << synth.Output();
    ASSERT_TRUE(Server().WaitForPort(synth.MidiPort(), 10s));
    EXPECT_EQ(ChannelOne(synth), "sfont 1, bank 0, preset 0, Yamaha Grand Piano");

    TYAV_MIDIOutput out;
    int32_t index = -1;
    ASSERT_TRUE(Eventually([&] { return out.FindDevice(synth.MidiPort(), index) == YAV_OK; }));
    ASSERT_EQ(out.Open(index), YAV_OK);
    EXPECT_EQ(out.SendShortMessage(0xB0, 0, 8), MMSYSERR_NOERROR);
    EXPECT_EQ(out.SendShortMessage(0xC0, 24, 0), MMSYSERR_NOERROR);
    std::string now;
    EXPECT_TRUE(Eventually([&] {
        return (now = ChannelOne(synth)) == "sfont 1, bank 8, preset 24, Ukulele";
    })) << now;
    EXPECT_EQ(out.Close(), YAV_OK);
}

}  // namespace
