/*
 * Checks helpers for fixed-width text fields. They pad or cut text to a width, measure a field up
 * to its last character that is not a trailing blank or NUL, and cut the n-th blank-separated word
 * out of a line. Trailing blanks and NULs count as padding throughout; tabs, commas and NULs
 * inside the text count as characters.
 */
#include "base/text_fields.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace pixelsalvager {
namespace {

using namespace std::string_literals;

struct NumcharCase {
    const char* name;
    std::string field;
    int expected;
};

TEST(Numchar, CountsUpToTheLastCharacterThatIsNotPadding) {
    // The `s` suffix keeps the embedded NULs, which a plain character pointer would end at.
    const NumcharCase cases[] = {
        {"letters in a wider field", fixed_field("abc", 10), 3},
        {"blank field", std::string(10, ' '), 0},
        {"empty field", "", 0},
        {"trailing NULs count as padding", "ab\0\0  "s, 2},
        {"only NULs and blanks", "\0 \0\0"s, 0},
        {"a NUL inside the text is a character", "a\0b  "s, 3},
        {"a tab is not padding", "ab\t  ", 3},
        {"leading blanks are counted", "  ab ", 4},
    };
    // The count runs up to the last character that is not a blank or NUL, so "  ab " gives 4.
    for (const NumcharCase& c : cases) EXPECT_EQ(numchar(c.field), c.expected) << c.name;
}

struct SfieldsCase {
    const char* name;
    std::string line;
    int field_number;
    std::size_t word_width;
    std::string expected;
};

TEST(Sfields, CutsTheRequestedWord) {
    // The line of the worked example: two blanks, 12.5, three blanks, -3.0, one blank,
    // x, held in an 80-character field as the table reader holds it.
    const std::string example = fixed_field("  12.5   -3.0 x", 80);
    // Field numbers start at 1, and only blanks separate words. A word longer than `word_width` is
    // cut to that width.
    const SfieldsCase cases[] = {
        {"first word after leading blanks", example, 1, 25, "12.5"},
        {"second word after a run of blanks", example, 2, 25, "-3.0"},
        {"one-character word at the end", example, 3, 25, "x"},
        {"past the last word", example, 4, 25, ""},
        {"word running to the last character", "abc defgh", 2, 25, "defgh"},
        {"one-character word at the very end", "abc d", 2, 25, "d"},
        {"word before trailing NULs", "abc d\0\0"s, 2, 25, "d"},
        {"word longer than the width is cut", "abcdefghij klm", 1, 4, "abcd"},
        {"word exactly the width", "abcd klm", 1, 4, "abcd"},
        {"tabs and commas belong to words", "a\tb,c d", 1, 25, "a\tb,c"},
        {"a NUL inside the line belongs to a word", "a\0b c"s, 1, 25, "a\0b"s},
        {"blank line has no words", std::string(40, ' '), 1, 25, ""},
        {"empty line has no words", "", 1, 25, ""},
        {"field number 0 gives nothing", "abc def", 0, 25, ""},
        {"negative field number gives nothing", "abc def", -1, 25, ""},
        {"zero word width gives an empty word", "abc def", 1, 0, ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(sfields(c.line, c.field_number, c.word_width), c.expected)
            << c.name << ": field " << c.field_number << " of '" << c.line << "'";
    }
}

TEST(Sfields, RecordsAtMostFiveHundredWords) {
    std::string line;
    for (int k = 1; k <= 600; ++k) line += "w" + std::to_string(k) + " ";
    // The line holds 600 words, but only the first 500 are recorded. Word 501 gives an empty
    // result though it is there.
    EXPECT_EQ(sfields(line, 500, 25), "w500");
    EXPECT_EQ(sfields(line, 501, 25), "");
}

TEST(Sfields, WalksEveryWordOfATableLine) {
    // A star-table line after its "|" separators became blanks: the reader asks for
    // words by number until it gets an empty one.
    const std::string line = "  ra   dec   j_m   k_m  ";
    const char* expected[] = {"ra", "dec", "j_m", "k_m", ""};
    // The fifth field is empty, which is where the reader's walk stops.
    for (int n = 1; n <= 5; ++n) EXPECT_EQ(sfields(line, n, 25), expected[n - 1]) << "field " << n;
}

TEST(FixedField, PadsShortTextAndCutsLongText) {
    // Short text is padded with blanks and long text is cut, so the result is always exactly the
    // width.
    EXPECT_EQ(fixed_field("abc", 5), "abc  ");
    EXPECT_EQ(fixed_field("abcdef", 4), "abcd");
    EXPECT_EQ(fixed_field("", 3), "   ");
    EXPECT_EQ(fixed_field("abc", 0), "");
}

TEST(FixedField, FieldsEqualAfterPaddingCompareEqual) {
    EXPECT_EQ(fixed_field("name", 12), fixed_field("name    ", 12));
}

TEST(Trimmed, DropsTrailingBlanksAndNulsOnly) {
    EXPECT_EQ(trimmed("a_bcd.fits    "), "a_bcd.fits");
    // Only the end is trimmed; leading blanks stay.
    EXPECT_EQ(trimmed("  lead kept  "), "  lead kept");
    EXPECT_EQ(trimmed("name\0\0 "s), "name");
    EXPECT_EQ(trimmed("    "), "");
}

}  // namespace
}  // namespace pixelsalvager
