// The outcomes of the Ref steps one check has already walked, so that a value
// met again under the same definition is answered from the first walk. Without
// it a union whose members overlap and recurse walks a failing value once per
// route through the members, which doubles with every level of the value.
// Items held at several places are kept the same way by the node that walks
// them, so that a shared value costs its distinct objects.
//
// An outcome is kept by (subject, value, mode). A walk that met no loop
// answers the same under any active pairs: what it asked the guard was only
// ever new, and whatever it entered is not active where it could be asked
// again, so it is kept for every place (a check whose definitions recurse
// only through containers meets a loop only in a value that holds itself).
// A walk that met no level limit holds wherever the levels it took still fit
// under the limit; one that met it holds for the same levels before it alone,
// so a value is walked at most once per level count and never once per route.
// A walk that met a loop answered for the pairs active around it, and is kept
// for exactly those pairs. A value that holds itself is reported in full where
// each of its objects is first met; on another route, where it is not a member
// there either, it stands for that walk in one item, so that its report grows
// with the value, not its routes. The guard's pairs carry no mode while
// outcomes are kept by mode: a walk that accepts visits the same steps in
// every mode, and a loop's rejection is a rejection in every mode, so the two
// agree.
#pragma once

#include <Python.h>

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <vector>

#include "check/memo/recursion_guard.hpp"
#include "errors/error_item.hpp"
#include "py/ref.hpp"

namespace quillmar::ext {

// What a report walk's items depend on beside the node and the value: the
// mode, and in FailFast whether an item already stood before the step (a
// record's report ends once any does).
enum class MemoMode : std::uint8_t { BooleanOnly, CollectAll, FailFastClean, FailFastAfterItem };

// What a memoised step carries from its lookup past the body's walk to its
// store. Kept by the memo, in the order the steps nest, rather than in the
// step's frame, which stands on the walk's recursive path; the place is found
// again from the guard, which is as it was once the body's walk ends.
struct MemoStep {
  const void* identity;
  std::uint64_t schema;
  std::uint32_t limits;  // the guard's count before the body's walk, as far as it differs
  std::uint32_t outer_peak;
  std::uint32_t outer_lowest_loop;
  std::uint32_t first_item;
  MemoMode mode;
  bool free_kept;  // an outcome that met no limit is kept, but its levels do not fit here
};

class CheckMemo {
 public:
  struct Outcome {
    bool member = false;
    bool met_limit = false;  // the walk met the level limit: it holds for its levels before alone
    std::uint32_t lowest_loop = RecursionGuard::NO_LOOP;  // the lowest level of a loop the walk met
    std::uint32_t levels = 0;  // guard levels the walk took, its own included
    std::vector<ErrorItem> items;  // paths relative to the step's place, each item once

    bool met_loop() const { return lowest_loop != RecursionGuard::NO_LOOP; }
  };

  // The budget of an outcome that met no level limit; the context of one that
  // met no loop, and of a failing report that met one, made in another context.
  static constexpr std::uint16_t ANY_BUDGET = UINT16_MAX;
  static constexpr std::uint32_t ANY_CONTEXT = 0;
  static constexpr std::uint32_t OTHER_CONTEXT = UINT32_MAX;

  // Where a step stands: what it walks (a definition's index, or a node's
  // address) and over which value, the pairs active before it (an index of
  // context_index, or ANY_CONTEXT), and the levels active before it (or
  // ANY_BUDGET). Small, since every step hashes one.
  struct Place {
    std::uint64_t schema;
    const void* identity;
    std::uint32_t context;
    std::uint16_t budget;
    MemoMode mode;

    bool operator==(const Place&) const = default;
  };

  CheckMemo();
  ~CheckMemo();
  CheckMemo(const CheckMemo&) = delete;
  CheckMemo& operator=(const CheckMemo&) = delete;

  bool on() const { return on_; }
  void start() {
    if (!on_) on_ = enabled();
  }
  // Off, every check walks each route in full: the reference the memo is
  // tested against. For tests only; on by default.
  static bool enabled() { return enabled_.load(std::memory_order_relaxed); }
  static void set_enabled(bool enabled) { enabled_.store(enabled, std::memory_order_relaxed); }

  const Outcome* find(const Place& place) const;
  // Keeps the outcome unless one is kept for the place; a Python value is held
  // so that its address stays its own until the check ends.
  void store(const Place& place, PyObject* held, Outcome outcome);

  // The index that stands for the guard's lowest count levels in a Place;
  // none for pairs no outcome was kept for. python_values: the identities are
  // Python values, held until the check ends.
  std::uint32_t context_index(const RecursionGuard& guard, std::size_t count, bool python_values);
  std::optional<std::uint32_t> known_context(const RecursionGuard& guard, std::size_t count) const;

  // Whether any outcome is kept for one budget, or for one context: most
  // checks keep none, and skip those lookups.
  bool keeps_budgeted() const { return keeps_budgeted_; }
  bool keeps_contexts() const { return keeps_contexts_; }

  // The steps whose bodies are being walked, innermost last.
  std::vector<MemoStep>& steps() { return steps_; }

 private:
  struct Table;

  static inline std::atomic<bool> enabled_{true};
  bool on_ = false;
  std::unique_ptr<Table> table_;
  std::vector<MemoStep> steps_;
  bool keeps_budgeted_ = false;
  bool keeps_contexts_ = false;
};

}  // namespace quillmar::ext
