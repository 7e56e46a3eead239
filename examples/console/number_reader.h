// SPDX-License-Identifier: MIT
// Reading the whole numbers that the console dialogue asks for.
#pragma once

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>

namespace yav::console {

enum class NumberError {
    None,
    BadText,     // neither a signed decimal nor a hexadecimal number
    OutOfRange,  // a decimal outside 32 bits signed, or more than 32 bits of hex
};

// The most of a token that a result keeps, for messages.
inline constexpr size_t kKeptText = 64;

struct NumberResult {
    int32_t value = 0;
    NumberError error = NumberError::None;
    std::string text;  // the text read as the number, or its first kKeptText bytes
    bool cut = false;  // the text read was longer than `text`
};

// Reads the text of one number a character at a time: any length takes the
// same memory, since leading zeros add nothing and digits beyond the range
// only mark the number out of range.
class NumberScanner {
public:
    void Add(char c);
    // The value or the error of the text added so far.
    NumberResult Result() const;

private:
    enum class State { Empty, Sign, Zero, Decimal, HexMark, Hex, Bad };
    void AddDigit(int digit, unsigned base, uint64_t limit);

    State state_ = State::Empty;
    bool negative_ = false;
    bool overflow_ = false;
    uint64_t magnitude_ = 0;
};

// The value of one run of non-blank characters: an optional sign and decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X" (their 32 bits
// taken as signed). Text of neither form is BadText, however long.
NumberResult ParseNumber(const std::string& text);

// Reads from an input stream the way the dialogue does: blanks, tabs and line
// ends before the number are skipped; end of input reads as 0, then and at
// every later call; the rest of the number's line is dropped.
class NumberReader {
public:
    explicit NumberReader(std::istream& in) : in_(in) {}

    NumberResult Read();
    // Skips the rest of the current line, its line end included.
    void SkipLine();
    bool AtEnd() const { return ended_; }

private:
    int Get();
    int Peek();

    std::istream& in_;
    bool ended_ = false;
};

}  // namespace yav::console
