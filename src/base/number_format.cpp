#include "base/number_format.h"

// How the digits are made.
//
// The tables are compared with earlier runs character by character, so every digit
// must be the one that the exact binary value of the argument gives, rounded once to
// the last digit shown. An exact decimal tie (0.125 to two decimals) goes to the even
// digit: 0.12, and 0.375 gives 0.38. That is what the Fortran run-time library's
// default edit descriptors and C's printf both write for these layouts, so tables
// made by either kind of program compare equal to ours, digit for digit.
//
// std::to_chars with a precision produces exactly these digits: the correctly
// rounded decimal of a double, ties to even, without locale, heap or the long
// multi-precision expansions of printf.

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string_view>

namespace pixelsalvager {

namespace {

/// Enough room for the digits of every field whose width is below this; wider
/// fields (never used by the tables) convert through a heap buffer.
constexpr std::size_t stack_buffer_size = 96;

std::string asterisks(int w) { return std::string(static_cast<std::size_t>(w), '*'); }

/// `sign` (when set) and `body` right-aligned in a field of `w` characters; the
/// caller has checked that they fit.
std::string right_aligned(bool sign, std::string_view body, int w) {
    std::string field(static_cast<std::size_t>(w), ' ');
    const std::size_t start = field.size() - body.size();
    body.copy(field.data() + start, body.size());
    if (sign) field[start - 1] = '-';
    return field;
}

/// NaN and the infinities have no digits: they are written as words, right-aligned,
/// or as asterisks when the field is too narrow for the word.
std::string non_finite(double value, int w) {
    const std::string_view word = std::isnan(value) ? "NaN" : "Inf";
    const bool sign = std::isinf(value) && value < 0;
    if (word.size() + (sign ? 1 : 0) > static_cast<std::size_t>(w)) return asterisks(w);
    return right_aligned(sign, word, w);
}

/// 10^n as a double, for the quick "far too large for the field" test. Exact up to
/// 10^22; above that std::pow is within an ulp, which the caller allows for.
double power_of_ten(int n) {
    static constexpr std::array<double, 23> exact = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                     1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                     1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    if (n >= 0 && n < static_cast<int>(exact.size())) return exact[static_cast<std::size_t>(n)];
    return std::pow(10.0, n);
}

/// A character buffer on the stack for ordinary widths, on the heap beyond them.
class DigitBuffer {
public:
    explicit DigitBuffer(std::size_t size) {
        if (size > small_.size()) {
            large_.resize(size);
            first_ = large_.data();
            size_ = size;
        }
    }
    DigitBuffer(const DigitBuffer&) = delete;
    DigitBuffer& operator=(const DigitBuffer&) = delete;
    char* begin() { return first_; }
    char* end() { return first_ + size_; }

private:
    std::array<char, stack_buffer_size> small_;  // written before it is read
    std::string large_;
    char* first_ = small_.data();
    std::size_t size_ = stack_buffer_size;
};

/// The decimal digits of a nonzero magnitude `a` rounded to `d` significant digits,
/// written into `digits` (d characters), and the exponent E of the form 0.ddd × 10^E.
int significant_digits(double a, int d, char* digits, DigitBuffer& buffer) {
    // to_chars writes d.ddddde±XX with d−1 decimals, i.e. d significant digits.
    const auto result =
        std::to_chars(buffer.begin(), buffer.end(), a, std::chars_format::scientific, d - 1);
    const std::string_view text(buffer.begin(),
                                static_cast<std::size_t>(result.ptr - buffer.begin()));
    const std::size_t e_at = text.find('e');
    digits[0] = text[0];
    if (d > 1)
        text.substr(2, static_cast<std::size_t>(d - 1))
            .copy(digits + 1, static_cast<std::size_t>(d - 1));
    int exponent = 0;
    const char* exp_first = text.data() + e_at + 2;
    std::from_chars(exp_first, text.data() + text.size(), exponent);
    if (text[e_at + 1] == '-') exponent = -exponent;
    return exponent + 1;  // d.ddd × 10^X = 0.dddd × 10^(X+1)
}

}  // namespace

std::string format_fixed(double value, int w, int d) {
    if (w <= 0) return {};
    // The point and d decimals alone need d+1 characters.
    if (d < 0 || d >= w) return asterisks(w);
    if (!std::isfinite(value)) return non_finite(value, w);

    // The sign follows the value's sign bit, so a negative value that rounds to zero
    // (and a negative zero) keeps its minus sign: -0.0001 as 8.3 is "  -0.000".
    const bool negative = std::signbit(value);
    const double a = std::fabs(value);
    // A magnitude of 10^w or more has more than w integer digits: it can never fit,
    // and converting it could mean hundreds of digits.
    if (a >= power_of_ten(w)) return asterisks(w);

    // At most w+1 integer digits (a rounding carry), the point and d decimals.
    DigitBuffer buffer(static_cast<std::size_t>(w + d) + 8);
    const auto result = std::to_chars(buffer.begin(), buffer.end(), a, std::chars_format::fixed, d);
    std::size_t length = static_cast<std::size_t>(result.ptr - buffer.begin());
    if (d == 0) buffer.begin()[length++] = '.';  // Fortran writes F w.0 as "12."
    std::string_view body(buffer.begin(), length);

    const std::size_t sign_width = negative ? 1 : 0;
    // The "0" before the point is optional: it is written when there is room and
    // dropped when only ".500" or "-.500" fits.
    if (body.size() + sign_width > static_cast<std::size_t>(w) && d > 0 &&
        body.substr(0, 2) == "0.")
        body.remove_prefix(1);
    if (body.size() + sign_width > static_cast<std::size_t>(w)) return asterisks(w);
    return right_aligned(negative, body, w);
}

std::string format_int(long long value, int w) {
    if (w <= 0) return {};
    std::array<char, 24> buffer{};  // 19 digits and a sign hold every long long
    const auto result = std::to_chars(buffer.data(), buffer.data() + buffer.size(), value);
    const std::string_view text(buffer.data(),
                                static_cast<std::size_t>(result.ptr - buffer.data()));
    if (text.size() > static_cast<std::size_t>(w)) return asterisks(w);
    return right_aligned(false, text, w);
}

std::string format_exponent(double value, int w, int d) {
    if (w <= 0) return {};
    // The shortest body is ".ddddddE+00": d digits and five more characters.
    if (d < 1 || d + 5 > w) return asterisks(w);
    if (!std::isfinite(value)) return non_finite(value, w);

    const bool negative = std::signbit(value);
    const double a = std::fabs(value);

    // Body: "0." + d digits + exponent field (at most 4 characters).
    DigitBuffer body_buffer(static_cast<std::size_t>(d) + 8);
    char* const body_first = body_buffer.begin();
    char* const digits = body_first + 2;
    body_first[0] = '0';
    body_first[1] = '.';
    // Room for to_chars' "d.ddddde-323": d digits, the point and up to 5 more.
    DigitBuffer scratch(static_cast<std::size_t>(d) + 16);
    int e10 = 0;
    if (a == 0.0) {
        std::fill(digits, digits + d, '0');
    } else {
        e10 = significant_digits(a, d, digits, scratch);
    }

    // Exponent field: "E+05" for |E| up to 99; beyond that Fortran drops the letter
    // and writes the sign and three digits ("+105"). A double's E lies in −323 … 309.
    char* p = digits + d;
    const int magnitude = e10 < 0 ? -e10 : e10;
    if (magnitude <= 99) *p++ = 'E';
    *p++ = e10 < 0 ? '-' : '+';
    if (magnitude > 99) *p++ = static_cast<char>('0' + magnitude / 100);
    *p++ = static_cast<char>('0' + magnitude / 10 % 10);
    *p++ = static_cast<char>('0' + magnitude % 10);

    std::string_view body(body_first, static_cast<std::size_t>(p - body_first));
    const std::size_t sign_width = negative ? 1 : 0;
    if (body.size() + sign_width > static_cast<std::size_t>(w))
        body.remove_prefix(1);  // ".123E+03"
    if (body.size() + sign_width > static_cast<std::size_t>(w)) return asterisks(w);
    return right_aligned(negative, body, w);
}

std::string format_free(float value) {
    char buffer[32];
    const auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}

std::string free_line(const std::string& text, std::initializer_list<float> values) {
    std::string line = text;
    for (const float v : values) {
        if (!line.empty() && line.back() != ' ') line += ' ';
        line += format_free(v);
    }
    return line;
}

std::string short_number(double value) {
    std::ostringstream s;
    s.precision(3);
    s << value;
    return s.str();
}

}  // namespace pixelsalvager
