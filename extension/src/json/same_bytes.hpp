// Equality of two short byte runs without a call into the C library: the
// reader compares keys and cached strings of a few bytes each, where the
// call costs more than the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmar::ext::json_detail {

// Whether the first and the last Word of n bytes (at least one Word's
// worth) are equal at x and y: the whole run when n is at most two Words.
template <class Word>
inline bool same_ends(const unsigned char* x, const unsigned char* y, std::size_t n) {
  Word u1, v1, u2, v2;
  std::memcpy(&u1, x, sizeof(Word));
  std::memcpy(&v1, y, sizeof(Word));
  std::memcpy(&u2, x + n - sizeof(Word), sizeof(Word));
  std::memcpy(&v2, y + n - sizeof(Word), sizeof(Word));
  return ((u1 ^ v1) | (u2 ^ v2)) == 0;
}

// Whether the n bytes at a and b are equal. Words overlap at the end rather
// than loop over single bytes.
inline bool same_bytes(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  if (n > 16) {
    for (std::size_t at = 0; at + 16 < n; at += 16) {
      if (!same_ends<std::uint64_t>(x + at, y + at, 16)) return false;
    }
    return same_ends<std::uint64_t>(x + n - 16, y + n - 16, 16);
  }
  if (n >= 8) return same_ends<std::uint64_t>(x, y, n);
  if (n >= 4) return same_ends<std::uint32_t>(x, y, n);
  if (n >= 2) return same_ends<std::uint16_t>(x, y, n);
  return n == 0 || *x == *y;
}

}  // namespace quillmar::ext::json_detail
