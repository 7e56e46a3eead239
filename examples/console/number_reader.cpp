#include "number_reader.h"

#include <limits>

namespace yav::console {

namespace {

constexpr int kEnd = std::char_traits<char>::eof();
constexpr int kCtrlZ = 0x1A;  // the console's end-of-input character
constexpr size_t kMaxText = 4096;

bool IsBlank(int c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

NumberResult Fail(NumberError e, const std::string& text) { return {0, e, text}; }

}  // namespace

NumberResult ParseNumber(const std::string& text) {
    size_t start = std::string::npos;
    if (!text.empty() && (text[0] == '$' || text[0] == 'x' || text[0] == 'X')) {
        start = 1;
    } else if (text.size() >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
        start = 2;
    }
    if (start != std::string::npos) {
        if (start == text.size()) return Fail(NumberError::BadText, text);
        uint64_t v = 0;
        for (size_t i = start; i < text.size(); ++i) {
            const int d = HexDigit(text[i]);
            if (d < 0) return Fail(NumberError::BadText, text);
            v = v * 16 + static_cast<uint64_t>(d);
            if (v > 0xFFFFFFFFull) return Fail(NumberError::OutOfRange, text);
        }
        return {static_cast<int32_t>(static_cast<uint32_t>(v)), NumberError::None, text};
    }

    size_t i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
    if (i == text.size()) return Fail(NumberError::BadText, text);
    // Accumulated as a magnitude, so that -2147483648 fits.
    const uint64_t limit = negative ? 2147483648ull : 2147483647ull;
    uint64_t v = 0;
    bool overflow = false;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9') return Fail(NumberError::BadText, text);
        if (!overflow) {
            v = v * 10 + static_cast<uint64_t>(text[i] - '0');
            overflow = v > limit;
        }
    }
    if (overflow) return Fail(NumberError::OutOfRange, text);
    const int64_t signedValue = negative ? -static_cast<int64_t>(v) : static_cast<int64_t>(v);
    return {static_cast<int32_t>(signedValue), NumberError::None, text};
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

int NumberReader::Peek() {
    if (ended_) return kEnd;
    const int c = in_.peek();
    if (c == kEnd || c == kCtrlZ) return kEnd;
    return c;
}

NumberResult NumberReader::Read() {
    int c = Get();
    while (c != kEnd && IsBlank(c)) c = Get();
    if (c == kEnd) return {};
    std::string text;
    bool tooLong = false;
    while (c != kEnd && !IsBlank(c)) {
        // No number needs this much text; keep memory bounded on any input.
        if (text.size() < kMaxText) {
            text.push_back(static_cast<char>(c));
        } else {
            tooLong = true;
        }
        c = Peek();
        if (c != kEnd && !IsBlank(c)) Get();
    }
    NumberResult r = tooLong ? Fail(NumberError::BadText, text) : ParseNumber(text);
    SkipLine();
    return r;
}

void NumberReader::SkipLine() {
    for (;;) {
        const int c = Get();
        if (c == kEnd || c == '\n') return;
        if (c == '\r') {
            if (Peek() == '\n') Get();
            return;
        }
    }
}

}  // namespace yav::console
