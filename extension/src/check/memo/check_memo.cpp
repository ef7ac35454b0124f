/*
 * Records check outcomes keyed by Place, in a table created on the first store or the first
 * context registration. It also numbers recursion contexts, so a Place can name a context by a
 * small index. Values whose addresses appear in keys are held by a reference until the memo is
 * destroyed, so no other object can reuse such an address during the check. A context is looked up
 * by the hash of the guard's innermost count levels, and its stored pairs are compared so that
 * contexts with equal hashes stay apart.
 */
#include "check/memo/check_memo.hpp"

#include <unordered_map>

namespace quillmar::ext {

namespace {

struct PlaceHash {
  std::size_t operator()(const CheckMemo::Place& place) const {
    // The value's address is mixed with the schema, mode, context and budget, so the same value
    // checked under different settings gets separate entries.
    std::uint64_t h = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(place.identity));
    h ^= (place.schema << 2 | static_cast<std::uint64_t>(place.mode)) * 0x9E3779B97F4A7C15ull;
    h ^= (static_cast<std::uint64_t>(place.context) << 16 | place.budget) * 0xD6E8FEB86659FD93ull;
    h ^= h >> 29;
    h *= 0xBF58476D1CE4E5B9ull;
    return static_cast<std::size_t>(h ^ (h >> 32));
  }
};

}  // namespace

struct CheckMemo::Table {
  std::unordered_map<Place, Outcome, PlaceHash> outcomes;
  std::vector<PyRef> held;
  // The contexts outcomes were kept for, by their hash; each holds its pairs,
  // so that two contexts whose hashes meet stay apart.
  struct Context {
    std::uint32_t index;
    std::vector<std::pair<const void*, std::uint32_t>> pairs;

    bool matches(const RecursionGuard& guard, std::size_t count) const {
      if (pairs.size() != count) return false;
      std::span<const RecursionGuard::Level> levels = guard.levels(count);
      for (std::size_t i = 0; i < count; ++i) {
        if (pairs[i].first != levels[i].identity || pairs[i].second != levels[i].definition) return false;
      }
      return true;
    }
  };
  std::unordered_multimap<std::uint64_t, Context> contexts;
};



CheckMemo::CheckMemo() = default;
CheckMemo::~CheckMemo() = default;

const CheckMemo::Outcome* CheckMemo::find(const Place& place) const {
  // No table yet means nothing has been stored, so every lookup misses.
  if (!table_) return nullptr;
  auto found = table_->outcomes.find(place);
  return found == table_->outcomes.end() ? nullptr : &found->second;
}

void CheckMemo::store(const Place& place, PyObject* held, Outcome outcome) {
  if (!table_) table_ = std::make_unique<Table>();
  // These flags record whether any entry was kept for a specific budget or context.
  if (place.budget != ANY_BUDGET) keeps_budgeted_ = true;
  if (place.context != ANY_CONTEXT) keeps_contexts_ = true;
  // try_emplace keeps the first outcome stored for a place. A repeat store neither overwrites it
  // nor takes a second reference to the value.
  auto [at, added] = table_->outcomes.try_emplace(place, std::move(outcome));
  if (added && held) table_->held.push_back(PyRef::borrow(held));
}

std::optional<std::uint32_t> CheckMemo::known_context(const RecursionGuard& guard, std::size_t count) const {
  if (!table_) return std::nullopt;
  auto [first, last] = table_->contexts.equal_range(guard.context_hash(count));
  for (auto at = first; at != last; ++at) {
    if (at->second.matches(guard, count)) return at->second.index;
  }
  return std::nullopt;
}

std::uint32_t CheckMemo::context_index(const RecursionGuard& guard, std::size_t count, bool python_values) {
  if (std::optional<std::uint32_t> known = known_context(guard, count)) return *known;
  if (!table_) table_ = std::make_unique<Table>();
  // Indexes start at 1. After the insert, contexts.size() equals the index just assigned, so the
  // returned value names this context; for example, the third new context gets index 3.
  Table::Context context{static_cast<std::uint32_t>(table_->contexts.size() + 1), {}};
  context.pairs.reserve(count);
  for (const RecursionGuard::Level& level : guard.levels(count)) {
    context.pairs.emplace_back(level.identity, level.definition);
    // Held, as the values outcomes are kept for: an address stays its value's until the check ends.
    if (python_values) table_->held.push_back(PyRef::borrow(static_cast<PyObject*>(const_cast<void*>(level.identity))));
  }
  table_->contexts.emplace(guard.context_hash(count), std::move(context));
  return table_->contexts.size();
}

}  // namespace quillmar::ext
