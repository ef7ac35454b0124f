// The process-wide cache of short str objects made by the Python sink, so
// repeated keys and values share one object and skip the allocation. With
// the GIL a lookup that finds its str runs in line; a miss, and every
// lookup of the free-threaded build (which takes the cache's lock), are out
// of line.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "json/same_bytes.hpp"
#include "py/utf8_view.hpp"

namespace quillmar::ext::json_detail {

inline constexpr std::size_t STRING_CACHE_MIN_BYTES = 2;
inline constexpr std::size_t STRING_CACHE_MAX_BYTES = 63;

// Where a cached string came from.
enum class CacheOutcome : std::uint8_t {
  Made,      // made now (and remembered)
  Shared,    // last used by another document
  Repeated,  // used before in this document
};

// A stamp for one document's lookups, telling a repeat within the document
// from a hit left by another one.
std::uint16_t new_cache_document();

// A new str from UTF-8 bytes, taking the ASCII path when the caller knows it
// applies; nullptr with the exception set on failure.
inline PyObject* new_json_string(std::string_view bytes, bool ascii) {
  if (ascii && bytes.size() > 1) {
    PyObject* text = PyUnicode_New(static_cast<Py_ssize_t>(bytes.size()), 127);
    if (text) std::memcpy(PyUnicode_DATA(text), bytes.data(), bytes.size());
    return text;
  }
  // Empty and one-character strings come back as the interpreter's singletons.
  return PyUnicode_DecodeUTF8(bytes.data(), static_cast<Py_ssize_t>(bytes.size()), nullptr);
}

namespace string_cache {

inline constexpr std::size_t slot_count = 16384;
inline constexpr std::size_t probe_length = 5;  // slots looked at after the home slot

// The hash's top bits hold the stamp of the document that last used the slot.
inline constexpr unsigned stamp_shift = 48;
inline constexpr std::uint64_t hash_bits = (std::uint64_t{1} << stamp_shift) - 1;

struct Slot {
  std::uint64_t hash;  // the low bits of the text's hash, under the stamp; zero while empty
  PyObject* text;      // strong reference, or nullptr when empty
};

// The table, with a window past the last home slot too, so no probe is cut
// short. Never emptied: its str objects may outlive any orderly shutdown.
extern Slot slots[slot_count + probe_length];
extern const std::uint64_t seed;  // per process

// One to seven bytes as a word, without a byte loop: overlapping loads,
// distinct for distinct bytes of the same length.
inline std::uint64_t short_word(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return head | (static_cast<std::uint64_t>(tail) << 32);
  }
  return static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
}

inline std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 31);
}

inline std::uint64_t hash_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  std::uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ULL);
  if (n < 8) {
    if (n > 0) h = mix(h, short_word(p, n));
  } else {
    std::size_t whole = n / 8 * 8;
    for (std::size_t at = 0; at < whole; at += 8) {
      std::uint64_t word;
      std::memcpy(&word, p + at, 8);
      h = mix(h, word);
    }
    if (whole != n) {
      // The last eight bytes, overlapping the words before: the length is
      // already in h, so this stays distinct.
      std::uint64_t word;
      std::memcpy(&word, p + n - 8, 8);
      h = mix(h, word);
    }
  }
  h *= 0x94D049BB133111EBULL;
  return (h ^ (h >> 29)) & hash_bits;
}

inline bool same_text(PyObject* text, std::string_view bytes, bool ascii) {
  if (PyUnicode_IS_ASCII(text)) {
    return ascii && static_cast<std::size_t>(PyUnicode_GET_LENGTH(text)) == bytes.size() &&
           same_bytes(PyUnicode_DATA(text), bytes.data(), bytes.size());
  }
  if (ascii) return false;
  // Stored non-ASCII entries had their UTF-8 form made when inserted, so this
  // only reads it.
  std::optional<std::string_view> utf8 = utf8_view(text);
  return utf8 && *utf8 == bytes;
}

// The str in the window of home slot hash's with these bytes, as a new
// reference, stamped for this document; nullptr when there is none. The
// caller holds the cache.
inline PyObject* find(std::uint64_t hash, std::uint64_t stamped, std::string_view bytes, bool ascii,
                      CacheOutcome* outcome) {
  Slot* const window = &slots[hash & (slot_count - 1)];
  // The hash first: an empty slot's is zero, so its text is tested only then.
  for (std::size_t i = 0; i <= probe_length; ++i) {
    Slot& slot = window[i];
    if ((slot.hash & hash_bits) == hash && slot.text && same_text(slot.text, bytes, ascii)) {
      const bool repeated = slot.hash == stamped;
      slot.hash = stamped;
      if (outcome) *outcome = repeated ? CacheOutcome::Repeated : CacheOutcome::Shared;
      return Py_NewRef(slot.text);
    }
  }
  return nullptr;
}

#ifdef Py_GIL_DISABLED
// The whole lookup under the cache's lock.
PyObject* locked_lookup(std::string_view bytes, bool ascii, std::uint16_t document, CacheOutcome* outcome);
#else
// A str made now and remembered, for bytes find() did not find.
PyObject* miss(std::uint64_t hash, std::uint64_t stamped, std::string_view bytes, bool ascii, CacheOutcome* outcome);
#endif

}  // namespace string_cache

// A new reference to a str with these UTF-8 bytes (2 to 63 of them), from the
// cache or made now and remembered; nullptr with the exception set when the
// bytes do not decode or memory runs out. outcome, when given, says which.
// With the GIL the interpreter's own lock already serialises every caller
// (the module runs in no other interpreter, and nothing in a lookup releases
// the GIL), so the cache needs no lock of its own there.
inline PyObject* cached_json_string(std::string_view bytes, bool ascii, std::uint16_t document,
                                    CacheOutcome* outcome) {
#ifdef Py_GIL_DISABLED
  return string_cache::locked_lookup(bytes, ascii, document, outcome);
#else
  const std::uint64_t hash = string_cache::hash_bytes(bytes);
  const std::uint64_t stamped = hash | (static_cast<std::uint64_t>(document) << string_cache::stamp_shift);
  if (PyObject* hit = string_cache::find(hash, stamped, bytes, ascii, outcome)) return hit;
  return string_cache::miss(hash, stamped, bytes, ascii, outcome);
#endif
}

}  // namespace quillmar::ext::json_detail
