// The rule that a union's members, an intersection's, the extras pairs an
// undeclared entry is tried against and the fields that declare one key share
// in every walk: several walks over one value in turn.
#pragma once

#include <cstdint>

#include "check/check_state.hpp"

namespace quillmar::ext {

// Walks each of the nodes over the value while the walks answer go_on; the
// first other answer is the rule's, go_on when every walk gave it. A walk
// that entered a Ref may recurse again over the same values in the next, so
// from there the check keeps its Ref outcomes (note_rewalk). The state is
// read through the context at each step, as the walks it calls do, rather
// than held across them in a register of the rule's recursive frame.
template <class Nodes, class Answer, class WalkOne>
[[gnu::always_inline]] inline Answer each_in_turn(const Nodes& nodes, const WalkContext& ctx, Answer go_on,
                                                  WalkOne&& walk_one) {
  for (const auto& node : nodes) {
    const std::uint64_t steps = ctx.state->guard.entered();
    const Answer answer = walk_one(node);
    if (answer != go_on) return answer;
    note_rewalk(steps, *ctx.state);
  }
  return go_on;
}

}  // namespace quillmar::ext
