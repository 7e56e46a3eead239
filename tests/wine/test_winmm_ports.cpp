// SPDX-License-Identifier: MIT
// The toolkit's MIDI ports on Windows: Wine's own winmm, with the loopback
// driver as the devices, so that what an output sends arrives at the input of
// its pair.
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "keeping_input.h"
#include "loopback_env.h"

using namespace yav::wine_test;

namespace {

DWORD Word(uint8_t s, uint8_t d1 = 0, uint8_t d2 = 0) { return s | d1 << 8 | d2 << 16; }
const DWORD kFence = Word(0x8F, 0x7F, 0x7F);  // no case sends it otherwise

// Also answers with what it kept as winmm's packed words.
class Keeper : public yav::test::KeepingInput {
public:
    std::vector<DWORD> Words() {
        std::lock_guard lock(mu);
        std::vector<DWORD> w;
        for (auto& m : messages) w.push_back(Word(m->Status, m->Data1, m->Data2));
        return w;
    }
    bool Has(DWORD word) {
        for (DWORD w : Words())
            if (w == word) return true;
        return false;
    }
};

template <class Port>
int32_t IndexOf(Port& port, const std::string& name) {
    int32_t index = -1;
    EXPECT_EQ(port.FindDevice(name, index), YAV_OK) << name;
    return index;
}

// Input k and output k opened by name, as the programs open them.
template <class In>
void OpenPair(In& in, TYAV_MIDIOutput& out, int k) {
    ASSERT_EQ(in.Open(IndexOf(in, InName(k))), YAV_OK);
    ASSERT_EQ(out.Open(IndexOf(out, OutName(k))), YAV_OK);
}

TEST(Lists, NameEveryPairInDeviceOrder) {
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in.GetNumDevices(), Pairs());
    ASSERT_EQ(out.GetNumDevices(), Pairs());
    StringArray ins{"left over"}, outs, numberedIns, numberedOuts;
    in.GetDeviceList(ins, false);
    out.GetDeviceList(outs, false);
    in.GetDeviceList(numberedIns, true);
    out.GetDeviceList(numberedOuts, true);
    ASSERT_EQ(ins.size(), static_cast<size_t>(Pairs()));
    ASSERT_EQ(outs.size(), static_cast<size_t>(Pairs()));
    ASSERT_EQ(numberedIns.size(), ins.size());
    ASSERT_EQ(numberedOuts.size(), outs.size());
    for (int k = 0; k < Pairs(); ++k) {
        EXPECT_EQ(ins[k], InName(k));
        EXPECT_EQ(outs[k], OutName(k));
        EXPECT_EQ(numberedIns[k], std::to_string(k) + " " + InName(k));
        EXPECT_EQ(numberedOuts[k], std::to_string(k) + " " + OutName(k));
    }
}

TEST(Lists, FindDeviceAndGetDeviceNameCompareExactly) {
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    const int last = Pairs() - 1;
    EXPECT_EQ(IndexOf(in, InName(last)), last);
    EXPECT_EQ(IndexOf(out, OutName(last)), last);
    for (const std::string& almost :
         {std::string("yav loopback in 1"), InName(0) + " ", OutName(0)}) {
        int32_t index = -7;
        EXPECT_EQ(in.FindDevice(almost, index), YAV_ERR_NOTFOUND) << almost;
        EXPECT_EQ(index, -7);
    }
    std::string name = "kept";
    EXPECT_EQ(in.GetDeviceName(-1, name), YAV_ERR_BADDEVICE);
    EXPECT_EQ(out.GetDeviceName(Pairs(), name), YAV_ERR_BADDEVICE);
    EXPECT_EQ(name, "kept");
    EXPECT_EQ(in.LastError, 0u);
    EXPECT_EQ(out.GetDeviceName(0, name), YAV_OK);
    EXPECT_EQ(name, OutName(0));
}

TEST(Lists, SetDeviceBoundsDifferByDirection) {
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    EXPECT_EQ(in.SetDevice(-1), YAV_ERR_BADDEVICE);
    EXPECT_EQ(in.SetDevice(Pairs()), YAV_ERR_BADDEVICE);
    EXPECT_EQ(in.DeviceID, 0);
    EXPECT_EQ(in.SetDevice(Pairs() - 1), YAV_OK);
    EXPECT_EQ(in.DeviceID, Pairs() - 1);
    EXPECT_EQ(out.SetDevice(Pairs()), YAV_ERR_BADDEVICE);
    EXPECT_EQ(out.DeviceID, 0);
    EXPECT_EQ(out.SetDevice(-1), YAV_OK);  // only the upper bound is tested
    EXPECT_EQ(out.DeviceID, -1);
}

