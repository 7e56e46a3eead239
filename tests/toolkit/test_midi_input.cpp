// SPDX-License-Identifier: MIT
// The MIDI input port: its states, what it asks of the platform, and the
// messages it hands to OnMessage.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "YAV_MIDIInput.h"
#include "keeping_input.h"
#include "sim.h"

namespace sim = yav::sim;
using Lines = std::vector<std::string>;

namespace {

using Recorder = yav::test::KeepingInput;

// Runs each test against a simulated platform whose device list, log and armed failures are shared
// by the whole program, hence the reset on both sides of a test. The two inputs make 0 and 1 the
// valid indices and 2 the first one out of range. Tests that call MidiInCallback directly need no
// device and do without the fixture.
class MidiInput : public ::testing::Test {
protected:
    void SetUp() override {
        sim::Reset();
        sim::AddInput("In A");
        sim::AddInput("In B");
    }
    void TearDown() override { sim::Reset(); }
};

TEST_F(MidiInput, StartsIdleWithTheNullHandle) {
    TYAV_MIDIInput port;
    EXPECT_EQ(port.DeviceID, 0);
    EXPECT_EQ(port.GetHandle(), nullptr);
    EXPECT_EQ(port.LastError, 0u);
    // The callback is given the address of this field, not of the port, and reaches the port
    // through it.
    EXPECT_EQ(port.Receiver, &port);
    EXPECT_FALSE(port.IsOpen);
    EXPECT_FALSE(port.IsStarted);
}

TEST_F(MidiInput, SetDeviceRefusesNegativeAndTooLargeIndices) {
    TYAV_MIDIInput port;
    // Starts from 1, not the default 0, so that a refused call which reset the index would show.
    ASSERT_EQ(port.SetDevice(1), YAV_OK);
    for (int32_t bad : {-1, 2, INT32_MIN}) {
        EXPECT_EQ(port.SetDevice(bad), YAV_ERR_BADDEVICE);
        EXPECT_EQ(port.DeviceID, 1);
    }
}

TEST_F(MidiInput, OrdinaryPathAsksThePlatformInOrder) {
    {
        // The inner scope destroys the port before the log is read, which shows that the
        // destructor asks nothing more of the platform after an explicit Stop and Close.
        TYAV_MIDIInput port;
        ASSERT_EQ(port.Open(1), YAV_OK);
        ASSERT_EQ(port.Start(), YAV_OK);
        ASSERT_EQ(port.Stop(), YAV_OK);
        ASSERT_EQ(port.Close(), YAV_OK);
        EXPECT_FALSE(port.IsOpen);
        EXPECT_FALSE(port.IsStarted);
        EXPECT_EQ(sim::HandleName(port.GetHandle()), "in#1");  // kept after Close
    }
    EXPECT_EQ(sim::Log(), (Lines{
                              "midiInGetNumDevs() -> 2",
                              "midiInOpen(dev=1, flags=0x30000) -> 0 in#1",
                              "midiInStart(in#1) -> 0",
                              "midiInStop(in#1) -> 0",
                              "midiInClose(in#1) -> 0",
                          }));
}

TEST_F(MidiInput, GuardsThatFindNothingToDoDoNotCallThePlatform) {
    TYAV_MIDIInput port;
    EXPECT_EQ(port.Close(), YAV_OK);
    EXPECT_EQ(port.Stop(), YAV_OK);
    ASSERT_EQ(port.Open(0), YAV_OK);
    ASSERT_EQ(port.Start(), YAV_OK);
    // Emptied here so that the check below sees the second Start alone.
    sim::ClearLog();
    EXPECT_EQ(port.Start(), YAV_OK);  // a second Start
    EXPECT_TRUE(sim::Log().empty());
}

TEST_F(MidiInput, OpenOnAnOpenPortClosesFirstThenValidates) {
    TYAV_MIDIInput port;
    ASSERT_EQ(port.Open(0), YAV_OK);
    sim::ClearLog();
    EXPECT_EQ(port.Open(1), YAV_OK);
    // The number in a handle's name counts opens, not devices: device 0 was opened first as in#1,
    // so device 1 becomes in#2.
    EXPECT_EQ(sim::LogOf("midiIn"), (Lines{"midiInClose(in#1) -> 0", "midiInGetNumDevs() -> 2",
                                           "midiInOpen(dev=1, flags=0x30000) -> 0 in#2"}));
    EXPECT_TRUE(port.IsOpen);
    EXPECT_EQ(port.DeviceID, 1);

    // An index outside the list costs the open device.
    sim::ClearLog();
    // The old device is closed before the index is checked, so a bad index leaves the port closed,
    // while DeviceID keeps the last accepted value, 1.
    EXPECT_EQ(port.Open(2), YAV_ERR_BADDEVICE);
    EXPECT_FALSE(port.IsOpen);
    EXPECT_EQ(port.DeviceID, 1);
    EXPECT_EQ(sim::Log(), (Lines{"midiInClose(in#2) -> 0", "midiInGetNumDevs() -> 2"}));
}

TEST_F(MidiInput, RefusedCloseInsideOpenLeavesTheOldDeviceOpen) {
    TYAV_MIDIInput port;
    ASSERT_EQ(port.Open(0), YAV_OK);
    HMIDIIN old = port.GetHandle();
    // With the close refused, Open gives up before it looks at the new index, so the index, the
    // handle and IsOpen still describe device 0.
    sim::FailNext(sim::Call::midiInClose, MMSYSERR_ERROR);
    EXPECT_EQ(port.Open(1), YAV_ERR_MMSYSTEM);
    EXPECT_TRUE(port.IsOpen);
    EXPECT_EQ(port.DeviceID, 0);
    EXPECT_EQ(port.GetHandle(), old);
    EXPECT_EQ(port.LastError, MMSYSERR_ERROR);
}

TEST_F(MidiInput, RefusedPlatformOpenKeepsTheNewIndexButStaysClosed) {
    TYAV_MIDIInput port;
    sim::FailNext(sim::Call::midiInOpen, MMSYSERR_ALLOCATED);
    EXPECT_EQ(port.Open(1), YAV_ERR_MMSYSTEM);
    EXPECT_FALSE(port.IsOpen);
    // The index is stored before the platform is asked to open, so it stays at 1 although no
    // device is open.
    EXPECT_EQ(port.DeviceID, 1);
    EXPECT_EQ(port.LastError, MMSYSERR_ALLOCATED);
}

TEST_F(MidiInput, RefusedCallsChangeNoFlagAndLeaveTheAnswerInLastError) {
    struct Case {
        const char* name;
        sim::Call call;
        bool startFirst;
        int32_t (TYAV_MIDIInput::*op)();
        bool open, started;  // flags afterwards
    };
    // The stop case has to start the port first: Stop on an idle port returns YAV_OK without a
    // platform call and would never meet the armed failure.
    const Case cases[] = {
        {"start", sim::Call::midiInStart, false, &TYAV_MIDIInput::Start, true, false},
        {"stop", sim::Call::midiInStop, true, &TYAV_MIDIInput::Stop, true, true},
        {"close", sim::Call::midiInClose, false, &TYAV_MIDIInput::Close, true, false},
    };
    for (const Case& c : cases) {
        // Each case gets a fresh platform with a single input, so index 0 is the only valid one
        // here. The previous case's port is already destroyed by then.
        sim::Reset();
        sim::AddInput("In");
        TYAV_MIDIInput port;
        ASSERT_EQ(port.Open(0), YAV_OK);
        if (c.startFirst) {
            ASSERT_EQ(port.Start(), YAV_OK);
        }
        sim::FailNext(c.call, MIDIERR_NOTREADY);
        // The inner parentheses are required, since a call binds tighter than the member pointer
        // operator.
        EXPECT_EQ((port.*c.op)(), YAV_ERR_MMSYSTEM) << c.name;
        EXPECT_EQ(port.LastError, MIDIERR_NOTREADY) << c.name;
        EXPECT_EQ(port.IsOpen, c.open) << c.name;
        EXPECT_EQ(port.IsStarted, c.started) << c.name;
    }
}

// Close clears IsOpen but not IsStarted. A caller who wants the next Start to reach the platform
// after reopening must call Stop first, as that is what clears the flag.
TEST_F(MidiInput, ClosedWhileStartedThenReopened) {
    TYAV_MIDIInput port;
    ASSERT_EQ(port.Open(0), YAV_OK);
    ASSERT_EQ(port.Start(), YAV_OK);
    EXPECT_EQ(port.Close(), YAV_OK);
    EXPECT_FALSE(port.IsOpen);
    EXPECT_TRUE(port.IsStarted);

    ASSERT_EQ(port.Open(1), YAV_OK);
    sim::ClearLog();
    // Still counted as started: no platform start for the new handle.
    EXPECT_EQ(port.Start(), YAV_OK);
    EXPECT_TRUE(sim::Log().empty());
    // Stop hands the new handle to the platform, which never started it.
    EXPECT_EQ(port.Stop(), YAV_OK);
    EXPECT_EQ(sim::Log(), (Lines{"midiInStop(in#2) -> 0"}));
}

// Start does not look at IsOpen. It passes the null handle on, and the refusal, 5, is the
// platform's own MMSYSERR_INVALHANDLE.
TEST_F(MidiInput, StartWithoutOpenStillAsksThePlatform) {
    TYAV_MIDIInput port;
    EXPECT_EQ(port.Start(), YAV_ERR_MMSYSTEM);
    EXPECT_EQ(port.LastError, MMSYSERR_INVALHANDLE);
    EXPECT_EQ(sim::Log(), (Lines{"midiInStart(null) -> 5"}));
}

TEST_F(MidiInput, DestroyingARunningPortStopsThenCloses) {
    {
        TYAV_MIDIInput port;
        ASSERT_EQ(port.Open(0), YAV_OK);
        ASSERT_EQ(port.Start(), YAV_OK);
        sim::ClearLog();
    }
    // Read after the scope ends, because the calls come from the destructor.
    EXPECT_EQ(sim::Log(), (Lines{"midiInStop(in#1) -> 0", "midiInClose(in#1) -> 0"}));
}

TEST_F(MidiInput, DestructorGoesOnWhenStopFails) {
    {
        TYAV_MIDIInput port;
        ASSERT_EQ(port.Open(0), YAV_OK);
        ASSERT_EQ(port.Start(), YAV_OK);
        sim::ClearLog();
        // The refused Stop leaves the port counted as started, yet the destructor must still
        // close, or the handle would stay open.
        sim::FailNext(sim::Call::midiInStop, MMSYSERR_ERROR);
    }
    EXPECT_EQ(sim::Log(), (Lines{"midiInStop(in#1) -> 1", "midiInClose(in#1) -> 0"}));
}

TEST(MidiInCallback, UnpacksAShortMessage) {
    Recorder port;
    // The word is packed from the low byte up: 0x90 is the status, 0x3C the first data byte and
    // 0x40 the second. The last argument becomes the timestamp.
    MidiInCallback(nullptr, MIM_DATA, reinterpret_cast<DWORD_PTR>(&port.Receiver), 0x7F403C90u,
                   250);
    auto kept = port.Take();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0]->Status, 0x90);
    EXPECT_EQ(kept[0]->Data1, 0x3C);
    EXPECT_EQ(kept[0]->Data2, 0x40);  // the highest byte, 0x7F, is ignored
    EXPECT_EQ(kept[0]->Timestamp, 250u);
}

