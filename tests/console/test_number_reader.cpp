// SPDX-License-Identifier: MIT
// Reading numbers at the dialogue's prompts.
#include <gtest/gtest.h>

#include <cstdint>
#include <sstream>
#include <streambuf>
#include <string>
#include <utility>

#include "number_reader.h"

using yav::console::NumberError;
using yav::console::NumberReader;
using yav::console::ParseNumber;

namespace {

// Checks how text typed at a prompt becomes a 32-bit number, first on single tokens through
// ParseNumber, then on whole streams through NumberReader. The stream tests read several numbers
// from one reader, so a later value shows whether the earlier call consumed exactly its own line.
// The last test feeds tokens of more than four million characters from a generating stream buffer,
// which shows that value and error come from the whole token while the text kept is a short start.
TEST(ParseNumber, AcceptsSignedDecimalAndThreeHexForms) {
    struct Case {
        std::string text;
        int32_t value;
        NumberError error;
    };
    const Case cases[] = {
        {"0", 0, NumberError::None},
        {"12", 12, NumberError::None},
        {"+7", 7, NumberError::None},
        {"-3", -3, NumberError::None},
        {"007", 7, NumberError::None},
        {"2147483647", 2147483647, NumberError::None},
        {"-2147483648", INT32_MIN, NumberError::None},
        {"2147483648", 0, NumberError::OutOfRange},
        {"-2147483649", 0, NumberError::OutOfRange},
        {"99999999999999999999", 0, NumberError::OutOfRange},
        {"$10", 16, NumberError::None},
        {"0x10", 16, NumberError::None},
        {"0X1f", 31, NumberError::None},
        {"x10", 16, NumberError::None},
        {"XfF", 255, NumberError::None},
        {"$FFFFFFFF", -1, NumberError::None},  // 32 bits taken as signed
        {"$80000000", INT32_MIN, NumberError::None},
        {"$00000000010", 16, NumberError::None},
        {"$100000000", 0, NumberError::OutOfRange},
        {"12abc", 0, NumberError::BadText},
        {"abc", 0, NumberError::BadText},
        {"-", 0, NumberError::BadText},
        {"+", 0, NumberError::BadText},
        {"$", 0, NumberError::BadText},
        {"0x", 0, NumberError::BadText},
        {"$1G", 0, NumberError::BadText},
        {"-$10", 0, NumberError::BadText},
        {"1.5", 0, NumberError::BadText},
        {"--1", 0, NumberError::BadText},
        {"$100000000G", 0, NumberError::BadText},  // the form is wrong before the value is
        {"99999999999a", 0, NumberError::BadText},
        // Length alone decides nothing: leading zeros add no digits.
        {std::string(4096, '0') + "1", 1, NumberError::None},
        {"-" + std::string(5000, '0') + "2147483648", INT32_MIN, NumberError::None},
        {"+" + std::string(5000, '0') + "2147483647", INT32_MAX, NumberError::None},
        {"-" + std::string(5000, '0'), 0, NumberError::None},
        {"$" + std::string(5000, '0') + "FFFFFFFF", -1, NumberError::None},
        {"0x" + std::string(5000, '0') + "100000000", 0, NumberError::OutOfRange},
        {std::string(5000, '0') + "2147483648", 0, NumberError::OutOfRange},
        {std::string(100000, '7'), 0, NumberError::OutOfRange},
        {std::string(100000, '7') + "a", 0, NumberError::BadText},
        {std::string(5000, '0') + "x1", 0, NumberError::BadText},
    };
    for (const Case& c : cases) {
        const auto r = ParseNumber(c.text);
        // Tokens here run to 100001 characters, so a failure message shows the first 40.
        const std::string shown = c.text.size() > 40 ? c.text.substr(0, 40) + "..." : c.text;
        EXPECT_EQ(r.error, c.error) << shown;
        // The error rows expect 0, so a failed parse must not hand back a partial value.
        EXPECT_EQ(r.value, c.value) << shown;
    }
}

TEST(NumberReader, SkipsBlankLinesAndDropsTheRestOfTheLine) {
    // Two blank lines come first, one ended by CRLF, and the "abc def" after 12 must not reach the
    // second Read.
    std::istringstream in("\n\r\n  \t 12 abc def\r\n$10\n-4\rnext\n");
    NumberReader r(in);
    EXPECT_EQ(r.Read().value, 12);
    EXPECT_EQ(r.Read().value, 16);
    EXPECT_EQ(r.Read().value, -4);  // a lone CR ends a line too
    const auto bad = r.Read();
    EXPECT_EQ(bad.error, NumberError::BadText);
    EXPECT_EQ(bad.text, "next");
}

TEST(NumberReader, EndOfInputReadsAsZeroFromThenOn) {
    std::istringstream in("5");
    // No line end follows the 5, so the end of input has to end a token too.
    NumberReader r(in);
    EXPECT_EQ(r.Read().value, 5);
    for (int i = 0; i < 3; ++i) {
        const auto z = r.Read();
        EXPECT_EQ(z.value, 0);
        EXPECT_EQ(z.error, NumberError::None);
    }
    EXPECT_TRUE(r.AtEnd());
}

TEST(NumberReader, CtrlZEndsTheInput) {
    // The literal is split because a hex escape takes in every hex digit that follows, and "\x1a7"
    // would be a single character code.
    std::istringstream in(
        "\x1a"
        "7\n");
    NumberReader r(in);
    EXPECT_EQ(r.Read().value, 0);
    EXPECT_EQ(r.Read().value, 0);
}

TEST(NumberReader, SkipLineConsumesExactlyOneLine) {
    std::istringstream in("3\r\nanything here\r\n9\n");
    NumberReader r(in);
    EXPECT_EQ(r.Read().value, 3);
    // Read has already taken the CRLF after 3, so this drops "anything here" and leaves 9 next.
    r.SkipLine();
    EXPECT_EQ(r.Read().value, 9);
}

// Hands out `count` copies of one byte, then the rest, without holding them.
class Repeated : public std::streambuf {
public:
    Repeated(char byte, uint64_t count, std::string rest) : count_(count), rest_(std::move(rest)) {
        // The block is 65536 bytes, filled once and handed out again on each refill.
        chunk_.assign(1 << 16, byte);
    }

protected:
    int_type underflow() override {
        if (count_ > 0) {
            const size_t n = count_ < chunk_.size() ? static_cast<size_t>(count_) : chunk_.size();
            count_ -= n;
            setg(chunk_.data(), chunk_.data(), chunk_.data() + n);
        } else if (!rest_.empty()) {
            chunk_ = std::move(rest_);
            // A moved-from string has an unspecified value; clearing it makes the next call report
            // the end.
            rest_.clear();
            setg(chunk_.data(), chunk_.data(), chunk_.data() + chunk_.size());
        } else {
            return traits_type::eof();
        }
        // Going through the traits keeps a byte with its high bit set from looking like eof.
        return traits_type::to_int_type(*gptr());
    }

private:
    uint64_t count_;
    std::string rest_;
    // The get area points into this string, so it may be replaced only when the previous block is
    // used up.
    std::string chunk_;
};

TEST(NumberReader, TokensOfAnyLengthReadByValueAndKeepOnlyTheirStart) {
    struct Case {
        char byte;
        std::string rest;
        int32_t value;
        NumberError error;
    };
    const Case cases[] = {
        {'0', "1\n", 1, NumberError::None},
        {'0', "\n", 0, NumberError::None},
        {'0', "2147483648\n", 0, NumberError::OutOfRange},
        {'7', "\n", 0, NumberError::OutOfRange},
        {'7', "?\n", 0, NumberError::BadText},
    };
    // 4194304 bytes, which the buffer serves as 64 full blocks before the rest.
    const uint64_t length = uint64_t{1} << 22;
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(1, c.byte) + " x 2^22, then " + c.rest);
        Repeated source(c.byte, length, c.rest + "5\n");
        std::istream in(&source);
        NumberReader reader(in);
        const auto r = reader.Read();
        EXPECT_EQ(r.error, c.error);
        EXPECT_EQ(r.value, c.value);
        // For the zeros followed by 1, the kept text is zeros alone although the value is 1, so
        // the value cannot come from the kept text.
        EXPECT_EQ(r.text, std::string(yav::console::kKeptText, c.byte));
        EXPECT_TRUE(r.cut);
        EXPECT_EQ(reader.Read().value, 5) << "the whole token and its line are consumed";
    }
}

}  // namespace
