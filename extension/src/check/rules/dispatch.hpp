// The rule of each node kind, named once for every walk. A walk is a class
// with one member per rule; dispatch_rule calls the one a node's kind asks
// for, so a walk that lacks a rule, or a new kind that no walk handles, does
// not compile.
#pragma once

#include "quillmar/core/node.hpp"

namespace quillmar::ext {

// In line: each walk's own step keeps its frame and its tail calls.
template <class Walk, class... Args>
[[gnu::always_inline]] inline decltype(auto) dispatch_rule(Walk&& walk, const core::SchemaNode& node,
                                                           Args&&... args) {
  using core::NodeKind;
  switch (node.kind) {
    case NodeKind::Anything:
    case NodeKind::Any:
      return walk.anything(node, args...);
    case NodeKind::Nothing:
    case NodeKind::None:
    case NodeKind::Bool:
    case NodeKind::Int:
    case NodeKind::Float:
    case NodeKind::Str:
    case NodeKind::Bytes:
      return walk.plain(node, args...);
    case NodeKind::Literal:
      return walk.literal(node, args...);
    case NodeKind::Sequence:
      return walk.sequence(node, args...);
    case NodeKind::Set:
    case NodeKind::FrozenSet:
      return walk.set(node, args...);
    case NodeKind::Record:
      return walk.record(node, args...);
    case NodeKind::Object:
      return walk.object(node, args...);
    case NodeKind::Union:
      return walk.union_of(node, args...);
    case NodeKind::Intersection:
      return walk.intersection(node, args...);
    case NodeKind::Complement:
      return walk.complement(node, args...);
    case NodeKind::Instance:
      return walk.instance(node, args...);
    case NodeKind::Ref:
      return walk.ref(node, args...);
    case NodeKind::Refined:
      return walk.refined(node, args...);
    case NodeKind::Placeholder:
      break;
  }
  // A placeholder, or a kind out of range: no value is a member.
  return walk.placeholder(node, args...);
}

}  // namespace quillmar::ext
