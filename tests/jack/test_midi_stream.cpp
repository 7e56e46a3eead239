// SPDX-License-Identifier: MIT
// The MIDI byte-stream rules: what a received stream yields, and how long a
// short message is on the wire.
#include <gtest/gtest.h>

#include <vector>

#include "midi_stream.h"

using yav::jack::MessageLength;
using yav::jack::Pack;
using yav::jack::StreamParser;

namespace {

// One row of the table below: the bytes go to the parser in a single call, and the packed messages
// must come out in this order. An empty message list means the parser has to stay silent.
struct StreamCase {
    const char* name;
    std::vector<uint8_t> bytes;
    std::vector<uint32_t> messages;
};

// A failure names the case, not the bytes of the struct.
void PrintTo(const StreamCase& c, std::ostream* os) { *os << c.name; }

class Stream : public testing::TestWithParam<StreamCase> {};

// The emit callback appends to one list, so the comparison covers order and count as well as
// content: a surplus message fails a case just as a missing one does.
TEST_P(Stream, YieldsTheMessagesMidiDefines) {
    StreamParser parser;
    std::vector<uint32_t> got;
    parser.Feed(GetParam().bytes.data(), GetParam().bytes.size(),
                [&](uint32_t m) { got.push_back(m); });
    EXPECT_EQ(got, GetParam().messages);
}

// Real-time bytes come out as soon as they are met: in 90 F8 3C FA 40 the note-on is complete only
// at 40, so F8 and FA are expected ahead of it. The case name becomes part of the test name, so it
// must be unique and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Stream,
    testing::Values(
        StreamCase{"NoteOn", {0x90, 0x3C, 0x40}, {Pack(0x90, 0x3C, 0x40)}},
        StreamCase{"ProgramChangeHasOneDataByte",
                   {0xC3, 0x05, 0xD1, 0x7F},
                   {Pack(0xC3, 0x05), Pack(0xD1, 0x7F)}},
        StreamCase{"RunningStatus",
                   {0x90, 0x3C, 0x40, 0x3E, 0x41, 0x40, 0x00},
                   {Pack(0x90, 0x3C, 0x40), Pack(0x90, 0x3E, 0x41), Pack(0x90, 0x40, 0x00)}},
        StreamCase{"RunningStatusOfTwoByteMessages",
                   {0xC0, 0x01, 0x02},
                   {Pack(0xC0, 0x01), Pack(0xC0, 0x02)}},
        StreamCase{"RealTimeInsideAMessage",
                   {0x90, 0xF8, 0x3C, 0xFA, 0x40},
                   {Pack(0xF8), Pack(0xFA), Pack(0x90, 0x3C, 0x40)}},
        StreamCase{"RealTimeKeepsRunningStatus",
                   {0x90, 0x3C, 0x40, 0xFE, 0x3E, 0x40},
                   {Pack(0x90, 0x3C, 0x40), Pack(0xFE), Pack(0x90, 0x3E, 0x40)}},
        StreamCase{"SystemCommonCancelsRunningStatus",
                   {0x90, 0x3C, 0x40, 0xF6, 0x3E, 0x40},
                   {Pack(0x90, 0x3C, 0x40), Pack(0xF6)}},
        StreamCase{"SystemCommonLengths",
                   {0xF1, 0x12, 0xF2, 0x01, 0x02, 0xF3, 0x07, 0x08},
                   {Pack(0xF1, 0x12), Pack(0xF2, 0x01, 0x02), Pack(0xF3, 0x07)}},
        StreamCase{"SysExSkippedButRealTimeInsideDelivered",
                   {0xF0, 0x7E, 0xF8, 0x01, 0xF7, 0x80, 0x3C, 0x00},
                   {Pack(0xF8), Pack(0x80, 0x3C, 0x00)}},
        StreamCase{"StatusByteEndsUnterminatedSysEx",
                   {0xF0, 0x01, 0x02, 0xB0, 0x07, 0x64},
                   {Pack(0xB0, 0x07, 0x64)}},
        StreamCase{"StrayDataDropped", {0x3C, 0x40, 0xF7, 0x10}, {}},
        StreamCase{"NewStatusAbandonsPartialMessage",
                   {0x90, 0x3C, 0xB0, 0x07, 0x64},
                   {Pack(0xB0, 0x07, 0x64)}},
        StreamCase{
            "UndefinedStatusBytesDropped", {0xF4, 0x01, 0xF9, 0xFD, 0xF5, 0xFF}, {Pack(0xFF)}}),
    [](const auto& p) { return std::string(p.param.name); });

// The first cut falls inside a message and the second inside one that relies on running status: E0
// 00 | 40 7F | 7F. The partial data and the running status must both outlive a Feed call for the
// second message to get its E0.
TEST(Stream, StateCarriesAcrossChunks) {
    StreamParser parser;
    std::vector<uint32_t> got;
    auto emit = [&](uint32_t m) { got.push_back(m); };
    const uint8_t a[] = {0xE0, 0x00};
    const uint8_t b[] = {0x40, 0x7F};
    const uint8_t c[] = {0x7F};
    parser.Feed(a, sizeof a, emit);
    parser.Feed(b, sizeof b, emit);
    parser.Feed(c, sizeof c, emit);
    EXPECT_EQ(got, (std::vector<uint32_t>{Pack(0xE0, 0x00, 0x40), Pack(0xE0, 0x7F, 0x7F)}));
}

// Length 0 is expected for bytes that start no short message: data bytes below 80, and F0 and F7
// around a SysEx. The channel rows mostly probe both ends of a range, such as C0 and CF.
TEST(MessageLengthOnTheWire, FollowsTheStatusByte) {
    const struct {
        uint8_t status;
        int length;
    } cases[] = {{0x00, 0}, {0x7F, 0}, {0x80, 3}, {0x9F, 3}, {0xA0, 3}, {0xB0, 3}, {0xC0, 2},
                 {0xCF, 2}, {0xD0, 2}, {0xDF, 2}, {0xE0, 3}, {0xEF, 3}, {0xF0, 0}, {0xF1, 2},
                 {0xF2, 3}, {0xF3, 2}, {0xF6, 1}, {0xF7, 0}, {0xF8, 1}, {0xFA, 1}, {0xFF, 1}};
    for (const auto& c : cases) {
        // The cast makes a failure print the status as a hex number; a uint8_t would be printed as
        // a character.
        EXPECT_EQ(MessageLength(c.status), c.length) << std::hex << int(c.status);
    }
}

}  // namespace
