// The start of the recursive step, for every walk: the pair of the value's
// identity and the Ref's definition entered in the recursion guard, and the
// definition's body.
#pragma once

#include <cstdint>
#include <vector>

#include "check/check_state.hpp"

namespace quillmar::ext {

struct EnteredRef {
  RecursionGuard::Entry entry;
  // Null when the guard refused the pair (entry says why: a loop or the
  // level limit), or when the schema holds no such definition: the pair is
  // then left again, and the value is no member.
  const core::SchemaNode* body;
};

[[gnu::always_inline]] inline EnteredRef enter_ref(CheckState& state, const void* identity,
                                                   std::uint64_t definition) {
  const RecursionGuard::Entry entry = state.guard.enter(identity, definition);
  if (entry != RecursionGuard::Entry::Entered) return {entry, nullptr};
  const std::vector<core::SchemaNode>& definitions = state.schema->definitions;
  if (definition < definitions.size()) return {entry, &definitions[definition]};
  state.guard.leave(identity, definition);
  return {entry, nullptr};
}

}  // namespace quillmar::ext
