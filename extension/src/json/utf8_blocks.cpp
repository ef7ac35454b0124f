// UTF-8 well-formedness a block at a time, by three nibble lookups per block
// that flag every ill-formed pair of neighbouring bytes, and a check that the
// second and third bytes after a three- or four-byte lead continue it. Chosen
// at run time: 32-byte blocks with AVX2, 16-byte ones with SSSE3 (for text
// shorter than 32 bytes too), else the byte loop: the x86-64 baseline
// promises neither.
#include "json/utf8.hpp"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define QUILLMAR_UTF8_BLOCKS 1
#endif

namespace quillmar::ext::json_detail {

#ifdef QUILLMAR_UTF8_BLOCKS
namespace {

// The ways a pair of bytes (the one before, the one at) can be ill-formed.
constexpr unsigned char TOO_SHORT = 1 << 0;       // a lead not followed by a continuation
constexpr unsigned char TOO_LONG = 1 << 1;        // a continuation after ASCII
constexpr unsigned char OVERLONG_3 = 1 << 2;      // E0 80..9F
constexpr unsigned char TOO_LARGE = 1 << 3;       // F4 90..BF, F5.. anything
constexpr unsigned char SURROGATE = 1 << 4;       // ED A0..BF
constexpr unsigned char OVERLONG_2 = 1 << 5;      // C0, C1
constexpr unsigned char TOO_LARGE_1000 = 1 << 6;  // F5.. 80..8F
constexpr unsigned char OVERLONG_4 = 1 << 6;      // F0 80..8F
constexpr unsigned char TWO_CONTS = 1 << 7;       // a continuation after a continuation
constexpr unsigned char CARRY = TOO_SHORT | TOO_LONG | TWO_CONTS;

[[gnu::target("ssse3")]] inline __m128i table(const unsigned char (&t)[16]) {
  return _mm_loadu_si128(reinterpret_cast<const __m128i*>(t));
}

constexpr unsigned char first_high[16] = {
    TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG, TOO_LONG,
    TWO_CONTS, TWO_CONTS, TWO_CONTS, TWO_CONTS,
    TOO_SHORT | OVERLONG_2,
    TOO_SHORT,
    TOO_SHORT | OVERLONG_3 | SURROGATE,
    TOO_SHORT | TOO_LARGE | TOO_LARGE_1000 | OVERLONG_4,
};
constexpr unsigned char first_low[16] = {
    CARRY | OVERLONG_3 | OVERLONG_2 | OVERLONG_4,
    CARRY | OVERLONG_2,
    CARRY,
    CARRY,
    CARRY | TOO_LARGE,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000 | SURROGATE,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
    CARRY | TOO_LARGE | TOO_LARGE_1000,
};
constexpr unsigned char second_high[16] = {
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE_1000 | OVERLONG_4,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | OVERLONG_3 | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_LONG | OVERLONG_2 | TWO_CONTS | SURROGATE | TOO_LARGE,
    TOO_SHORT, TOO_SHORT, TOO_SHORT, TOO_SHORT,
};

// The flags of the block's ill-formed bytes, given the block before it.
[[gnu::target("ssse3")]] inline __m128i block_errors(__m128i input, __m128i previous) {
  const __m128i low_nibble = _mm_set1_epi8(0x0F);
  const __m128i prev1 = _mm_alignr_epi8(input, previous, 15);
  const __m128i prev1_high = _mm_and_si128(_mm_srli_epi16(prev1, 4), low_nibble);
  const __m128i prev1_low = _mm_and_si128(prev1, low_nibble);
  const __m128i input_high = _mm_and_si128(_mm_srli_epi16(input, 4), low_nibble);
  const __m128i special = _mm_and_si128(
      _mm_and_si128(_mm_shuffle_epi8(table(first_high), prev1_high), _mm_shuffle_epi8(table(first_low), prev1_low)),
      _mm_shuffle_epi8(table(second_high), input_high));
  // The second byte after a three- or four-byte lead, or the third after a
  // four-byte one, must be a continuation, which the pair flags as TWO_CONTS.
  const __m128i prev2 = _mm_alignr_epi8(input, previous, 14);
  const __m128i prev3 = _mm_alignr_epi8(input, previous, 13);
  const __m128i third = _mm_subs_epu8(prev2, _mm_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m128i fourth = _mm_subs_epu8(prev3, _mm_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m128i must_continue = _mm_and_si128(_mm_or_si128(third, fourth), _mm_set1_epi8(static_cast<char>(0x80)));
  return _mm_xor_si128(must_continue, special);
}

[[gnu::target("ssse3")]] bool well_formed_ssse3(const unsigned char* s, std::size_t n) {
  __m128i previous = _mm_setzero_si128();
  __m128i errors = _mm_setzero_si128();
  std::size_t at = 0;
  for (; at + 16 <= n; at += 16) {
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(s + at));
    errors = _mm_or_si128(errors, block_errors(input, previous));
    previous = input;
  }
  if (at < n) {
    unsigned char tail[16] = {};
    std::memcpy(tail, s + at, n - at);
    const __m128i input = _mm_loadu_si128(reinterpret_cast<const __m128i*>(tail));
    errors = _mm_or_si128(errors, block_errors(input, previous));
    previous = input;
  }
  // Zeros after the end: a sequence cut short there is too short.
  errors = _mm_or_si128(errors, block_errors(_mm_setzero_si128(), previous));
  return _mm_movemask_epi8(_mm_cmpeq_epi8(errors, _mm_setzero_si128())) == 0xFFFF;
}

// The same over 32-byte blocks: the lookups work within each 16-byte lane,
// so the bytes before a block's first ones come from a lane-crossing shift.
[[gnu::target("avx2")]] inline __m256i table2(const unsigned char (&t)[16]) {
  return _mm256_broadcastsi128_si256(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t)));
}

template <int N>
[[gnu::target("avx2")]] inline __m256i before(__m256i input, __m256i previous) {
  return _mm256_alignr_epi8(input, _mm256_permute2x128_si256(previous, input, 0x21), 16 - N);
}

[[gnu::target("avx2")]] inline __m256i block_errors_avx2(__m256i input, __m256i previous) {
  const __m256i low_nibble = _mm256_set1_epi8(0x0F);
  const __m256i prev1 = before<1>(input, previous);
  const __m256i prev1_high = _mm256_and_si256(_mm256_srli_epi16(prev1, 4), low_nibble);
  const __m256i prev1_low = _mm256_and_si256(prev1, low_nibble);
  const __m256i input_high = _mm256_and_si256(_mm256_srli_epi16(input, 4), low_nibble);
  const __m256i special = _mm256_and_si256(_mm256_and_si256(_mm256_shuffle_epi8(table2(first_high), prev1_high),
                                                            _mm256_shuffle_epi8(table2(first_low), prev1_low)),
                                           _mm256_shuffle_epi8(table2(second_high), input_high));
  const __m256i third = _mm256_subs_epu8(before<2>(input, previous), _mm256_set1_epi8(static_cast<char>(0xE0 - 0x80)));
  const __m256i fourth = _mm256_subs_epu8(before<3>(input, previous), _mm256_set1_epi8(static_cast<char>(0xF0 - 0x80)));
  const __m256i must_continue =
      _mm256_and_si256(_mm256_or_si256(third, fourth), _mm256_set1_epi8(static_cast<char>(0x80)));
  return _mm256_xor_si256(must_continue, special);
}

[[gnu::target("avx2")]] bool well_formed_avx2(const unsigned char* s, std::size_t n) {
  __m256i previous = _mm256_setzero_si256();
  __m256i errors = _mm256_setzero_si256();
  std::size_t at = 0;
  for (; at + 32 <= n; at += 32) {
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(s + at));
    errors = _mm256_or_si256(errors, block_errors_avx2(input, previous));
    previous = input;
  }
  if (at < n) {
    unsigned char tail[32] = {};
    std::memcpy(tail, s + at, n - at);
    const __m256i input = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(tail));
    errors = _mm256_or_si256(errors, block_errors_avx2(input, previous));
    previous = input;
  }
  errors = _mm256_or_si256(errors, block_errors_avx2(_mm256_setzero_si256(), previous));
  return _mm256_testz_si256(errors, errors) != 0;
}

bool has_ssse3() {
  static const bool supported = __builtin_cpu_supports("ssse3");
  return supported;
}

bool has_avx2() {
  static const bool supported = __builtin_cpu_supports("avx2");
  return supported;
}

}  // namespace

std::size_t utf8_invalid_offset_blocks(const unsigned char* s, std::size_t n) {
  // Below a block the byte loop, which skips ASCII words, is as quick; text
  // shorter than a wide block takes one narrow one.
  if (n >= 32 && has_avx2()) {
    if (well_formed_avx2(s, n)) return utf8_ok;
  } else if (n >= 16 && has_ssse3()) {
    if (well_formed_ssse3(s, n)) return utf8_ok;
  }
  return utf8_invalid_offset(s, n);
}

#else

std::size_t utf8_invalid_offset_blocks(const unsigned char* s, std::size_t n) { return utf8_invalid_offset(s, n); }

#endif

}  // namespace quillmar::ext::json_detail