TEST(Input, ReceivesWhatItsPairsOutputSendsUnpackedOnAnotherThread) {
    Keeper in;
    TYAV_MIDIOutput out;
    OpenPair(in, out, 1);
    const DWORD before = Now();
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out.SendShortMessage(0x91, 0x3C, 0x64), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 1; }));
    const DWORD since = Now() - before;
    std::lock_guard lock(in.mu);
    const TYAV_MIDIMessage& m = *in.messages[0];
    EXPECT_EQ(m.Status, 0x91);
    EXPECT_EQ(m.Data1, 0x3C);
    EXPECT_EQ(m.Data2, 0x64);
    EXPECT_LE(m.Timestamp, since);  // milliseconds since Start
    EXPECT_NE(in.thread, std::this_thread::get_id());
}

struct Sent {
    uint8_t s, d1, d2;
};
struct StreamCase {
    const char* name;
    std::vector<Sent> sent;
    std::vector<DWORD> received;
};

class Streams : public testing::TestWithParam<StreamCase> {};

TEST_P(Streams, ArriveAsWholeMessages) {
    Keeper in;
    TYAV_MIDIOutput out;
    OpenPair(in, out, 0);
    ASSERT_EQ(in.Start(), YAV_OK);
    for (const Sent& s : GetParam().sent) ASSERT_EQ(out.SendShortMessage(s.s, s.d1, s.d2), 0u);
    ASSERT_EQ(out.SendShortMessage(0x8F, 0x7F, 0x7F), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Has(kFence); }));
    auto expected = GetParam().received;
    expected.push_back(kFence);
    EXPECT_EQ(in.Words(), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, Streams,
    testing::Values(
        StreamCase{"ChannelMessages",
                   {{0x90, 0x3C, 0x40},
                    {0xB2, 0x07, 0x64},
                    {0xC3, 0x05, 0x00},
                    {0xD4, 0x22, 0},
                    {0xE5, 0, 0x40}},
                   {Word(0x90, 0x3C, 0x40), Word(0xB2, 0x07, 0x64), Word(0xC3, 0x05),
                    Word(0xD4, 0x22), Word(0xE5, 0, 0x40)}},
        // What the programs send to select an instrument.
        StreamCase{"BankSelectAndProgramChange",
                   {{0xB0, 0, 5}, {0xC0, 12, 0}},
                   {Word(0xB0, 0, 5), Word(0xC0, 12)}},
        // A two-byte message carries no second data byte, whatever the word held.
        StreamCase{"ProgramChangeCarriesOneDataByte", {{0xC1, 7, 0x55}}, {Word(0xC1, 7)}},
        StreamCase{"SecondDataByteGoesOutUnmasked", {{0x90, 60, 200}}, {Word(0x90, 60, 200)}},
        // A status byte below 0x80 is a data byte: running status.
        StreamCase{"RunningStatus",
                   {{0x90, 0x3C, 0x40}, {0x3E, 0x40, 0}, {0x40, 0x00, 0}},
                   {Word(0x90, 0x3C, 0x40), Word(0x90, 0x3E, 0x40), Word(0x90, 0x40, 0x00)}},
        StreamCase{"RealTimeKeepsRunningStatus",
                   {{0x90, 1, 1}, {0xF8, 0, 0}, {0x02, 2, 0}},
                   {Word(0x90, 1, 1), Word(0xF8), Word(0x90, 2, 2)}},
        StreamCase{"SystemCommonEndsRunningStatus",
                   {{0x90, 1, 1}, {0xF2, 0x10, 0x20}, {0x05, 5, 0}, {0xF1, 0x31, 0}, {0xF6, 0, 0}},
                   {Word(0x90, 1, 1), Word(0xF2, 0x10, 0x20), Word(0xF1, 0x31), Word(0xF6)}}),
    [](const auto& p) { return std::string(p.param.name); });

