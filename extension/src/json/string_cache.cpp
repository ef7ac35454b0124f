#include "json/string_cache.hpp"
#include "json/same_bytes.hpp"
#include "py/utf8_view.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <random>

namespace quillmar::ext::json_detail {
namespace {

// Four slots share one 64-byte line, and a lookup reads that line alone.
constexpr std::size_t slot_count = 16384;
constexpr std::size_t bucket_slots = 4;
constexpr std::size_t bucket_count = slot_count / bucket_slots;

// The hash's top bits hold the stamp of the document that last used the slot.
constexpr unsigned stamp_shift = 48;
constexpr std::uint64_t hash_bits = (std::uint64_t{1} << stamp_shift) - 1;

struct Slot {
  std::uint64_t hash;  // the low bits of the text's hash, under the stamp
  PyObject* text;      // strong reference, or nullptr when empty
};

struct alignas(64) Bucket {
  std::array<Slot, bucket_slots> slots{};
};

struct Cache {
#ifdef Py_GIL_DISABLED
  PyMutex mutex{};
#endif
  std::array<Bucket, bucket_count> buckets{};
};

// Holds the cache for one lookup. With the GIL the interpreter's own lock
// already serialises every caller (the module runs in no other interpreter,
// and nothing below releases the GIL); without it, the cache's mutex does.
class CacheLock {
 public:
  explicit CacheLock(Cache& cache) : cache_(cache) {
#ifdef Py_GIL_DISABLED
    PyMutex_Lock(&cache_.mutex);
#endif
  }
  ~CacheLock() { unlock(); }
  CacheLock(const CacheLock&) = delete;
  CacheLock& operator=(const CacheLock&) = delete;
  void unlock() {
#ifdef Py_GIL_DISABLED
    if (held_) PyMutex_Unlock(&cache_.mutex);
#endif
    held_ = false;
  }

 private:
  Cache& cache_;
  bool held_ = true;
};


std::uint64_t make_seed() {
  std::uint64_t seed = static_cast<std::uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  seed ^= reinterpret_cast<std::uintptr_t>(&seed);
  try {
    std::random_device device;
    seed ^= (static_cast<std::uint64_t>(device()) << 32) ^ device();
  } catch (...) {
    // No entropy source: the clock and address above still vary per process.
  }
  return seed;
}

// One to seven bytes as a word, without a byte loop: overlapping loads,
// distinct for distinct bytes of the same length.
std::uint64_t short_word(const char* p, std::size_t n) {
  if (n >= 4) {
    std::uint32_t head, tail;
    std::memcpy(&head, p, 4);
    std::memcpy(&tail, p + n - 4, 4);
    return head | (static_cast<std::uint64_t>(tail) << 32);
  }
  return static_cast<unsigned char>(p[0]) | (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n / 2])) << 8) |
         (static_cast<std::uint64_t>(static_cast<unsigned char>(p[n - 1])) << 16);
}

// Made when the module loads, so a lookup tests no guard. Never destroyed:
// its str objects may outlive any orderly shutdown.
Cache* const shared_cache = new Cache();
const std::uint64_t seed = make_seed();

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  h = (h ^ word) * 0xBF58476D1CE4E5B9ULL;
  return h ^ (h >> 31);
}

std::uint64_t hash_bytes(std::string_view bytes) {
  const char* p = bytes.data();
  std::size_t n = bytes.size();
  if (n <= 16) {
    // Most cached texts: two words (overlapping, or one short word), folded
    // with two products; the length keeps overlaps of different sizes apart.
    std::uint64_t head = 0, tail = n;
    if (n >= 8) {
      std::memcpy(&head, p, 8);
      std::uint64_t last;
      std::memcpy(&last, p + n - 8, 8);
      tail ^= last;
    } else if (n > 0) {
      head = short_word(p, n);
    }
    std::uint64_t h = (head ^ seed) * 0xBF58476D1CE4E5B9ULL;
    h = (h ^ (h >> 31) ^ tail) * 0x94D049BB133111EBULL;
    return h ^ (h >> 29);
  }
  std::uint64_t h = seed ^ (n * 0x9E3779B97F4A7C15ULL);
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
  h *= 0x94D049BB133111EBULL;
  return h ^ (h >> 29);
}

bool same_text(PyObject* text, std::string_view bytes, bool ascii) {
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

}  // namespace

std::uint16_t new_cache_document() {
  static std::atomic<std::uint16_t> documents{0};
  return documents.fetch_add(1, std::memory_order_relaxed);
}

namespace {

// The miss: a str made now and remembered in the bucket's empty slot, else
// in place of its first. Out of line, so the hit path saves few registers.
[[gnu::noinline]] PyObject* remember(Bucket& bucket, std::size_t empty, std::uint64_t stamped, std::string_view bytes,
                                     bool ascii, CacheLock& lock) {
  // Making a str runs no Python code, so it cannot re-enter the cache.
  PyObject* made = new_json_string(bytes, ascii);
  if (!made) return nullptr;
  if (!ascii && !PyUnicode_AsUTF8AndSize(made, nullptr)) {
    // Not worth failing the parse over: hand it out uncached.
    PyErr_Clear();
    return made;
  }
  Slot& target = bucket.slots[empty < bucket_slots ? empty : 0];
  PyObject* evicted = target.text;
  target.hash = stamped;
  target.text = Py_NewRef(made);
  lock.unlock();
  Py_XDECREF(evicted);
  return made;
}

}  // namespace

PyObject* cached_json_string(std::string_view bytes, bool ascii, std::uint16_t document, CacheOutcome* outcome) {
  const std::uint64_t hash = hash_bytes(bytes) & hash_bits;
  const std::uint64_t stamped = hash | (static_cast<std::uint64_t>(document) << stamp_shift);
  Bucket& bucket = shared_cache->buckets[hash & (bucket_count - 1)];

  CacheLock lock(*shared_cache);
  std::size_t empty = bucket_slots;
  for (std::size_t i = 0; i < bucket_slots; ++i) {
    Slot& slot = bucket.slots[i];
    if ((slot.hash & hash_bits) == hash && slot.text && same_text(slot.text, bytes, ascii)) {
      PyObject* hit = Py_NewRef(slot.text);
      const bool repeated = slot.hash == stamped;
      slot.hash = stamped;
      lock.unlock();
      if (outcome) *outcome = repeated ? CacheOutcome::Repeated : CacheOutcome::Shared;
      return hit;
    }
    if (!slot.text && empty == bucket_slots) empty = i;
  }
  if (outcome) *outcome = CacheOutcome::Made;
  return remember(bucket, empty, stamped, bytes, ascii, lock);
}

}  // namespace quillmar::ext::json_detail
