// SPDX-License-Identifier: MIT
// The MIDI output port: its own bounds and open order, thru connections and
// short messages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YAV_MIDIInput.h"
#include "YAV_MIDIOutput.h"
#include "sim.h"

namespace sim = yav::sim;
using Lines = std::vector<std::string>;

namespace {

// Gives each test a fresh simulated platform with three outputs, so 2 is the last index in range
// and 3 the first beyond it.
class MidiOutput : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        for (const char* n : {"Out A", "Out B", "Out C"}) sim::AddOutput(n);
    }
    void TearDown() override { sim::Reset(); }
};

// The output port has no lower bound: 3 is refused and leaves the index alone, while -1 is
// accepted and stored as it is.
TEST_F(MidiOutput, SetDeviceTestsOnlyTheUpperBound) {
    TYAV_MIDIOutput port;
    EXPECT_EQ(port.SetDevice(3), YAV_ERR_BADDEVICE);
    EXPECT_EQ(port.DeviceID, 0);
    EXPECT_EQ(port.SetDevice(2), YAV_OK);
    EXPECT_EQ(port.DeviceID, 2);
    EXPECT_EQ(port.SetDevice(-1), YAV_OK);
    EXPECT_EQ(port.DeviceID, -1);
}

TEST_F(MidiOutput, NegativeIndexReachesThePlatformUnchanged) {
    TYAV_MIDIOutput port;
    EXPECT_EQ(port.Open(-1), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(port.LastError, MMSYSERR_BADDEVICEID);
    EXPECT_FALSE(port.IsOpen);
    // As an unsigned 32-bit number, -1 is 4294967295. The refusal comes from the platform, whose
    // answer 2 is MMSYSERR_BADDEVICEID.
    EXPECT_EQ(sim::LogOf("midiOutOpen"), (Lines{"midiOutOpen(dev=4294967295, flags=0x0) -> 2"}));
}

// The index is checked before the old device is given up, so a bad index costs one device count
// and leaves the port open as it was.
TEST_F(MidiOutput, OpenValidatesBeforeItClosesAnOpenDevice) {
    TYAV_MIDIOutput port;
    ASSERT_EQ(port.Open(0), YAV_OK);
    sim::ClearLog();
    EXPECT_EQ(port.Open(3), YAV_ERR_BADDEVICE);
    EXPECT_TRUE(port.IsOpen);
    EXPECT_EQ(port.DeviceID, 0);
    EXPECT_EQ(sim::Log(), (Lines{"midiOutGetNumDevs() -> 3"}));

    sim::ClearLog();
    EXPECT_EQ(port.Open(1), YAV_OK);
    // For a good index the order is count, close the old handle, open the new one.
    EXPECT_EQ(sim::Log(), (Lines{"midiOutGetNumDevs() -> 3", "midiOutClose(out#1) -> 0",
                                 "midiOutOpen(dev=1, flags=0x0) -> 0 out#2"}));
}

TEST_F(MidiOutput, OpenTransitionsWhenThePlatformRefuses) {
    // A refused close keeps the old device open, with the new index taken.
    TYAV_MIDIOutput port;
    ASSERT_EQ(port.Open(0), YAV_OK);
    sim::FailNext(sim::Call::midiOutClose, MMSYSERR_ERROR);
    EXPECT_EQ(port.Open(2), YAV_ERR_MMSYSTEM);
    EXPECT_TRUE(port.IsOpen);
    // The index is stored after the range check and before the close, so it can name device 2
    // while the handle still belongs to device 0.
    EXPECT_EQ(port.DeviceID, 2);
    EXPECT_EQ(port.LastError, MMSYSERR_ERROR);

    // Close succeeds, open refused: closed.
    sim::FailNext(sim::Call::midiOutOpen, MMSYSERR_ALLOCATED);
    // The port is still open from the refused close above, so this call closes the old handle
    // first and then meets the refused open.
    EXPECT_EQ(port.Open(1), YAV_ERR_MMSYSTEM);
    EXPECT_FALSE(port.IsOpen);
    EXPECT_EQ(port.LastError, MMSYSERR_ALLOCATED);
}

TEST_F(MidiOutput, CloseGuardsAndRefusals) {
    TYAV_MIDIOutput port;
    EXPECT_EQ(port.Close(), YAV_OK);
    EXPECT_TRUE(sim::Log().empty());
    ASSERT_EQ(port.Open(0), YAV_OK);
    sim::FailNext(sim::Call::midiOutClose, MIDIERR_STILLPLAYING);
    EXPECT_EQ(port.Close(), YAV_ERR_MMSYSTEM);
    EXPECT_TRUE(port.IsOpen);
    // The simulated refusal was for one call. IsOpen stayed true, so this second Close asks the
    // platform again and succeeds.
    EXPECT_EQ(port.Close(), YAV_OK);
    EXPECT_FALSE(port.IsOpen);
    EXPECT_EQ(sim::HandleName(port.Handle), "out#1");
}

// The status goes into the lowest byte, the first data byte above it and the second above that.
// For 144, 60, 200 the bytes are 0x90, 0x3C and 0xC8, which gives 0xC83C90; 200 is not cut down to
// seven bits.
TEST_F(MidiOutput, SendShortMessagePacksStatusLowestWithoutMasking) {
    TYAV_MIDIOutput port;
    ASSERT_EQ(port.Open(1), YAV_OK);
    struct Case {
        uint8_t s, d1, d2;
        DWORD word;
    };
    const Case cases[] = {
        {176, 0, 5, 0x0500B0},     // bank select, bank 5
        {192, 12, 0, 0x000CC0},    // program change 12
        {144, 60, 200, 0xC83C90},  // the second data byte goes out as given
        {0xFF, 0xFF, 0xFF, 0xFFFFFF},
    };
    std::vector<DWORD> expected;
    for (const Case& c : cases) {
        EXPECT_EQ(port.SendShortMessage(c.s, c.d1, c.d2), 0u);
        expected.push_back(c.word);
    }
    // Device 1 must have received the words in the order they were sent.
    EXPECT_EQ(sim::Received(1), expected);
    EXPECT_EQ(port.LastError, 0u);
}

TEST_F(MidiOutput, SendShortMessageReturnsThePlatformsAnswerAndStoresNothing) {
    TYAV_MIDIOutput port;
    // A marker value that no call here would produce, so any write to LastError shows up.
    port.LastError = 99;
    // Unlike Open and Close, this method returns the platform's own code instead of a YAV_ERR
    // value, so callers must compare it with the MMSYSERR and MIDIERR codes.
    EXPECT_EQ(port.SendShortMessage(0x90, 1, 2), MMSYSERR_INVALHANDLE);
    EXPECT_EQ(sim::Log(), (Lines{"midiOutShortMsg(null, 0x020190) -> 5"}));
    EXPECT_EQ(port.LastError, 99u);

    ASSERT_EQ(port.Open(0), YAV_OK);
    sim::FailNext(sim::Call::midiOutShortMsg, MIDIERR_NOTREADY);
    EXPECT_EQ(port.SendShortMessage(0x90, 1, 2), MIDIERR_NOTREADY);
}

// The platform forwards the input to the output by itself once the two handles are connected; no
// OnMessage override takes part.
TEST_F(MidiOutput, ThruConnectionForwardsUntilDisconnected) {
    sim::AddInput("Keys");
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(in.Start(), YAV_OK);
    ASSERT_EQ(out.Open(2), YAV_OK);
    ASSERT_EQ(out.Connect(in.GetHandle()), YAV_OK);
    sim::InjectShort(0, 0x90, 60, 100, 1);
    // Without this wait the disconnect could come before the first message had been forwarded.
    sim::Drain();
    ASSERT_EQ(out.Disconnect(in.GetHandle()), YAV_OK);
    sim::InjectShort(0, 0x80, 60, 0, 2);
    sim::Drain();
    // Only the first message came through: 100 is 0x64 and 60 is 0x3C, packed above the status
    // 0x90. The second was injected after the disconnect.
    EXPECT_EQ(sim::Received(2), (std::vector<DWORD>{0x643C90}));
    EXPECT_EQ(sim::LogOf("midiC"), (Lines{"midiConnect(in#1, out#1) -> 0"}));
    EXPECT_EQ(sim::LogOf("midiD"), (Lines{"midiDisconnect(in#1, out#1) -> 0"}));
}

// Connect does not look at IsOpen. After Close the port still holds out#1, passes it on, and the
// platform answers 5, MMSYSERR_INVALHANDLE.
TEST_F(MidiOutput, ConnectPassesWhateverHandleItHolds) {
    sim::AddInput("Keys");
    TYAV_MIDIInput in;
    TYAV_MIDIOutput out;
    ASSERT_EQ(in.Open(0), YAV_OK);
    ASSERT_EQ(out.Open(0), YAV_OK);
    ASSERT_EQ(out.Close(), YAV_OK);
    EXPECT_EQ(out.Connect(in.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, MMSYSERR_INVALHANDLE);
    EXPECT_EQ(sim::LogOf("midiConnect"), (Lines{"midiConnect(in#1, out#1) -> 5"}));
    sim::FailNext(sim::Call::midiDisconnect, MMSYSERR_ERROR);
    EXPECT_EQ(out.Disconnect(in.GetHandle()), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(out.LastError, MMSYSERR_ERROR);
}

TEST_F(MidiOutput, DestructorClosesAnOpenPortOnly) {
    { TYAV_MIDIOutput never; }
    EXPECT_TRUE(sim::Log().empty());
    {
        TYAV_MIDIOutput port;
        ASSERT_EQ(port.Open(0), YAV_OK);
        // Leaves only what the destructor does in the log.
        sim::ClearLog();
    }
    EXPECT_EQ(sim::Log(), (Lines{"midiOutClose(out#1) -> 0"}));
}

}  // namespace
