/*
 * Checks the two number readers: read_free_number takes a free-format number from the start of a
 * line and can hand back the text after it, while read_number_word accepts a table word only when
 * the whole word is one number.
 */
#include "base/free_number.h"

#include <gtest/gtest.h>

namespace pixelsalvager {
namespace {

TEST(FreeNumber, FreeFormatNumbers) {
    struct Case {
        const char* text;
        float expected;
    };
    // Leading blanks and tabs are skipped, a D exponent is read like E, "6." and ".5" are
    // accepted, and the number may end at a blank or a comma followed by any remark.
    const Case cases[] = {
        {"6", 6.0f},          {"6.", 6.0f},          {".5", 0.5f},     {"-3.25", -3.25f},
        {"1.5e1", 15.0f},     {"1.5E+01", 15.0f},    {"1.5D1", 15.0f}, {"  7.5   arcsec", 7.5f},
        {"7.5,remark", 7.5f}, {"\t8.25 tab", 8.25f}, {"+2", 2.0f},     {"0.1", 0.1f},
    };
    for (const Case& c : cases) {
        float value = 0;
        ASSERT_TRUE(read_free_number(c.text, value)) << c.text;
        // The comparison is exact: "0.1" must give the float nearest to 0.1.
        EXPECT_EQ(value, c.expected) << c.text;
    }
    // Refused: no number at all, hexadecimal, the words inf and nan, letters glued to the digits,
    // and 1e99, which is too large for a float.
    for (const char* bad : {"", "   ", "abc", "six", "6.0arcsec", "0x10", "inf", "nan", "1e99"}) {
        float value = 0;
        EXPECT_FALSE(read_free_number(bad, value)) << "'" << bad << "'";
    }
}

TEST(FreeNumber, RemarkAfterTheNumberIsHandedBack) {
    float value = 0;
    std::string rest;
    ASSERT_TRUE(read_free_number("0.5 , 1.3 remark", value, &rest));
    EXPECT_EQ(value, 0.5f);
    // The blank and the comma that end the number are consumed with it, so rest starts just after
    // the comma.
    EXPECT_EQ(rest, " 1.3 remark");
}

// A table cell is one word: it is a number only when the whole word is one.
TEST(FreeNumber, TableWordMustBeANumberWhole) {
    struct Case {
        const char* word;
        float expected;
    };
    const Case good[] = {{"12.3", 12.3f}, {"-0.5", -0.5f}, {"1.5D1", 15.0f}, {"7", 7.0f}};
    for (const Case& c : good) {
        float value = 0;
        ASSERT_TRUE(read_number_word(c.word, value)) << c.word;
        EXPECT_EQ(value, c.expected) << c.word;
    }
    // Unlike the free reader, a comma, slash or tab after the digits makes the word no number at
    // all.
    for (const char* bad : {"", "12,3", "12,", "12/", "12\t3", "null", "1.2.3", "nan", "1e99"}) {
        float value = 0;
        EXPECT_FALSE(read_number_word(bad, value)) << "'" << bad << "'";
    }
}

}  // namespace
}  // namespace pixelsalvager
