// The report walk's loop, and its frames for unions, intersections,
// Refined nodes, Ref steps and memoised walks.
#include "check/report/report_walk.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "check/report/report_frames.hpp"
#include "check/rules/dispatch.hpp"
#include "check/rules/ref_step.hpp"
#include "quillmar/core/kinds.hpp"

namespace quillmar::ext {

// A walk that does not report needs no frames, so the recursive object walk answers it; only a
// reporting walk builds the frame stack.
bool report_walk(const SchemaNode& root, PyObject* value, Path& path, WalkContext ctx, ErrorList& errors) {
  if (!ctx.reporting()) return walk(root, value, path, ctx, errors);
  ReportWalk walk(*ctx.state, path, errors);
  return walk.run(root, value, ctx.mode);
}

// Frames are left here only when run stopped before emptying the stack. Each RefFrame still on it
// leaves its pair in the recursion guard, innermost first, so the guard's entries stay balanced.
ReportWalk::~ReportWalk() {
  while (!frames_.empty()) {
    if (auto* ref = std::get_if<RefFrame>(&frames_.back())) ref->leave(*this);
    frames_.pop_back();
  }
}

// Answers at once for a Plain move whose kind walks no item of the value, using the object walk.
// Nothing means the move needs a frame or a memo route. Once a fatal exception is seen, every
// answer is false.
std::optional<bool> ReportWalk::leaf_answer(const Move& move) {
  if (move.route != Move::Route::Plain) return std::nullopt;
  if (state_.fatal_seen) return false;
  if (kind_traits(move.node->kind).walks_in_frame) return std::nullopt;
  return walk(*move.node, move.value, path_, ctx(move.mode), errors_);
}

// The report walk's rule for each kind: a kind that walks an item of the
// value, or the value again, keeps a frame; the others walk no item of the
// value in a reporting mode (a complement's inner walk is boolean) and are
// the object walk's.
struct ReportWalk::Rules {
  ReportWalk& report;

  // The object walk answers in place, at the report's current path and into its error list.
  std::optional<bool> leaf(const SchemaNode& node, PyObject* value, WalkMode mode) {
    return walk(node, value, report.path_, report.ctx(mode), report.errors_);
  }
  template <class F>
  std::optional<bool> frame(const SchemaNode& node, PyObject* value, WalkMode mode) {
    return report.enter_frame<F>(node, value, mode);
  }

