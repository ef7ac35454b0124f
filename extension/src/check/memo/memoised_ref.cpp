#include "check/memo/memoised_ref.hpp"

#include <fmt/format.h>

#include <optional>

#include "errors/distinct_items.hpp"

namespace quillmar::ext {
namespace {

// The items recorded at base_depth and below, with their paths made relative.
std::vector<ErrorItem> relative_items(const ErrorList& errors, std::size_t first, std::size_t base_depth) {
  std::vector<ErrorItem> items;
  items.reserve(errors.size() - first);
  for (std::size_t i = first; i < errors.size(); ++i) {
    const ErrorItem& item = errors[i];
    Path below(item.path.begin() + static_cast<std::ptrdiff_t>(base_depth), item.path.end());
    items.push_back(ErrorItem{std::move(below), item.expected, item.value, item.code, item.found.clone()});
  }
  keep_distinct_items(items);
  return items;
}

// Appends stored items below the current path.
void replay_items(const std::vector<ErrorItem>& items, const Path& path, ErrorList& errors) {
  for (const ErrorItem& item : items) {
    Path full;
    full.reserve(path.size() + item.path.size());
    full.insert(full.end(), path.begin(), path.end());
    full.insert(full.end(), item.path.begin(), item.path.end());
    errors.push_back(ErrorItem{std::move(full), item.expected, item.value, item.code, item.found.clone()});
  }
}

void push_loop_item(const MemoReport& report) {
  report.errors.push_back(make_error_item("recursion_loop", "a finite (non-cyclic) value", report.value, report.path));
}

// A value that holds itself is reported in full where its walk was first met;
// met again by another route, it stands for that walk in one item, so that
// the report grows with the value and not with its routes.
void replay(const CheckMemo::Outcome& outcome, const MemoReport& report) {
  if (outcome.met_loop() && !outcome.member) return push_loop_item(report);
  replay_items(outcome.items, report.path, report.errors);
}

}  // namespace

MemoMode memo_mode(WalkContext ctx, const ErrorList& errors) {
  switch (ctx.mode) {
    case WalkMode::BooleanOnly:
      return MemoMode::BooleanOnly;
    case WalkMode::CollectAll:
      return MemoMode::CollectAll;
    case WalkMode::FailFast:
      return errors.empty() ? MemoMode::FailFastClean : MemoMode::FailFastAfterItem;
  }
  return MemoMode::BooleanOnly;
}

namespace {

// The outcome kept for a place, any budget first where its levels fit; the
// place's budget is the levels before the step, and is left so.
const CheckMemo::Outcome* find_budgeted(const CheckMemo& memo, CheckMemo::Place& place, bool& free_kept) {
  const std::uint16_t levels_before = place.budget;
  place.budget = CheckMemo::ANY_BUDGET;
  const CheckMemo::Outcome* free = memo.find(place);
  place.budget = levels_before;
  if (free) {
    free_kept = true;
    if (levels_before + free->levels <= MAX_RECURSION_LEVELS) return free;
  }
  return memo.keeps_budgeted() ? memo.find(place) : nullptr;
}

// The outcome kept for exactly the pairs active before the step.
const CheckMemo::Outcome* find_in_context(const CheckMemo& memo, const RecursionGuard& guard, CheckMemo::Place place) {
  std::optional<std::uint32_t> context = memo.known_context(guard, place.budget);
  if (!context) return nullptr;
  place.context = *context;
  place.budget = CheckMemo::ANY_BUDGET;
  return memo.find(place);
}

const SchemaNode& subject_node(const CheckState& state, MemoSubject subject) {
  if (subject.own_pair()) return state.schema->definitions[subject.schema];
  return *reinterpret_cast<const SchemaNode*>(static_cast<std::uintptr_t>(subject.schema));
}

// A value that holds itself, reported in full in another context: its
// membership here is walked, and a failure stands for that report in one item.
MemoLookup answer_reported_elsewhere(CheckState& state, MemoSubject subject, const MemoReport& report) {
  const bool member = walk_memoised(subject_node(state, subject), subject, report.value, state.no_path,
                                    WalkContext{&state, WalkMode::BooleanOnly}, state.no_errors);
  if (!member && !state.fatal_seen) push_loop_item(report);
  return {true, member, 0};
}

}  // namespace

MemoLookup begin_memo_step(CheckState& state, MemoSubject subject, const void* identity, MemoMode mode,
                           const MemoReport* report) {
  CheckMemo& memo = state.memo;
  RecursionGuard& guard = state.guard;
  const auto levels_before = static_cast<std::uint16_t>(guard.size() - (subject.own_pair() ? 1 : 0));
  CheckMemo::Place place{subject.schema, identity, CheckMemo::ANY_CONTEXT, levels_before, mode};
  bool free_kept = false;
  const CheckMemo::Outcome* known = find_budgeted(memo, place, free_kept);
  if (!known && memo.keeps_contexts()) {
    known = find_in_context(memo, guard, place);
    if (!known && report) {
      place.context = CheckMemo::OTHER_CONTEXT;
      place.budget = CheckMemo::ANY_BUDGET;
      if (memo.find(place)) return answer_reported_elsewhere(state, subject, *report);
    }
  }
  if (known) {
    // What the reused walk took and met counts for every step around this one.
    guard.merge_peak(levels_before + known->levels);
    if (known->met_limit) guard.count_limit();
    guard.merge_lowest_loop(known->lowest_loop);
    if (report) replay(*known, *report);
    return {true, known->member, 0};
  }
  std::vector<MemoStep>& steps = memo.steps();
  if (steps.capacity() == 0) steps.reserve(16);
  MemoStep& step = steps.emplace_back();
  step.identity = identity;
  step.limits = static_cast<std::uint32_t>(guard.limits());
  step.outer_peak = static_cast<std::uint32_t>(guard.restart_peak());
  step.outer_lowest_loop = guard.restart_lowest_loop();
  step.first_item = report ? static_cast<std::uint32_t>(report->errors.size()) : 0;
  step.schema = subject.schema;
  step.mode = mode;
  step.free_kept = free_kept;
  return {false, false, static_cast<std::uint32_t>(steps.size() - 1)};
}

void end_memo_step(CheckState& state, std::uint32_t step_index, PyObject* held, bool member,
                   const MemoReport* report) {
  std::vector<MemoStep>& steps = state.memo.steps();
  const MemoStep& step = steps[step_index];
  // Steps a failed allocation unwound past end here too.
  struct Pop {
    std::vector<MemoStep>& steps;
    std::uint32_t to;
    ~Pop() { steps.resize(to); }
  } pop{steps, step_index};
  RecursionGuard& guard = state.guard;
  const MemoSubject subject{step.schema};
  const std::size_t levels_before = guard.size() - (subject.own_pair() ? 1 : 0);
  const std::size_t levels = guard.peak() - levels_before;
  guard.merge_peak(step.outer_peak);
  const std::uint32_t lowest_loop = guard.lowest_loop();
  guard.merge_lowest_loop(step.outer_lowest_loop);
  if (state.fatal_seen) return;
  const bool met_limit = static_cast<std::uint32_t>(guard.limits()) != step.limits;
  CheckMemo::Outcome outcome{member, met_limit, lowest_loop, static_cast<std::uint32_t>(levels), {}};
  CheckMemo::Place place{step.schema, step.identity, CheckMemo::ANY_CONTEXT,
                         met_limit ? static_cast<std::uint16_t>(levels_before) : CheckMemo::ANY_BUDGET, step.mode};
  if (outcome.met_loop()) {
    CheckMemo& memo = state.memo;
    place.context = memo.context_index(guard, levels_before, held != nullptr);
    place.budget = CheckMemo::ANY_BUDGET;
    if (report && !member) {
      CheckMemo::Place elsewhere = place;
      elsewhere.context = CheckMemo::OTHER_CONTEXT;
      memo.store(elsewhere, held, CheckMemo::Outcome{false, met_limit, lowest_loop, outcome.levels, {}});
    }
  } else if (!met_limit && step.free_kept) {
    return;
  }
  if (report) outcome.items = relative_items(report->errors, step.first_item, report->path.size());
  state.memo.store(place, held, std::move(outcome));
}

bool walk_shared_item(const SchemaNode& node, PyObject* item, Path& path, WalkContext ctx, ErrorList& errors) {
  CheckState& state = *ctx.state;
  if (state.fatal_seen) return false;
  state.memo.start();
  // A Ref step keeps its own outcome.
  if (node.kind == NodeKind::Ref) return walk(node, item, path, ctx, errors);
  return walk_memoised(node, MemoSubject::node(node), item, path, ctx, errors);
}

namespace {

// In line in both callers: the memoised Ref step keeps one frame.
[[gnu::always_inline]] inline bool memoised_walk(const SchemaNode& node, MemoSubject subject, PyObject* value,
                                                 Path& path, WalkContext ctx, ErrorList& errors) {
  CheckState& state = *ctx.state;
  const MemoLookup lookup = begin_memo_step(state, subject, value, MemoMode::BooleanOnly, nullptr);
  if (lookup.decided) return lookup.member;
  const bool member = walk(node, value, path, ctx, errors);
  end_memo_step(state, lookup.step, value, member, nullptr);
  return member;
}

}  // namespace

[[gnu::noinline]] bool walk_memoised(const SchemaNode& node, MemoSubject subject, PyObject* value, Path& path,
                                     WalkContext ctx, ErrorList& errors) {
  return memoised_walk(node, subject, value, path, ctx, errors);
}

[[gnu::noinline]] bool walk_entered_ref(std::uint64_t definition, PyObject* value, Path& path, WalkContext ctx,
                                        ErrorList& errors) {
  CheckState& state = *ctx.state;
  const ActivePair active(state.guard, value, definition);
  return walk(state.schema->definitions[definition], value, path, ctx, errors);
}

[[gnu::noinline]] bool walk_entered_ref_memoised(std::uint64_t definition, PyObject* value, Path& path,
                                                 WalkContext ctx, ErrorList& errors) {
  CheckState& state = *ctx.state;
  // Left after the outcome is kept: the store reads the levels with the pair still entered.
  const ActivePair active(state.guard, value, definition);
  return memoised_walk(state.schema->definitions[definition], MemoSubject::definition(definition), value, path, ctx,
                       errors);
}

}  // namespace quillmar::ext
