#pragma once
// A division whose zero divisor is part of the rule it serves: a ratio that is not a
// number (0 / 0) compares false and passes a test, an infinite one fails it, a zero bin
// width puts a value in no bin. The sanitizer build checks every other float division
// for a zero divisor; these few say so where they are written.

namespace pixelsalvager {

/// a / b as IEEE arithmetic gives it, in the type of its operands: +-inf for a nonzero
/// `a` over a zero `b`, NaN for 0 / 0.
template <typename T>
[[gnu::no_sanitize("float-divide-by-zero")]] T ieee_quotient(T a, T b) {
    return a / b;
}

}  // namespace pixelsalvager