  auto anything(const SchemaNode& n, PyObject* v, WalkMode m) { return leaf(n, v, m); }
  auto plain(const SchemaNode& n, PyObject* v, WalkMode m) { return leaf(n, v, m); }
  auto literal(const SchemaNode& n, PyObject* v, WalkMode m) { return leaf(n, v, m); }
  auto sequence(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<SequenceFrame>(n, v, m); }
  auto set(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<SetFrame>(n, v, m); }
  auto record(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<RecordFrame>(n, v, m); }
  auto object(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<ObjectFrame>(n, v, m); }
  auto union_of(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<UnionFrame>(n, v, m); }
  auto intersection(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<IntersectionFrame>(n, v, m); }
  auto complement(const SchemaNode& n, PyObject* v, WalkMode m) { return leaf(n, v, m); }
  auto instance(const SchemaNode& n, PyObject* v, WalkMode m) { return leaf(n, v, m); }
  auto ref(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<RefFrame>(n, v, m); }
  auto refined(const SchemaNode& n, PyObject* v, WalkMode m) { return frame<RefinedFrame>(n, v, m); }
  auto placeholder(const SchemaNode& n, PyObject* v, WalkMode m) { return leaf(n, v, m); }
};

[[gnu::always_inline]] inline std::optional<bool> ReportWalk::enter_node(const SchemaNode& node, PyObject* value,
                                                                       WalkMode mode) {
  // After a fatal exception, no further node is walked and every answer is false.
  if (state_.fatal_seen) return false;
  return dispatch_rule(Rules{*this}, node, value, mode);
}

// An answer means the child was decided without a frame. Nothing means a frame was pushed, and run
// starts it next.
[[gnu::always_inline]] inline std::optional<bool> ReportWalk::enter(const Move& move) {
  switch (move.route) {
    case Move::Route::Plain:
      return enter_node(*move.node, move.value, move.mode);
    case Move::Route::Shared:
      // As walk_shared_item: the memo starts, and a Ref step keeps its own outcome.
      if (state_.fatal_seen) return false;
      state_.memo.start();
      if (move.node->kind == NodeKind::Ref) return enter_node(*move.node, move.value, move.mode);
      push<MemoFrame>(*move.node, move.value, move.mode).subject = MemoSubject::node(*move.node);
      return std::nullopt;
    case Move::Route::Memoised:
      // The subject comes from the move, such as the definition a RefFrame walks, so the memo keys
      // on it rather than on the node.
      push<MemoFrame>(*move.node, move.value, move.mode).subject = move.subject;
      return std::nullopt;
  }
  // Reached only for a route value outside the three cases.
  return false;
}

bool ReportWalk::run(const SchemaNode& root, PyObject* value, WalkMode mode) {
  // A leaf root answers here and the loop never runs. A frame root leaves the answer empty, so the
  // loop starts with start.
  std::optional<bool> answer = enter_node(root, value, mode);
  while (!frames_.empty()) {
    // A frame is resumed with the answer of the walk it asked for, and
    // started when it was just pushed.
    Move move = std::visit(
        [&](auto& frame) { return answer ? frame.resume(*this, *answer) : frame.start(*this); }, frames_.back());
    // The child either answers at once or pushes its own frame, which the next pass starts.
    if (move.descends) {
      answer = enter(move);
      continue;
    }
    // A finished frame hands its answer to the frame below, or to the caller once the stack is
    // empty.
    frames_.pop_back();
    answer = move.answer;
  }
  return *answer;
}

namespace {

// The report of a failing union walks at most this many members.
constexpr std::size_t MAX_UNION_REPORT_MEMBERS = 64;

// Two members give their two kind names joined by ", ".
std::string member_kind_names(const std::vector<SchemaNode>& members) {
  std::string names;
  for (const SchemaNode& member : members) {
    if (!names.empty()) names += ", ";
    names += core::kind_name(member);
  }
  return names;
}

void push_union_error(const std::vector<SchemaNode>& members, PyObject* value, const Path& path,
                      ErrorList& errors) {
  std::string expected = fmt::format("one of: {}", member_kind_names(members));
  errors.push_back(make_error_item("union_error", std::move(expected), value, path));
}

// How far below the union's own place the deepest item from first on reaches.
std::size_t report_depth(const ErrorList& errors, std::size_t first, std::size_t base) {
  std::size_t depth = 0;
  for (std::size_t i = first; i < errors.size(); ++i) {
    const std::size_t size = errors[i].path.size();
    depth = std::max(depth, size > base ? size - base : 0);
  }
  return depth;
}

// Erases the half-open range [from, to).
void erase_items(ErrorList& errors, std::size_t from, std::size_t to) {
  errors.erase(errors.begin() + static_cast<std::ptrdiff_t>(from), errors.begin() + static_cast<std::ptrdiff_t>(to));
}

}  // namespace

// The report shows the member whose failures reach deepest: a value that
// fails inside a member gets that member's own items, one that fails every
// member at this level gets a single union_error. Ties keep the first. Each
// member records after the best so far, which it replaces or is dropped.
Move UnionFrame::start(ReportWalk& walk) {
  CheckState& state = walk.state();
  const WalkContext ctx = walk.ctx(mode);
  // union_accepts may enter Refs. steps lets note_rewalk keep their outcomes, because the report
  // walks the same members again.
  const std::uint64_t steps = state.guard.entered();
  if (union_accepts(*node, value, ctx)) return Move::finish(true);
  if (!ctx.recording()) return Move::finish(false);
  note_rewalk(steps, state);
  // errors[first, mine) holds the best member's items so far. Items from mine onward belong to the
  // member being walked.
  first = mine = walk.errors().size();
  base = walk.path().size();
  // Each member is walked in CollectAll whatever the union's mode, so that depths compare full
  // reports.
  walked = std::min(node->members().size(), MAX_UNION_REPORT_MEMBERS);
  if (walked == 0) {
    push_union_error(node->members(), value, walk.path(), walk.errors());
    return Move::finish(false);
  }
  return Move::walk(node->members()[next++], value, WalkMode::CollectAll);
}

// The child's answer is ignored: union_accepts already refused the value. After the first member,
// first equals mine, so its erase removes nothing. Example: A's items have depth 0 and B's have
// depth 1, so B's items replace A's. A later member at depth 1 is dropped.
Move UnionFrame::resume(ReportWalk& walk, bool) {
  ErrorList& errors = walk.errors();
  const std::size_t depth = report_depth(errors, mine, base);
  if (next == 1 || depth > best_depth) {
    erase_items(errors, first, mine);
    best_depth = depth;
  } else {
    erase_items(errors, mine, errors.size());
  }
  if (next < walked) {
    mine = errors.size();
    return Move::walk(node->members()[next++], value, WalkMode::CollectAll);
  }
  // Depth 0 means every kept failure sits at the union's own place. All member items are then
  // replaced by the one union_error.
  if (best_depth == 0) {
    erase_items(errors, first, errors.size());
    push_union_error(node->members(), value, walk.path(), errors);
  }
  return Move::finish(false);
}

Move IntersectionFrame::start(ReportWalk& walk) {
  // An intersection with no members admits every value.
  if (node->members().empty()) return Move::finish(true);
  steps = walk.state().guard.entered();
  return Move::walk(node->members()[next++], value, mode);
}

Move IntersectionFrame::resume(ReportWalk& walk, bool child) {
  CheckState& state = walk.state();
  // The member just walked may have entered a Ref that the next member reaches again, so its
  // outcomes are kept.
  note_rewalk(steps, state);
  if (!child) {
    all_ok = false;
    // In other modes the walk goes on through every member, collecting each one's items, and only
    // then answers false.
    if (walk.ctx(mode).stops_at_first_failure()) return Move::finish(false);
  }
  if (next == node->members().size()) return Move::finish(all_ok);
  steps = state.guard.entered();
  return Move::walk(node->members()[next++], value, mode);
}

Move RefinedFrame::start(ReportWalk&) { return Move::walk(node->base(), value, mode); }

Move RefinedFrame::resume(ReportWalk& walk, bool child) {
  // Constraints are checked only on a value the base admitted.
  if (!child) return Move::finish(false);
  return Move::finish(constraints_hold(*node, value, walk.path(), walk.ctx(mode), walk.errors()));
}

Move RefFrame::start(ReportWalk& walk) {
  CheckState& state = walk.state();
  definition = node->definition();
  const EnteredRef ref = enter_ref(state, value, definition);
  // A refused pair (a loop or the level limit) gets its answer from refuse_ref. No pair is held,
  // so entered stays false.
  if (ref.entry != RecursionGuard::Entry::Entered) {
    return Move::finish(refuse_ref(ref.entry, value, walk.path(), walk.ctx(mode), walk.errors()));
  }
  // With no such definition, enter_ref has already left the pair.
  if (!ref.body) return Move::finish(false);
  // From here, resume or the destructor must leave the pair. The flag lets leave do so once only.
  entered = true;
  // With the memo on, the body goes through a MemoFrame keyed by the definition rather than the
  // node.
  if (!state.memo.on()) return Move::walk(*ref.body, value, mode);
  return Move::walk_memoised(*ref.body, MemoSubject::definition(definition), value, mode);
}

Move RefFrame::resume(ReportWalk& walk, bool child) {
  leave(walk);
  return Move::finish(child);
}

void RefFrame::leave(ReportWalk& walk) {
  // Calling it a second time, from resume and then the destructor, does nothing.
  if (!entered) return;
  entered = false;
  walk.state().guard.leave(value, definition);
}

Move MemoFrame::start(ReportWalk& walk) {
  CheckState& state = walk.state();
  const WalkContext ctx = walk.ctx(mode);
  // The flag is kept so that resume passes the report only when start did.
  recording = ctx.recording();
  const MemoReport report{value, walk.path(), walk.errors()};
  const MemoLookup lookup =
      begin_memo_step(state, subject, value, memo_mode(ctx, walk.errors()), recording ? &report : nullptr);
  // The memo already holds an answer for this subject and value, so the node is not walked.
  if (lookup.decided) return Move::finish(lookup.member);
  step = lookup.step;
  return Move::walk(*node, value, mode);
}

Move MemoFrame::resume(ReportWalk& walk, bool child) {
  const MemoReport report{value, walk.path(), walk.errors()};
  // Closes the step opened in start with the answer of the walk.
  end_memo_step(walk.state(), step, value, child, recording ? &report : nullptr);
  return Move::finish(child);
}

}  // namespace quillmar::ext
