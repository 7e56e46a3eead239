// SPDX-License-Identifier: MIT
// The loopback driver as winmm's clients see it: system exclusive data over
// the client's buffers, buffers handed back by stop and reset, midiOutReset,
// and what Wine's winmm does around the driver.
#include <gtest/gtest.h>

#include <atomic>
#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_env.h"

using namespace yav::wine_test;

namespace {

using Bytes = std::vector<uint8_t>;

// Compared whole against literal lists in the tests, so it holds only values that a test can
// predict.
struct Notice {
    UINT msg;
    DWORD_PTR p1;
    Bytes bytes;  // a handed-back buffer's recorded bytes
    bool operator==(const Notice&) const = default;
};

// Everything a callback of either direction was told, in order.
struct Log {
    std::mutex mu;
    std::vector<Notice> notices;
    // Copies a returned buffer's bytes while the callback is still running, so a later reuse of
    // the buffer can't change the record. The header's address is then replaced by 0, which lets
    // tests compare notices without knowing which buffer came back. MOM_DONE keeps its header
    // address in p1.
    void Add(UINT msg, DWORD_PTR p1) {
        Notice n{msg, p1, {}};
        if (msg == MIM_LONGDATA) {
            const auto* h = reinterpret_cast<const MIDIHDR*>(p1);
            n.bytes.assign(h->lpData, h->lpData + h->dwBytesRecorded);
            n.p1 = 0;
        }
        std::lock_guard lock(mu);
        notices.push_back(std::move(n));
    }
    size_t Count(UINT msg) {
        std::lock_guard lock(mu);
        size_t c = 0;
        for (auto& n : notices) c += n.msg == msg;
        return c;
    }
    // Matches the whole packed word: 0xFE counts only a message whose data bytes are zero.
    size_t CountData(DWORD word) {
        std::lock_guard lock(mu);
        size_t c = 0;
        for (auto& n : notices) c += n.msg == MIM_DATA && n.p1 == word;
        return c;
    }
    // Returns copies in arrival order and removes nothing, so a second call sees the earlier
    // notices again. With only2 left at 0 just one message kind is picked, as no winmm callback
    // message is 0.
    std::vector<Notice> Take(UINT only1, UINT only2 = 0) {
        std::lock_guard lock(mu);
        std::vector<Notice> out;
        for (auto& n : notices)
            if (n.msg == only1 || n.msg == only2) out.push_back(n);
        return out;
    }
};

// The instance value given at open is the Log to write to. The last parameter, the time stamp for
// input data, is dropped because it would differ from run to run.
void CALLBACK Record(HANDLE, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    reinterpret_cast<Log*>(instance)->Add(msg, p1);
}

// Packs as midiOutShortMsg expects, status in the low byte: Word(0x90, 0x3C, 0x40) is 0x403C90.
DWORD Word(uint8_t s, uint8_t d1 = 0, uint8_t d2 = 0) { return s | d1 << 8 | d2 << 16; }

class Driver : public testing::Test {
protected:
    // Opens input 0 and output 0, the two ends of one loopback pair. The input is not started
    // here, so a test can queue its buffers first.
    void SetUp() override {
        ASSERT_EQ(midiInOpen(&in_, 0, reinterpret_cast<DWORD_PTR>(&Record),
                             reinterpret_cast<DWORD_PTR>(&inLog_), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
        ASSERT_EQ(midiOutOpen(&out_, 0, reinterpret_cast<DWORD_PTR>(&Record),
                              reinterpret_cast<DWORD_PTR>(&outLog_), CALLBACK_FUNCTION),
                  MMSYSERR_NOERROR);
    }
    // The order matters: reset hands back queued buffers, which can't be unprepared or let the
    // input close while the driver holds them.
    void TearDown() override {
        midiInReset(in_);
        for (auto& b : buffers_) midiInUnprepareHeader(in_, &b.header, sizeof b.header);
        midiInClose(in_);
        midiOutClose(out_);
    }
    struct Buffer {
        MIDIHDR header{};
        std::vector<char> data;
    };
    MIDIHDR* AddBuffer(size_t size) {
        Buffer& b = buffers_.emplace_back();
        b.data.resize(size);
        b.header.lpData = b.data.data();
        b.header.dwBufferLength = static_cast<DWORD>(size);
        EXPECT_EQ(midiInPrepareHeader(in_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
        EXPECT_EQ(midiInAddBuffer(in_, &b.header, sizeof b.header), MMSYSERR_NOERROR);
        return &b.header;
    }
    // The header and bytes live only as long as this call, so the driver must be finished with
    // them when midiOutLongMsg returns. The MHDR_DONE check holds it to that.
    MMRESULT SendLong(Bytes bytes) {
        MIDIHDR h{};
        h.lpData = reinterpret_cast<char*>(bytes.data());
        h.dwBufferLength = static_cast<DWORD>(bytes.size());
        EXPECT_EQ(midiOutPrepareHeader(out_, &h, sizeof h), MMSYSERR_NOERROR);
        const MMRESULT r = midiOutLongMsg(out_, &h, sizeof h);
        EXPECT_TRUE(h.dwFlags & MHDR_DONE);
        EXPECT_EQ(midiOutUnprepareHeader(out_, &h, sizeof h), MMSYSERR_NOERROR);
        return r;
    }
    // Returns once everything sent before has reached the input.
    void Settle() {
        // The marker is a real-time byte, which may fall inside an unfinished SysEx message
        // without ending it. Counting first lets a test settle more than once. The input must be
        // started or the wait times out, and each marker stays in the log as a MIM_DATA notice.
        const size_t before = inLog_.CountData(0xFE);
        ASSERT_EQ(midiOutShortMsg(out_, 0xFE), MMSYSERR_NOERROR);
        ASSERT_TRUE(Eventually([&] { return inLog_.CountData(0xFE) > before; }));
    }

    HMIDIIN in_ = nullptr;
    HMIDIOUT out_ = nullptr;
    Log inLog_, outLog_;
    // A deque, because winmm keeps the header addresses and adding at the end of a deque moves no
    // existing element.
    std::deque<Buffer> buffers_;
};

// The first four bytes fill buffer one. 0x04 is already in buffer two when 0xF8 arrives, yet 0xF8
// is reported at once, ahead of that buffer. The third comes back with 2 of its 16 bytes used,
// because 0xF7 ends the message.
TEST_F(Driver, SysExFillsTheClientsBuffersInTurnWithRealTimeBytesBetween) {
    AddBuffer(4);
    AddBuffer(4);
    AddBuffer(16);
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
    ASSERT_EQ(SendLong({0xF0, 0x01, 0x02, 0x03, 0x04, 0xF8, 0x05, 0x06, 0x07, 0x08, 0xF7}),
              MMSYSERR_NOERROR);
    ASSERT_TRUE(Eventually([&] { return inLog_.Count(MIM_LONGDATA) == 3; }));
    EXPECT_EQ(inLog_.Take(MIM_LONGDATA, MIM_DATA),
              (std::vector<Notice>{{MIM_LONGDATA, 0, {0xF0, 1, 2, 3}},
                                   {MIM_DATA, 0xF8, {}},
                                   {MIM_LONGDATA, 0, {4, 5, 6, 7}},
                                   {MIM_LONGDATA, 0, {8, 0xF7}}}));
    EXPECT_EQ(outLog_.Count(MOM_DONE), 1u);
}

TEST_F(Driver, ShortMessagesInsideLongDataArriveAsShortMessages) {
    AddBuffer(16);
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
    // A note with running status, then a SysEx message cut short by a status byte.
    ASSERT_EQ(SendLong({0x90, 0x3C, 0x40, 0x3E, 0x41, 0xF0, 0x7D, 0x01, 0xC2, 0x05}),
              MMSYSERR_NOERROR);
    Settle();
    EXPECT_EQ(inLog_.Take(MIM_LONGDATA, MIM_DATA),
              (std::vector<Notice>{{MIM_DATA, Word(0x90, 0x3C, 0x40), {}},
                                   {MIM_DATA, Word(0x90, 0x3E, 0x41), {}},
                                   {MIM_LONGDATA, 0, {0xF0, 0x7D, 0x01}},
                                   {MIM_DATA, Word(0xC2, 0x05), {}},
                                   {MIM_DATA, 0xFE, {}}}));
}

TEST_F(Driver, StopHandsBackTheBufferBeingFilledAndResetTheRest) {
    MIDIHDR* first = AddBuffer(8);
    MIDIHDR* second = AddBuffer(8);
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
    ASSERT_EQ(SendLong({0xF0, 0x01, 0x02}), MMSYSERR_NOERROR);
    // Makes sure the three bytes are in the first buffer before the stop; with no 0xF7 and room
    // left, nothing has been handed back yet.
    Settle();
    EXPECT_EQ(inLog_.Count(MIM_LONGDATA), 0u);
    ASSERT_EQ(midiInStop(in_), MMSYSERR_NOERROR);
    // Checked without waiting: the callback must have run by the time midiInStop returns.
    EXPECT_EQ(inLog_.Take(MIM_LONGDATA), (std::vector<Notice>{{MIM_LONGDATA, 0, {0xF0, 1, 2}}}));
    EXPECT_TRUE(first->dwFlags & MHDR_DONE);
    EXPECT_FALSE(second->dwFlags & MHDR_DONE);
    ASSERT_EQ(midiInReset(in_), MMSYSERR_NOERROR);
    EXPECT_EQ(inLog_.Count(MIM_LONGDATA), 2u);
    EXPECT_TRUE(second->dwFlags & MHDR_DONE);
    EXPECT_EQ(second->dwBytesRecorded, 0u);
}

TEST_F(Driver, UnpreparedBuffersAreRefused) {
    MIDIHDR h{};
    char data[4] = {};
    h.lpData = data;
    h.dwBufferLength = sizeof data;
    EXPECT_EQ(midiInAddBuffer(in_, &h, sizeof h), static_cast<MMRESULT>(MIDIERR_UNPREPARED));
    EXPECT_EQ(midiOutLongMsg(out_, &h, sizeof h), static_cast<MMRESULT>(MIDIERR_UNPREPARED));
}

// As Windows' midiOutReset: a note off for each note still sounding and the
// sustain pedal released, channel by channel; running status is forgotten.
TEST_F(Driver, ResetEndsEverySoundingNote) {
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);
    // Velocity 0 ends note 60, and the note off for 40 matches no note on. Still sounding are note
    // 64 on channel 2 and note 36 on channel 9, counting from 0.
    for (DWORD w : {Word(0x90, 60, 64), Word(0x92, 64, 64), Word(0x90, 60, 0), Word(0x99, 36, 100),
                    Word(0x89, 40, 0)})
        ASSERT_EQ(midiOutShortMsg(out_, w), MMSYSERR_NOERROR);
    Settle();
    // Six notices, the five messages and the marker, are cut from the front of the log below.
    const size_t before = inLog_.Take(MIM_DATA).size();
    ASSERT_EQ(midiOutReset(out_), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutShortMsg(out_, 0x0101),
              MMSYSERR_NOERROR);  // running status: nothing to repeat
    Settle();
    std::vector<DWORD> got;
    for (auto& n : inLog_.Take(MIM_DATA)) got.push_back(static_cast<DWORD>(n.p1));
    got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(before));
    std::vector<DWORD> expected;
    // Sixteen pedal releases, with a note off just before those of channels 2 and 9. The 0x0101
    // sent after the reset must leave no trace before the final marker.
    for (uint8_t c = 0; c < 16; ++c) {
        if (c == 2) expected.push_back(Word(0x82, 64, 0));
        if (c == 9) expected.push_back(Word(0x89, 36, 0));
        expected.push_back(Word(0xB0 | c, 64, 0));
    }
    expected.push_back(0xFE);
    EXPECT_EQ(got, expected);
}

// A callback may stop or close its own input; nothing arrives after that.
struct OwnInput {
    // The answer starts as an error, so a callback that never acted can't pass for success. It is
    // atomic because the callback may write it on another thread.
    Log log;
    bool close;
    HMIDIIN handle = nullptr;
    std::atomic<MMRESULT> answer{MMSYSERR_ERROR};
};

void CALLBACK EndOwnInput(HMIDIIN h, UINT msg, DWORD_PTR instance, DWORD_PTR p1, DWORD_PTR) {
    auto* own = reinterpret_cast<OwnInput*>(instance);
    own->log.Add(msg, p1);
    // Logging first makes the count 1 for the first data message alone. Count has released the
    // log's lock before the close, so a MIM_CLOSE arriving during that call can still be logged.
    if (msg == MIM_DATA && own->log.Count(MIM_DATA) == 1)
        own->answer = own->close ? midiInClose(h) : midiInStop(h);
}

class FromCallback : public Driver, public testing::WithParamInterface<bool> {};

TEST_P(FromCallback, StopOrCloseEndsDeliveryAtOnce) {
    OwnInput own{{}, GetParam()};
    ASSERT_EQ(midiInOpen(&own.handle, 0, reinterpret_cast<DWORD_PTR>(&EndOwnInput),
                         reinterpret_cast<DWORD_PTR>(&own), CALLBACK_FUNCTION),
              MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(own.handle), MMSYSERR_NOERROR);
    ASSERT_EQ(midiInStart(in_), MMSYSERR_NOERROR);  // the witness
    for (uint8_t n = 0; n < 20; ++n)
        ASSERT_EQ(midiOutShortMsg(out_, Word(0x90, n, 1)), MMSYSERR_NOERROR);
    ASSERT_TRUE(Eventually([&] { return own.log.Count(MIM_DATA) > 0; }));
    // Goes through in_, which is open on the same port, so all 20 notes have passed before own's
    // single notice is counted.
    Settle();
    EXPECT_EQ(own.answer.load(), static_cast<MMRESULT>(MMSYSERR_NOERROR));
    EXPECT_EQ(own.log.Count(MIM_DATA), 1u);
    if (GetParam()) {
        EXPECT_EQ(own.log.Count(MIM_CLOSE), 1u);
        // The callback closed the handle but left its value in own, so a second close must find it
        // invalid.
        EXPECT_EQ(midiInClose(own.handle), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    } else {
        EXPECT_EQ(midiInClose(own.handle), MMSYSERR_NOERROR);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, FromCallback, testing::Values(false, true),
                         [](const auto& p) { return p.param ? "Close" : "Stop"; });

TEST_F(Driver, OpenAndCloseAreAnnouncedToTheCallbacks) {
    ASSERT_EQ(midiInClose(in_), MMSYSERR_NOERROR);
    ASSERT_EQ(midiOutClose(out_), MMSYSERR_NOERROR);
    EXPECT_EQ(inLog_.Take(MIM_OPEN, MIM_CLOSE),
              (std::vector<Notice>{{MIM_OPEN, 0, {}}, {MIM_CLOSE, 0, {}}}));
    // Both logs are compared before SetUp runs again, since reopening adds another open notice to
    // each.
    EXPECT_EQ(outLog_.Take(MOM_OPEN, MOM_CLOSE),
              (std::vector<Notice>{{MOM_OPEN, 0, {}}, {MOM_CLOSE, 0, {}}}));
    SetUp();  // for TearDown
}

// The driver refuses, as Windows does, to close an input that still holds
// buffers. Windows then keeps the handle; Wine 8.0's midiInClose frees it
// whatever the driver answers, so the handle is gone at once. This fails the
// day Wine keeps it.
TEST_F(Driver, CloseWithQueuedBuffersIsRefusedAndWineLetsTheHandleGo) {
    AddBuffer(8);
    // The buffer is still queued because nothing was sent and no reset was made.
    EXPECT_EQ(midiInClose(in_), static_cast<MMRESULT>(MIDIERR_STILLPLAYING));
    EXPECT_EQ(midiInReset(in_), static_cast<MMRESULT>(MMSYSERR_INVALHANDLE));
    ASSERT_EQ(midiInOpen(&in_, 0, 0, 0, CALLBACK_NULL), MMSYSERR_NOERROR);  // for TearDown
}

}  // namespace
