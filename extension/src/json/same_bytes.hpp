// Equality of two short byte runs without a call into the C library: the
// reader compares keys and cached strings of a few bytes each, where the
// call costs more than the comparison.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace quillmar::ext::json_detail {

// Whether the n bytes at a and b are equal. Words overlap at the end rather
// than loop over single bytes.
inline bool same_bytes(const void* a, const void* b, std::size_t n) {
  const auto* x = static_cast<const unsigned char*>(a);
  const auto* y = static_cast<const unsigned char*>(b);
  if (n >= 8) {
    std::uint64_t u, v, diff = 0;
    std::size_t at = 0;
    for (; at + 8 < n; at += 8) {
      std::memcpy(&u, x + at, 8);
      std::memcpy(&v, y + at, 8);
      diff |= u ^ v;
    }
    std::memcpy(&u, x + n - 8, 8);
    std::memcpy(&v, y + n - 8, 8);
    return (diff | (u ^ v)) == 0;
  }
  if (n >= 4) {
    std::uint32_t u1, v1, u2, v2;
    std::memcpy(&u1, x, 4);
    std::memcpy(&v1, y, 4);
    std::memcpy(&u2, x + n - 4, 4);
    std::memcpy(&v2, y + n - 4, 4);
    return ((u1 ^ v1) | (u2 ^ v2)) == 0;
  }
  if (n >= 2) {
    std::uint16_t u1, v1, u2, v2;
    std::memcpy(&u1, x, 2);
    std::memcpy(&v1, y, 2);
    std::memcpy(&u2, x + n - 2, 2);
    std::memcpy(&v2, y + n - 2, 2);
    return ((u1 ^ v1) | (u2 ^ v2)) == 0;
  }
  return n == 0 || *x == *y;
}

}  // namespace quillmar::ext::json_detail