TEST(MidiInCallback, IgnoresEveryOtherNotice) {
    Recorder port;
    for (UINT msg : {MIM_OPEN, MIM_CLOSE, MIM_LONGDATA, MIM_ERROR, MIM_LONGERROR, MIM_MOREDATA, 0u,
                     0x3C3u + 0x100u}) {
        // The word 0x90 would make a message under MIM_DATA, so an empty result shows that the
        // notice alone decides.
        MidiInCallback(nullptr, msg, reinterpret_cast<DWORD_PTR>(&port.Receiver), 0x90, 1);
    }
    EXPECT_TRUE(port.Take().empty());
}

TEST(MidiInCallback, AThrowingHandlerDoesNotUnwindIntoThePlatform) {
    struct Thrower : TYAV_MIDIInput {
        // An int is not a std::exception, so only a handler that catches everything in the
        // callback passes.
        void OnMessage(std::unique_ptr<TYAV_MIDIMessage>) override { throw 42; }
    } port;
    EXPECT_NO_THROW(
        MidiInCallback(nullptr, MIM_DATA, reinterpret_cast<DWORD_PTR>(&port.Receiver), 0x90, 1));
}

TEST_F(MidiInput, EachPortReceivesItsOwnMessagesOnThePlatformsThread) {
    Recorder a, b;
    ASSERT_EQ(a.Open(0), YAV_OK);
    ASSERT_EQ(b.Open(1), YAV_OK);
    sim::InjectShort(0, 0x90, 60, 100, 5);  // not started yet: not delivered
    // Lets the platform deal with the early message while the port is still stopped; otherwise it
    // might be handled after Start and counted.
    sim::Drain();
    ASSERT_EQ(a.Start(), YAV_OK);
    ASSERT_EQ(b.Start(), YAV_OK);
    sim::InjectShort(0, 0x90, 60, 100, 10);
    sim::InjectShort(1, 0xB0, 7, 90, 11);
    sim::InjectShort(0, 0x80, 60, 0, 12);
    sim::Inject(0, MIM_ERROR, 0x90, 13);
    sim::Drain();

    auto fromA = a.Take();
    auto fromB = b.Take();
    // Device 0 was sent three notices after Start, but the MIM_ERROR one makes no message, which
    // leaves two.
    ASSERT_EQ(fromA.size(), 2u);
    EXPECT_EQ(fromA[0]->Status, 0x90);
    EXPECT_EQ(fromA[0]->Timestamp, 10u);
    EXPECT_EQ(fromA[1]->Status, 0x80);
    ASSERT_EQ(fromB.size(), 1u);
    EXPECT_EQ(fromB[0]->Status, 0xB0);
    EXPECT_EQ(fromB[0]->Data1, 7);
    EXPECT_EQ(fromB[0]->Data2, 90);
    // OnMessage runs on the platform's thread, so a handler must guard whatever it shares with
    // other threads.
    EXPECT_NE(a.thread, std::this_thread::get_id());
}

