// Decimal to double for the reader: the exact short form the parser converts
// while it scans, and the correctly rounded general form for the rest.
#pragma once

#include <bit>
#include <cfloat>
#include <cstdint>
#include <string_view>

namespace quillmar::ext::json_detail {

// Exactly representable powers of ten: one IEEE multiply or divide by one of
// them rounds a mantissa of at most 2^53 correctly.
inline constexpr double exact_powers_of_ten[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                                 1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                                 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
inline constexpr int max_exact_power = 22;
inline constexpr std::uint64_t max_exact_mantissa = std::uint64_t{1} << 53;

// mantissa * 10^exp10 with the sign, when one operation gives it exactly
// rounded; false when the general algorithm must decide.
inline bool exact_decimal_to_double(std::uint64_t mantissa, std::int64_t exp10, bool negative, double& out) {
#if FLT_EVAL_METHOD == 0
  if (mantissa > max_exact_mantissa || exp10 < -max_exact_power || exp10 > max_exact_power) {
    if (mantissa != 0) return false;
    exp10 = 0;  // zero times any power is zero
  }
  double value = static_cast<double>(mantissa);
  value = exp10 < 0 ? value / exact_powers_of_ten[-exp10] : value * exact_powers_of_ten[exp10];
  out = negative ? -value : value;
  return true;
#else
  (void)mantissa;
  (void)exp10;
  (void)negative;
  (void)out;
  return false;
#endif
}

// mantissa * 10^exp10 with the sign, correctly rounded (ties to even), for a
// mantissa past 2^53 (up to nineteen digits) and a power within the exact
// ones: 5^|exp10| fits in 52 bits, so the product, or the quotient with its
// remainder, is exact in 128 bits and rounds once. False outside that range.
inline bool wide_decimal_to_double(std::uint64_t mantissa, std::int64_t exp10, bool negative, double& out) {
#if defined(__SIZEOF_INT128__)
  static constexpr std::uint64_t powers_of_five[] = {1ULL,
                                                     5ULL,
                                                     25ULL,
                                                     125ULL,
                                                     625ULL,
                                                     3125ULL,
                                                     15625ULL,
                                                     78125ULL,
                                                     390625ULL,
                                                     1953125ULL,
                                                     9765625ULL,
                                                     48828125ULL,
                                                     244140625ULL,
                                                     1220703125ULL,
                                                     6103515625ULL,
                                                     30517578125ULL,
                                                     152587890625ULL,
                                                     762939453125ULL,
                                                     3814697265625ULL,
                                                     19073486328125ULL,
                                                     95367431640625ULL,
                                                     476837158203125ULL,
                                                     2384185791015625ULL};
  using u128 = unsigned __int128;
  if (mantissa <= max_exact_mantissa || exp10 < -max_exact_power || exp10 > max_exact_power) return false;
  const std::uint64_t five = powers_of_five[exp10 < 0 ? -exp10 : exp10];
  // The value is digits * 2^scale, digits exact but for a remainder below its last unit (inexact).
  u128 digits;
  int scale;
  bool inexact = false;
  if (exp10 >= 0) {
    digits = static_cast<u128>(mantissa) * five;
    scale = static_cast<int>(exp10);
  } else {
    // mantissa * 2^up over five, up chosen so that the quotient has 63 or 64
    // bits: one 128-by-64-bit division (where the machine has one), and bits
    // enough to round to 53 with the remainder as the sticky bit. mantissa
    // has 54 to 64 bits and five at most 52, so up is 0 to 61.
    const int up = 63 + std::bit_width(five) - std::bit_width(mantissa);
    const u128 numerator = static_cast<u128>(mantissa) << up;
    std::uint64_t quotient;
    std::uint64_t remainder;
#if defined(__x86_64__)
    // numerator < five * 2^64, so the quotient fits the instruction's 64 bits.
    __asm__("divq %4"
            : "=a"(quotient), "=d"(remainder)
            : "a"(static_cast<std::uint64_t>(numerator)), "d"(static_cast<std::uint64_t>(numerator >> 64)),
              "rm"(five)
            : "cc");
#else
    quotient = static_cast<std::uint64_t>(numerator / five);
    remainder = static_cast<std::uint64_t>(numerator % five);
#endif
    digits = quotient;
    inexact = remainder != 0;
    scale = static_cast<int>(exp10) - up;
  }
  const int high = static_cast<std::uint64_t>(digits >> 64) != 0
                       ? 128 - std::countl_zero(static_cast<std::uint64_t>(digits >> 64))
                       : 64 - std::countl_zero(static_cast<std::uint64_t>(digits));
  const int shift = high - 53;  // at least 1: the product or the quotient has 54 bits or more
  std::uint64_t kept = static_cast<std::uint64_t>(digits >> shift);
  const u128 rest = digits & ((static_cast<u128>(1) << shift) - 1);
  const u128 half = static_cast<u128>(1) << (shift - 1);
  if (rest > half || (rest == half && (inexact || (kept & 1)))) ++kept;
  int exponent = scale + shift;
  if (kept == (std::uint64_t{1} << 53)) {
    kept >>= 1;
    ++exponent;
  }
  // kept * 2^exponent, kept in [2^52, 2^53): always a normal double here.
  const std::uint64_t biased = static_cast<std::uint64_t>(exponent + 52 + 1023);
  const std::uint64_t bits = (static_cast<std::uint64_t>(negative) << 63) | (biased << 52) |
                             (kept & ((std::uint64_t{1} << 52) - 1));
  out = std::bit_cast<double>(bits);
  return true;
#else
  (void)mantissa;
  (void)exp10;
  (void)negative;
  (void)out;
  return false;
#endif
}

// The double nearest to a JSON number's text, by the general algorithm
// (correctly rounded, ties to even); infinite or zero with the number's sign
// beyond the double range.
double rounded_decimal_to_double(std::string_view text);

}  // namespace quillmar::ext::json_detail
