#pragma once
// The fixed number layouts of the tables, the log and the exact console lines.
// Values are formatted from their exact binary value; a decimal tie (exactly half a
// unit in the last place) rounds to the even digit, as Fortran's edit descriptors and
// C's printf do.

#include <initializer_list>
#include <string>

namespace pixelsalvager {

/// Fixed w.d: fixed point with d decimals, right-aligned in w characters, a "0"
/// before the point when the integer part is 0 and room allows, a minus sign for
/// negative values, and w asterisks when the value does not fit.
std::string format_fixed(double value, int w, int d);

/// Integer w: right-aligned in w characters; w asterisks when it does not fit.
std::string format_int(long long value, int w);

/// Exponent w.d (13.6 in the tables): optional minus sign, "0.", d digits, "E",
/// the exponent's sign and two digits, right-aligned in w characters
/// (123.4567 -> " 0.123457E+03", -0.5 -> "-0.500000E+00").
std::string format_exponent(double value, int w = 13, int d = 6);

/// A number of a free-format line: the shortest text that reads back as the same
/// 32-bit value ("1.5", "0.3333", "inf", "nan").
std::string format_free(float value);

/// A free-format line: `text` followed by the values, each after one blank (none
/// when `text` already ends in one).
std::string free_line(const std::string& text, std::initializer_list<float> values);

/// A number for a message: the fewest digits, up to three significant ones, that tell
/// it ("22", "0.25", "4.6e-15"; iostream's default notation at precision 3).
std::string short_number(double value);

}  // namespace pixelsalvager
