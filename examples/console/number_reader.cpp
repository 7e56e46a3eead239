// SPDX-License-Identifier: MIT
#include "number_reader.h"

#include <limits>
#include <utility>

namespace yav::console {

namespace {

constexpr int kEnd = std::char_traits<char>::eof();
constexpr int kCtrlZ = 0x1A;  // the console's end-of-input character

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

// The check runs after every digit, so the magnitude is at most the limit before the next
// multiplication and the 64-bit product cannot wrap: 0xFFFFFFFF * 16 + 15 still fits. Once set,
// overflow_ stays set and later digits are dropped.
void NumberScanner::AddDigit(int digit, unsigned base, uint64_t limit) {
    if (overflow_) return;
    magnitude_ = magnitude_ * base + static_cast<uint64_t>(digit);
    overflow_ = magnitude_ > limit;
}

// One step of a state machine. Bad is final, and it outranks overflow: a long run of digits
// followed by "z" ends as BadText, not OutOfRange.
void NumberScanner::Add(char c) {
    const bool decimal = c >= '0' && c <= '9';
    const bool hexMark = c == 'x' || c == 'X';
    // Accumulated as a magnitude, so that -2147483648 fits.
    const uint64_t decimalLimit = negative_ ? 2147483648ull : 2147483647ull;
    switch (state_) {
        case State::Empty:
            if (c == '+' || c == '-') {
                negative_ = c == '-';
                state_ = State::Sign;
            } else if (c == '0') {
                state_ = State::Zero;
            } else if (decimal) {
                state_ = State::Decimal;
                AddDigit(c - '0', 10, decimalLimit);
            } else {
                state_ = c == '$' || hexMark ? State::HexMark : State::Bad;
            }
            return;
        case State::Zero:
            // Only a bare leading 0 can turn into a hexadecimal mark. After a sign, 0 goes
            // straight to Decimal, so "-0x10" is BadText.
            if (hexMark) {
                state_ = State::HexMark;
                return;
            }
            [[fallthrough]];
        case State::Sign:
        case State::Decimal:
            state_ = decimal ? State::Decimal : State::Bad;
            if (decimal) AddDigit(c - '0', 10, decimalLimit);
            return;
        case State::HexMark:
        case State::Hex: {
            const int d = HexDigit(c);
            state_ = d >= 0 ? State::Hex : State::Bad;
            if (d >= 0) AddDigit(d, 16, 0xFFFFFFFFull);
            return;
        }
        case State::Bad:
            return;
    }
}

// Text that stops at Empty, Sign or HexMark, such as "-" or "$", has no digits and falls to
// BadText with the Bad state.
NumberResult NumberScanner::Result() const {
    switch (state_) {
        case State::Zero:
            return {};
        case State::Decimal:
        case State::Hex: {
            if (overflow_) return {0, NumberError::OutOfRange, {}};
            // Hexadecimal gives 32 bits taken as signed; decimal a signed magnitude.
            const auto m = static_cast<int64_t>(magnitude_);
            // "$FFFFFFFF" becomes -1 here, while "-2147483648" negates a magnitude that only the
            // 64-bit type can hold.
            const int64_t v = state_ == State::Hex ? static_cast<int32_t>(static_cast<uint32_t>(m))
                              : negative_          ? -m
                                                   : m;
            return {static_cast<int32_t>(v), NumberError::None, {}};
        }
        default:
            return {0, NumberError::BadText, {}};
    }
}

NumberResult ParseNumber(const std::string& text) {
    NumberScanner scanner;
    for (char c : text) scanner.Add(c);
    NumberResult r = scanner.Result();
    r.text = text;
    return r;
}

int NumberReader::Get() {
    if (ended_) return kEnd;
    const int c = in_.get();
    if (c == kEnd || c == kCtrlZ) {
        ended_ = true;
        return kEnd;
    }
    return c;
}

// Leaves ended_ alone and the character in the stream, so a later Get consumes it and records the
// end.
int NumberReader::Peek() {
    if (ended_) return kEnd;
    const int c = in_.peek();
    if (c == kEnd || c == kCtrlZ) return kEnd;
    return c;
}

NumberResult NumberReader::Read() {
    int c = Get();
    while (c != kEnd && IsBlank(c)) c = Get();
    // Returns before a scanner exists, because an empty one would report BadText instead of 0.
    if (c == kEnd) return {};
    NumberScanner scanner;
    std::string text;
    bool cut = false;
    while (c != kEnd && !IsBlank(c)) {
        scanner.Add(static_cast<char>(c));
        if (text.size() < kKeptText) {
            text.push_back(static_cast<char>(c));
        } else {
            cut = true;
        }
        c = Peek();
        // The blank after the number stays unread. If it is the line end, SkipLine below must find
        // it there, or it would discard the following line as well.
        if (c != kEnd && !IsBlank(c)) Get();
    }
    NumberResult r = scanner.Result();
    r.text = std::move(text);
    r.cut = cut;
    SkipLine();
    return r;
}

void NumberReader::SkipLine() {
    for (;;) {
        const int c = Get();
        if (c == kEnd || c == '\n') return;
        if (c == '\r') {
            // Takes CR LF as one line end, so that no stray LF is left for the next call.
            if (Peek() == '\n') Get();
            return;
        }
    }
}

}  // namespace yav::console
