#include "json/string_cache.hpp"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <random>

namespace quillmar::ext::json_detail {
namespace string_cache {
namespace {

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

#ifdef Py_GIL_DISABLED
PyMutex mutex{};
#endif

// Makes the str and takes the window's first empty slot for it, else its
// home slot, whose str is handed back in evicted for the caller to let go
// once it no longer holds the cache. Making a str runs no Python code, so it
// cannot re-enter the cache.
PyObject* make_and_remember(std::uint64_t hash, std::uint64_t stamped, std::string_view bytes, bool ascii,
                            CacheOutcome* outcome, PyObject*& evicted) {
  if (outcome) *outcome = CacheOutcome::Made;
  PyObject* made = new_json_string(bytes, ascii);
  if (!made) return nullptr;
  if (!ascii && !PyUnicode_AsUTF8AndSize(made, nullptr)) {
    // Not worth failing the parse over: hand it out uncached.
    PyErr_Clear();
    return made;
  }
  Slot* const window = &slots[hash & (slot_count - 1)];
  Slot* target = window;
  for (std::size_t i = 0; i <= probe_length; ++i) {
    if (!window[i].text) {
      target = &window[i];
      break;
    }
  }
  evicted = target->text;
  target->hash = stamped;
  target->text = Py_NewRef(made);
  return made;
}

}  // namespace

Slot slots[slot_count + probe_length] = {};
const std::uint64_t seed = make_seed();

#ifdef Py_GIL_DISABLED
PyObject* locked_lookup(std::string_view bytes, bool ascii, std::uint16_t document, CacheOutcome* outcome) {
  const std::uint64_t hash = hash_bytes(bytes);
  const std::uint64_t stamped = hash | (static_cast<std::uint64_t>(document) << stamp_shift);
  PyObject* evicted = nullptr;
  PyMutex_Lock(&mutex);
  PyObject* text = find(hash, stamped, bytes, ascii, outcome);
  if (!text) text = make_and_remember(hash, stamped, bytes, ascii, outcome, evicted);
  PyMutex_Unlock(&mutex);
  Py_XDECREF(evicted);
  return text;
}
#else
PyObject* miss(std::uint64_t hash, std::uint64_t stamped, std::string_view bytes, bool ascii, CacheOutcome* outcome) {
  PyObject* evicted = nullptr;
  PyObject* made = make_and_remember(hash, stamped, bytes, ascii, outcome, evicted);
  Py_XDECREF(evicted);
  return made;
}
#endif

}  // namespace string_cache

std::uint16_t new_cache_document() {
  static std::atomic<std::uint16_t> documents{0};
  return documents.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace quillmar::ext::json_detail