TEST(Input, ManyMessagesArriveInOrder) {
    Keeper in;
    TYAV_MIDIOutput out;
    OpenPair(in, out, 1);
    ASSERT_EQ(in.Start(), YAV_OK);
    constexpr int kCount = 3000;  // within what the driver holds for a reader
    std::vector<DWORD> sent;
    for (int i = 0; i < kCount; ++i) {
        const auto n = static_cast<uint8_t>(i & 0x7F), v = static_cast<uint8_t>(i >> 7);
        ASSERT_EQ(out.SendShortMessage(0x90, n, v), 0u);
        sent.push_back(Word(0x90, n, v));
    }
    ASSERT_TRUE(Eventually([&] { return in.Count() == kCount; }));
    EXPECT_EQ(in.Words(), sent);
}

TEST(Input, DeliversOnlyBetweenStartAndStop) {
    Keeper in, witness;  // the witness, on the same input, shows when a message has passed
    TYAV_MIDIOutput out;
    OpenPair(in, out, 2);
    ASSERT_EQ(witness.Open(in.DeviceID), YAV_OK);
    ASSERT_EQ(witness.Start(), YAV_OK);
    auto send = [&](uint8_t n) {
        ASSERT_EQ(out.SendShortMessage(0x90, n, n), 0u);
        ASSERT_TRUE(Eventually([&] { return witness.Has(Word(0x90, n, n)); }));
    };
    send(1);  // before the first Start
    ASSERT_EQ(in.Start(), YAV_OK);
    send(2);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 1; }));  // each input reads at its own pace
    ASSERT_EQ(in.Stop(), YAV_OK);
    EXPECT_FALSE(in.IsStarted);
    send(3);  // stopped
    ASSERT_EQ(in.Start(), YAV_OK);
    send(4);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 2; }));
    EXPECT_EQ(in.Words(), (std::vector<DWORD>{Word(0x90, 2, 2), Word(0x90, 4, 4)}));
}

TEST(Input, TimestampsCountFromTheLatestStart) {
    Keeper in;
    TYAV_MIDIOutput out;
    OpenPair(in, out, 0);
    ASSERT_EQ(in.Start(), YAV_OK);
    Sleep(300);
    ASSERT_EQ(out.SendShortMessage(0x90, 1, 1), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 1; }));
    ASSERT_EQ(in.Stop(), YAV_OK);
    const DWORD before = Now();
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out.SendShortMessage(0x90, 2, 2), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 2; }));
    const DWORD since = Now() - before;
    std::lock_guard lock(in.mu);
    EXPECT_GE(in.messages[0]->Timestamp, 300u - 10u);  // sent 300 ms after its Start
    // Counted from the first Start it would be 300 ms more than the time
    // since the restart.
    EXPECT_LE(in.messages[1]->Timestamp, since);
}

// Close while running leaves IsStarted set: after a new Open, Start asks
// winmm nothing, so nothing arrives until Stop and Start again.
TEST(Input, ClosedWhileRunningThenReopened) {
    Keeper in, witness;
    TYAV_MIDIOutput out;
    OpenPair(in, out, 3 % Pairs());
    ASSERT_EQ(witness.Open(in.DeviceID), YAV_OK);
    ASSERT_EQ(witness.Start(), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    const HMIDIIN first = in.GetHandle();
    ASSERT_EQ(in.Close(), YAV_OK);
    EXPECT_FALSE(in.IsOpen);
    EXPECT_TRUE(in.IsStarted);
    EXPECT_EQ(in.GetHandle(), first);  // kept, though winmm has let it go
    EXPECT_EQ(midiInStart(first), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));

    ASSERT_EQ(in.Open(in.DeviceID), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out.SendShortMessage(0x90, 1, 1), 0u);
    ASSERT_TRUE(Eventually([&] { return witness.Has(Word(0x90, 1, 1)); }));
    EXPECT_EQ(in.Count(), 0u);
    ASSERT_EQ(in.Stop(), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out.SendShortMessage(0x90, 2, 2), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 1; }));
}

