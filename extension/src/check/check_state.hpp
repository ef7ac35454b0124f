// The state of one check and the context every step of every walk is given:
// what the object walk, the report walk, the tree walk and the stream walk
// share.
#pragma once

#include <cstdint>
#include <vector>

#include "check/memo/check_memo.hpp"
#include "check/memo/recursion_guard.hpp"
#include "compiled_schema.hpp"
#include "errors/error_item.hpp"
#include "py/ref.hpp"
#include "quillmar/core/stack_guard.hpp"

namespace quillmar::ext {

struct CheckPlan;

enum class WalkMode : std::uint8_t { CollectAll, FailFast, BooleanOnly };

using ErrorList = std::vector<ErrorItem>;

// The cells of one check, owned by the entry point: the schema and its plan
// it reads, and what the walk changes.
struct CheckState {
  CheckState(const CompiledSchema& checked, const CheckPlan* read_plan) : schema(&checked), plan(read_plan) {}

  const CompiledSchema* schema;
  const CheckPlan* plan;
  RecursionGuard guard;
  CheckMemo memo;
  PyRef first_fatal;  // the first exception that ends the check
  bool fatal_seen = false;
  core::StackGuard stack;  // the thread's, as the check starts
  // The path and error list of the boolean walks nested in the check: in
  // BooleanOnly nothing is pushed or recorded, so they stay empty, and the
  // frames of the walk's recursion hold no lists of their own.
  Path no_path;
  ErrorList no_errors;
};

// Called before a value is walked again by another member, pair or pass,
// with the Ref step count from before the walk it repeats: a walk that
// recursed may recurse again over the same values, so from here on the
// check keeps its Ref outcomes.
inline void note_rewalk(std::uint64_t ref_steps_before, CheckState& state) {
  if (state.guard.entered() != ref_steps_before) state.memo.start();
}

// Passed by value to every step, in two registers; a nested walk in another
// mode changes only its own copy's mode.
struct WalkContext {
  CheckState* state;
  WalkMode mode;

  const CompiledSchema* schema() const { return state->schema; }
  const CheckPlan* plan() const { return state->plan; }
  bool reporting() const { return mode != WalkMode::BooleanOnly; }
  // Whether a failure is recorded now: once a fatal exception ends the check
  // its items are dropped, and their texts would run user code (repr).
  bool recording() const { return reporting() && !state->fatal_seen; }
  bool stops_at_first_failure() const { return mode != WalkMode::CollectAll; }
  WalkContext with_mode(WalkMode m) const { return {state, m}; }
};
static_assert(sizeof(WalkContext) <= 16);

}  // namespace quillmar::ext
