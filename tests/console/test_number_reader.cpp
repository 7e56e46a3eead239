// Reading numbers at the dialogue's prompts.
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "number_reader.h"

using yav::console::NumberError;
using yav::console::NumberReader;
using yav::console::ParseNumber;

namespace {

TEST(ParseNumber, AcceptsSignedDecimalAndThreeHexForms) {
    struct Case {
        const char* text;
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
    };
    for (const Case& c : cases) {
        const auto r = ParseNumber(c.text);
        EXPECT_EQ(r.error, c.error) << c.text;
        EXPECT_EQ(r.value, c.value) << c.text;
    }
}

TEST(NumberReader, SkipsBlankLinesAndDropsTheRestOfTheLine) {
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
    std::istringstream in("\x1a" "7\n");
    NumberReader r(in);
    EXPECT_EQ(r.Read().value, 0);
    EXPECT_EQ(r.Read().value, 0);
}

TEST(NumberReader, SkipLineConsumesExactlyOneLine) {
    std::istringstream in("3\r\nanything here\r\n9\n");
    NumberReader r(in);
    EXPECT_EQ(r.Read().value, 3);
    r.SkipLine();
    EXPECT_EQ(r.Read().value, 9);
}

TEST(NumberReader, AnEndlessTokenIsRefusedWithBoundedMemory) {
    std::istringstream in(std::string(100000, '7') + "\n1\n");
    NumberReader r(in);
    EXPECT_NE(r.Read().error, NumberError::None);
    EXPECT_EQ(r.Read().value, 1);
}

}  // namespace