TEST_F(MidiInput, NothingArrivesAfterStopReturns) {
    Recorder port;
    ASSERT_EQ(port.Open(0), YAV_OK);
    ASSERT_EQ(port.Start(), YAV_OK);
    sim::InjectShort(0, 0x90, 1, 1, 1);
    // Drained before Stop so that the first message is surely counted. The drain after Stop gives
    // the second its chance to arrive, so a count of 1 is not merely an early look.
    sim::Drain();
    ASSERT_EQ(port.Stop(), YAV_OK);
    sim::InjectShort(0, 0x90, 2, 2, 2);
    sim::Drain();
    EXPECT_EQ(port.Take().size(), 1u);
}

TEST(MidiMessage, ConstructorAndSetMessageStoreTheFourValues) {
    // The largest 32-bit timestamp must come back unchanged, and SetMessage must then replace all
    // four values, including Data2 from 127 to 0.
    TYAV_MIDIMessage m(0x90, 60, 127, 0xFFFFFFFFu);
    EXPECT_EQ(m.Status, 0x90);
    EXPECT_EQ(m.Data1, 60);
    EXPECT_EQ(m.Data2, 127);
    EXPECT_EQ(m.Timestamp, 0xFFFFFFFFu);
    m.SetMessage(0xC0, 5, 0, 7);
    EXPECT_EQ(m.Status, 0xC0);
    EXPECT_EQ(m.Data1, 5);
    EXPECT_EQ(m.Data2, 0);
    EXPECT_EQ(m.Timestamp, 7u);
}

}  // namespace
