// Reading the whole numbers that the console dialogue asks for.
#pragma once

#include <cstdint>
#include <istream>
#include <string>

namespace yav::console {

enum class NumberError {
    None,
    BadText,     // neither a signed decimal nor a hexadecimal number
    OutOfRange,  // a decimal outside 32 bits signed, or more than 32 bits of hex
};

struct NumberResult {
    int32_t value = 0;
    NumberError error = NumberError::None;
    std::string text;  // the text read as the number, for messages
};

// The value of one run of non-blank characters: an optional sign and decimal
// digits, or hexadecimal digits after "$", "x", "X", "0x" or "0X" (their 32 bits
// taken as signed).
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