TEST(Input, OpenMovesToAnotherDeviceOrClosesOnABadIndex) {
    Keeper in;
    TYAV_MIDIOutput out0, out1;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(out0.Open(0), YAV_OK);
    ASSERT_EQ(out1.Open(1), YAV_OK);
    ASSERT_EQ(in.Open(1), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out0.SendShortMessage(0x90, 0, 0), 0u);
    ASSERT_EQ(out1.SendShortMessage(0x90, 1, 1), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 1; }));
    EXPECT_EQ(in.Words(), std::vector<DWORD>{Word(0x90, 1, 1)});
    ASSERT_EQ(in.Stop(), YAV_OK);
    const HMIDIIN h = in.GetHandle();
    EXPECT_EQ(in.Open(Pairs()), YAV_ERR_BADDEVICE);  // closed first, then refused
    EXPECT_FALSE(in.IsOpen);
    EXPECT_EQ(midiInClose(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

TEST(Input, DestroyingARunningPortStopsAndClosesIt) {
    HMIDIIN h = nullptr;
    {
        TYAV_MIDIInput in;
        ASSERT_EQ(in.Open(0), YAV_OK);
        ASSERT_EQ(in.Start(), YAV_OK);
        h = in.GetHandle();
    }
    EXPECT_EQ(midiInStop(h), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
}

TEST(Output, OpenValidatesBeforeItClosesTheOpenDevice) {
    Keeper in0, in1;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in0.Open(0), YAV_OK);
    ASSERT_EQ(in1.Open(1), YAV_OK);
    ASSERT_EQ(in0.Start(), YAV_OK);
    ASSERT_EQ(in1.Start(), YAV_OK);
    ASSERT_EQ(out.Open(0), YAV_OK);
    EXPECT_EQ(out.Open(Pairs()), YAV_ERR_BADDEVICE);
    EXPECT_TRUE(out.IsOpen);
    EXPECT_EQ(out.DeviceID, 0);
    ASSERT_EQ(out.SendShortMessage(0x90, 0, 0), 0u);
    ASSERT_TRUE(Eventually([&] { return in0.Count() == 1; }));
    ASSERT_EQ(out.Open(1), YAV_OK);
    ASSERT_EQ(out.SendShortMessage(0x90, 1, 1), 0u);
    ASSERT_TRUE(Eventually([&] { return in1.Count() == 1; }));
    EXPECT_EQ(in0.Count(), 1u);
    ASSERT_EQ(out.Close(), YAV_OK);
    EXPECT_FALSE(out.IsOpen);
    EXPECT_EQ(out.Close(), YAV_OK);  // nothing left to close
}

// Handles winmm does not know (never opened, or closed) get its own answer.
TEST(BadHandles, GetWinmmsAnswer) {
    TYAV_MIDIInput in;
    EXPECT_EQ(in.Start(), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(in.LastError, static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
    EXPECT_FALSE(in.IsStarted);
    EXPECT_EQ(in.Close(), YAV_OK);  // not open: winmm is not asked

    TYAV_MIDIOutput out;
    EXPECT_EQ(out.SendShortMessage(0x90, 1, 1), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
    EXPECT_EQ(out.LastError, 0u);  // a send stores nothing
    ASSERT_EQ(out.Open(0), YAV_OK);
    ASSERT_EQ(out.Close(), YAV_OK);
    EXPECT_EQ(out.SendShortMessage(0x90, 1, 1), static_cast<uint32_t>(MMSYSERR_INVALHANDLE));
}

// Wine 8.0's midiConnect and midiDisconnect are stubs: they answer
// MMSYSERR_ERROR and reach no driver, so no thru connection can be made under
// Wine. On Windows both answer 0; the day Wine implements them, this test
// fails, and should then check that what arrives on the input is played on
// the output.
TEST(Output, ConnectAndDisconnectGetWinesStubAnswer) {
    Keeper in;
    TYAV_MIDIOutput out;
    OpenPair(in, out, 0);
    ASSERT_EQ(in.Start(), YAV_OK);
    EXPECT_EQ(out.Connect(in.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, static_cast<uint32_t>(MMSYSERR_ERROR));
    out.LastError = 0;
    EXPECT_EQ(out.Disconnect(in.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, static_cast<uint32_t>(MMSYSERR_ERROR));
    // The ports themselves are unharmed.
    ASSERT_EQ(out.SendShortMessage(0x90, 1, 1), 0u);
    ASSERT_TRUE(Eventually([&] { return in.Count() == 1; }));
}

}  // namespace
