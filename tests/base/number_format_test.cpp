#include "base/number_format.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace pixelsalvager {
namespace {

constexpr double inf = std::numeric_limits<double>::infinity();
constexpr double nan = std::numeric_limits<double>::quiet_NaN();

// ---------------------------------------------------------------------------------
// Known layouts. Each value is given with the reason its expected text is what it
// is; "tie" marks an exact decimal tie, which goes to the even digit as in Fortran's
// edit descriptors and C's printf (rounding away from zero would differ).

struct FixedCase {
    double value;
    int w;
    int d;
    const char* expected;
    const char* why;
};

TEST(FormatFixed, KnownLayouts) {
    const FixedCase cases[] = {
        // Source-table examples.
        {271.12345, 10, 5, " 271.12345", "ra column"},
        {-23.45678, 10, 5, " -23.45678", "dec column"},
        {-0.25, 10, 5, "  -0.25000", "name part -0.25000 once blanks are removed"},
        {5.5, 10, 5, "   5.50000", "name part 5.50000"},
        {12345.6f, 8, 3, "********", "Pratio too wide for 8.3"},
        {1234.5678, 8, 3, "1234.568", "exactly fills the field"},
        {12.3456, 7, 2, "  12.35", "plain rounding up"},
        {0.0, 8, 3, "   0.000", "zero"},
        // A float carries its own binary value: 271.12345f is 271.1234436035...
        {271.12345f, 10, 5, " 271.12344", "float's exact value, not its decimal literal"},
        {-23.45678f, 10, 5, " -23.45678", "float -23.4567794799..."},
        // Exact ties go to the even digit.
        {0.125, 5, 2, " 0.12", "tie: 0.125, down to even"},
        {0.375, 5, 2, " 0.38", "tie: 0.375, up to even"},
        {-0.125, 5, 2, "-0.12", "tie, negative"},
        {0.625, 5, 2, " 0.62", "tie: away from zero would give 0.63"},
        {1.0625, 7, 3, "  1.062", "tie: 17/16"},
        {-0.0625, 7, 3, " -0.062", "tie: -1/16"},
        {0.3125f, 6, 3, " 0.312", "tie in a float: 5/16"},
        {1234.5625f, 9, 3, " 1234.562", "tie in a float: 1234 + 9/16"},
        {-1234.5625, 9, 3, "-1234.562", "tie, negative"},
        {100.25f, 6, 1, " 100.2", "a quarter-pixel position in 6.1"},
        {100.75f, 6, 1, " 100.8", "the other quarter"},
        {2.5, 4, 0, "  2.", "tie with no decimals; Fortran keeps the point"},
        {3.5, 4, 0, "  4.", "tie with no decimals, up to even"},
        {0.5, 3, 0, " 0.", "tie with no decimals: even is 0"},
        // Near-ties that are not ties: the binary value decides.
        {2.675, 5, 2, " 2.67", "2.675 is 2.67499999... in binary"},
        {9.995, 5, 2, " 9.99", "9.995 is 9.99499999... in binary"},
        {9.995f, 5, 2, " 9.99", "9.995f is 9.99499988..."},
        {0.0005, 6, 3, " 0.001", "0.0005 is 0.000500000000000000010..."},
        // Carries into a new integer digit.
        {9.9951, 5, 2, "10.00", "carry still fits"},
        {99.9951, 5, 2, "*****", "carry makes 100.00, one too wide"},
        {0.9996, 5, 3, "1.000", "carry out of the fraction"},
        {99999.9996, 10, 3, "100000.000", "carry to six integer digits"},
        {99999.9996, 9, 3, "*********", "same carry, one character short"},
        // The 0 before the point is written only when there is room.
        {0.5, 5, 3, "0.500", "room for the 0"},
        {0.5, 4, 3, ".500", "no room: the 0 is dropped"},
        {-0.5, 6, 3, "-0.500", "room for sign and 0"},
        {-0.5, 5, 3, "-.500", "no room: the 0 is dropped after the sign"},
        {-0.5, 4, 3, "****", "no room even without the 0"},
        {0.9994, 4, 3, ".999", "dropped 0 with a value just below 1"},
        {0.9996, 4, 3, "****", "rounds to 1.000, which has no 0 to drop"},
        // A negative value keeps its sign when it rounds to zero.
        {-0.0001, 8, 3, "  -0.000", "negative rounding to zero"},
        {-0.0, 8, 3, "  -0.000", "negative zero keeps its sign bit"},
        {-0.0004, 5, 3, "-.000", "negative zero result, dropped 0"},
        // Too wide.
        {1e10, 8, 3, "********", "ten integer digits"},
        {-1e300, 10, 2, "**********", "huge, never expanded"},
        {-999.9996, 8, 3, "********", "rounds to -1000.000, nine characters"},
        {-999.9994, 8, 3, "-999.999", "fits exactly"},
        {0.5, 3, 3, "***", "d >= w can never fit"},
        // Wide fields.
        {1e20, 25, 3, "100000000000000000000.000", "21 integer digits"},
        {std::ldexp(1.0, -30), 40, 35, "   0.00000000093132257461547851562500000",
         "2^-30 is exactly 9.31322574615478515625e-10"},
        // Tiny values.
        {5e-324, 8, 3, "   0.000", "smallest subnormal"},
        // Values that are not numbers.
        {nan, 8, 3, "     NaN", "NaN right-aligned"},
        {-nan, 8, 3, "     NaN", "NaN has no sign"},
        {inf, 8, 3, "     Inf", "infinity"},
        {-inf, 8, 3, "    -Inf", "negative infinity"},
        {-inf, 4, 1, "-Inf", "just fits"},
        {-inf, 3, 1, "***", "does not fit"},
        {inf, 3, 1, "Inf", "just fits"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_fixed(c.value, c.w, c.d), c.expected)
            << c.why << ": " << c.value << " as " << c.w << "." << c.d;
    }
}

TEST(FormatFixed, ZeroWidthGivesEmptyText) { EXPECT_EQ(format_fixed(1.0, 0, 0), ""); }

struct ExponentCase {
    double value;
    int w;
    int d;
    const char* expected;
    const char* why;
};

TEST(FormatExponent, KnownLayouts) {
    const ExponentCase cases[] = {
        // Modified-pixel table examples.
        {1234.5f, 13, 6, " 0.123450E+04", "one blank, then the number"},
        {-0.5f, 13, 6, "-0.500000E+00", "no blank"},
        {123.4567, 13, 6, " 0.123457E+03", "rounds up"},
        {123.4567f, 13, 6, " 0.123457E+03", "same from a float"},
        {0.0, 13, 6, " 0.000000E+00", "zero"},
        {-0.0, 13, 6, "-0.000000E+00", "negative zero keeps its sign bit"},
        {1.0, 13, 6, " 0.100000E+01", "one"},
        {0.1f, 13, 6, " 0.100000E+00", "0.1f is 0.100000001..."},
        {-947.0f, 13, 6, "-0.947000E+03", "the mask marker"},
        // Exact ties go to the even digit.
        {1234565.0, 13, 6, " 0.123456E+07", "tie: away from zero would give 0.123457"},
        {-1234565.0, 13, 6, "-0.123456E+07", "tie, negative"},
        {1234575.0, 13, 6, " 0.123458E+07", "tie where even is upward"},
        {123456.5f, 13, 6, " 0.123456E+06", "tie with a fraction, in a float"},
        {0.1015625, 13, 6, " 0.101562E+00", "tie: 13/128"},
        {-0.1015625f, 13, 6, "-0.101562E+00", "tie: -13/128 in a float"},
        {12345650000000.0, 13, 6, " 0.123456E+14", "tie eight places above the units"},
        // Near-ties that are not ties.
        {1234565.1, 13, 6, " 0.123457E+07", "just above a tie"},
        {1234564.9, 13, 6, " 0.123456E+07", "just below a tie"},
        {0.99999949, 13, 6, " 0.999999E+00", "no carry"},
        // Rounding that carries into the next power of ten.
        {0.9999999, 13, 6, " 0.100000E+01", "carry to 10^1"},
        {9.999999f, 13, 6, " 0.100000E+02", "carry from a float: 9.99999904..."},
        {9999995.0, 13, 6, " 0.100000E+08", "tie that carries"},
        {-0.0099999996, 13, 6, "-0.100000E-01", "carry to a less negative exponent"},
        // Float range ends.
        {3.4028234663852886e38, 13, 6, " 0.340282E+39", "largest float"},
        {1.4012984643248171e-45, 13, 6, " 0.140130E-44", "smallest float subnormal"},
        // Three-digit exponents (doubles only) drop the letter E.
        {1e100, 13, 6, " 0.100000+101", "exponent 101"},
        {1e-100, 13, 6, " 0.100000E-99", "exponent -99 still has its E"},
        {5e-324, 13, 6, " 0.494066-323", "smallest double subnormal"},
        {1.7976931348623157e308, 13, 6, " 0.179769+309", "largest double"},
        // Other widths and digit counts.
        {-0.5, 12, 6, "-.500000E+00", "no room for the 0"},
        {0.5, 12, 6, "0.500000E+00", "exactly fills the field"},
        {0.5, 11, 6, ".500000E+00", "no room for the 0"},
        {-0.5, 11, 6, "***********", "does not fit at all"},
        {1234.5, 10, 3, " 0.123E+04", "three digits"},
        {1234.5, 10, 4, "0.1234E+04", "tie at four digits, down to even"},
        {1235.5, 10, 4, "0.1236E+04", "tie at four digits, up to even"},
        {98765.0, 7, 1, "0.1E+06", "one digit, carried"},
        {1.0, 6, 1, ".1E+01", "one digit, no room for the 0"},
        {1.0, 13, 0, "*************", "no digits is not a layout"},
        // Values that are not numbers.
        {nan, 13, 6, "          NaN", "NaN right-aligned"},
        {inf, 13, 6, "          Inf", "infinity"},
        {-inf, 13, 6, "         -Inf", "negative infinity"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(format_exponent(c.value, c.w, c.d), c.expected)
            << c.why << ": " << c.value << " as " << c.w << "." << c.d;
    }
}

TEST(FormatExponent, DefaultsToThirteenSix) { EXPECT_EQ(format_exponent(1234.5), " 0.123450E+04"); }

TEST(FormatInt, KnownLayouts) {
    EXPECT_EQ(format_int(3, 4), "   3");
    EXPECT_EQ(format_int(12, 6), "    12");
    EXPECT_EQ(format_int(0, 1), "0");
    EXPECT_EQ(format_int(-5, 3), " -5");
    EXPECT_EQ(format_int(-123, 4), "-123");
    EXPECT_EQ(format_int(-123, 3), "***");
    EXPECT_EQ(format_int(12345, 4), "****");
    EXPECT_EQ(format_int(std::numeric_limits<long long>::min(), 20), "-9223372036854775808");
    EXPECT_EQ(format_int(7, 0), "");
}

// ---------------------------------------------------------------------------------
// A plain reference: the exact decimal expansion of the value (glibc's printf writes
// it exactly when given enough digits: a double's fraction has at most 1074 of
// them), rounded by hand, an exact tie to the even digit, then laid out. Slow,
// obviously right.

std::string exact_expansion(double magnitude) {
    std::vector<char> text(1500);
    const int n = std::snprintf(text.data(), text.size(), "%.1100f", magnitude);
    return std::string(text.data(), static_cast<std::size_t>(n));
}

/// Adds one to a string of decimal digits; returns the longer string on a carry-out.
std::string plus_one(std::string digits) {
    for (std::size_t k = digits.size(); k-- > 0;) {
        if (digits[k] != '9') {
            ++digits[k];
            return digits;
        }
        digits[k] = '0';
    }
    return "1" + digits;
}

/// Whether the digits kept round up, given the expansion's digits from the first one
/// dropped onwards: above half, or exactly half with an odd last digit kept.
bool rounds_up(const std::string& kept, const std::string& dropped) {
    if (dropped.empty() || dropped[0] < '5') return false;
    if (dropped[0] > '5' || dropped.find_first_not_of('0', 1) != std::string::npos) return true;
    return !kept.empty() && (kept.back() - '0') % 2 == 1;
}

std::string laid_out(bool negative, std::string body, int w) {
    const std::size_t width = static_cast<std::size_t>(w);
    if (body.size() + (negative ? 1 : 0) > width && body[0] == '0') body.erase(0, 1);
    if (negative) body = "-" + body;
    if (body.size() > width) return std::string(width, '*');
    return std::string(width - body.size(), ' ') + body;
}

std::string reference_fixed(double value, int w, int d) {
    const std::string exact = exact_expansion(std::fabs(value));
    const std::size_t point = exact.find('.');
    std::string digits =
        exact.substr(0, point) + exact.substr(point + 1, static_cast<std::size_t>(d));
    if (rounds_up(digits, exact.substr(point + 1 + static_cast<std::size_t>(d))))
        digits = plus_one(digits);
    const std::size_t int_digits = digits.size() - static_cast<std::size_t>(d);
    const std::string body = digits.substr(0, int_digits) + "." + digits.substr(int_digits);
    return laid_out(std::signbit(value), body, w);
}

std::string reference_exponent(double value, int w, int d) {
    std::string significant(static_cast<std::size_t>(d), '0');
    int e10 = 0;
    if (value != 0.0) {
        const std::string exact = exact_expansion(std::fabs(value));
        const std::size_t point = exact.find('.');
        const std::string all = exact.substr(0, point) + exact.substr(point + 1);
        const std::size_t first = all.find_first_not_of('0');
        e10 = static_cast<int>(point) - static_cast<int>(first);
        significant = all.substr(first, static_cast<std::size_t>(d));
        if (rounds_up(significant, all.substr(first + static_cast<std::size_t>(d))))
            significant = plus_one(significant);
        if (significant.size() > static_cast<std::size_t>(d)) {
            significant.pop_back();
            ++e10;
        }
    }
    char exponent[16];
    if (std::abs(e10) <= 99) {
        std::snprintf(exponent, sizeof exponent, "E%c%02d", e10 < 0 ? '-' : '+', std::abs(e10));
    } else {
        std::snprintf(exponent, sizeof exponent, "%c%03d", e10 < 0 ? '-' : '+', std::abs(e10));
    }
    return laid_out(std::signbit(value), "0." + significant + exponent, w);
}

struct Layout {
    int w;
    int d;
};
// The fixed layouts of the source tables, and a few more.
constexpr Layout fixed_layouts[] = {{8, 2}, {10, 5}, {7, 2},  {8, 3},
                                    {7, 3}, {9, 3},  {10, 2}, {12, 7}};

void expect_same_as_reference(double value) {
    for (const Layout& f : fixed_layouts) {
        ASSERT_EQ(format_fixed(value, f.w, f.d), reference_fixed(value, f.w, f.d))
            << value << " as fixed " << f.w << "." << f.d;
    }
    ASSERT_EQ(format_exponent(value), reference_exponent(value, 13, 6)) << value;
    ASSERT_EQ(format_exponent(value, 11, 4), reference_exponent(value, 11, 4)) << value;
}

TEST(NumberLayouts, MatchTheExactReferenceOnRandomFloats) {
    // Pixel values and table columns are floats widened to double: draw sign,
    // exponent and mantissa uniformly so every magnitude from 1e-6 to 1e6 is covered.
    std::mt19937_64 random(20240611);
    std::uniform_real_distribution<float> mantissa(1.0f, 2.0f);
    std::uniform_int_distribution<int> exponent(-20, 20);
    for (int k = 0; k < 6000; ++k) {
        const float v =
            std::ldexp(mantissa(random), exponent(random)) * ((random() & 1) ? -1.0f : 1.0f);
        expect_same_as_reference(v);
    }
}

TEST(NumberLayouts, MatchTheExactReferenceOnRandomDoubles) {
    std::mt19937_64 random(7);
    std::uniform_real_distribution<double> mantissa(1.0, 2.0);
    std::uniform_int_distribution<int> exponent(-1074, 1023);
    for (int k = 0; k < 1500; ++k) {
        const double v =
            std::ldexp(mantissa(random), exponent(random)) * ((random() & 1) ? -1.0 : 1.0);
        expect_same_as_reference(v);
    }
}

TEST(NumberLayouts, MatchTheExactReferenceOnTies) {
    // Odd multiples of 2^-(d+1) are exact ties at d decimals; integers whose last
    // digit is 5 and halves of integers are ties for six significant digits.
    std::mt19937_64 random(99);
    for (int d = 1; d <= 7; ++d) {
        std::uniform_int_distribution<long long> odd(0, 1LL << (20 - d));
        for (int k = 0; k < 200; ++k) {
            const double v = std::ldexp(static_cast<double>(2 * odd(random) + 1), -(d + 1));
            expect_same_as_reference(v);
            expect_same_as_reference(-v);
        }
    }
    std::uniform_int_distribution<long long> digits(100000, 999999);
    for (int k = 0; k < 500; ++k) {
        const double seven_digits = static_cast<double>(digits(random) * 10 + 5);  // 1234565
        const double half = static_cast<double>(digits(random)) + 0.5;             // 123456.5
        expect_same_as_reference(seven_digits);
        expect_same_as_reference(-seven_digits);
        expect_same_as_reference(half);
        expect_same_as_reference(seven_digits * 1e6);  // a tie six places further up
    }
}

}  // namespace
}  // namespace pixelsalvager
