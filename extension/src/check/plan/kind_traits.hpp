// What each node kind asks of the walks, read from one table: the plain type
// a kind tests for, whether the report walk keeps a frame for it, and which
// JSON containers the stream walk can meet under it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "quillmar/core/node.hpp"

namespace quillmar::ext {

enum class PlainType : std::uint8_t { Anything, Nothing, None, Bool, Int, Float, Str, Bytes };

// The containers the stream walk can meet under a node, in growing order. A
// list or dict literal runs Python code, so the stream walk never meets one.
enum class Takes : std::uint8_t { NoContainer, Arrays, Any };

struct KindTraits {
  // The one type a node of the kind asks for; nullopt when it asks for more.
  std::optional<PlainType> plain;
  // The report walk keeps a frame: the kind walks an item of the value, or
  // the value again under other nodes.
  bool walks_in_frame = false;
  // By the kind alone; a Union or Refined node takes what its members or its
  // base take.
  Takes takes = Takes::NoContainer;
};

constexpr KindTraits traits_of_kind(core::NodeKind kind) {
  using core::NodeKind;
  switch (kind) {
    case NodeKind::Anything:
    case NodeKind::Any:
      return {PlainType::Anything, false, Takes::Any};
    case NodeKind::Nothing:
      return {PlainType::Nothing, false, Takes::NoContainer};
    case NodeKind::None:
      return {PlainType::None, false, Takes::NoContainer};
    case NodeKind::Bool:
      return {PlainType::Bool, false, Takes::NoContainer};
    case NodeKind::Int:
      return {PlainType::Int, false, Takes::NoContainer};
    case NodeKind::Float:
      return {PlainType::Float, false, Takes::NoContainer};
    case NodeKind::Str:
      return {PlainType::Str, false, Takes::NoContainer};
    case NodeKind::Bytes:
      return {PlainType::Bytes, false, Takes::NoContainer};
    case NodeKind::Literal:
    case NodeKind::Placeholder:
      return {std::nullopt, false, Takes::NoContainer};
    case NodeKind::Sequence:
      return {std::nullopt, true, Takes::Arrays};
    case NodeKind::Set:
    case NodeKind::FrozenSet:
    case NodeKind::Union:
    case NodeKind::Refined:
      return {std::nullopt, true, Takes::NoContainer};
    case NodeKind::Record:
    case NodeKind::Object:
    case NodeKind::Intersection:
    case NodeKind::Ref:
      return {std::nullopt, true, Takes::Any};
    case NodeKind::Complement:
    case NodeKind::Instance:
      return {std::nullopt, false, Takes::Any};
  }
  return {};
}

inline constexpr std::array<KindTraits, core::NODE_KIND_COUNT> KIND_TRAITS = [] {
  std::array<KindTraits, core::NODE_KIND_COUNT> table{};
  for (std::size_t k = 0; k < table.size(); ++k) table[k] = traits_of_kind(static_cast<core::NodeKind>(k));
  return table;
}();

[[gnu::always_inline]] constexpr const KindTraits& kind_traits(core::NodeKind kind) {
  return KIND_TRAITS[static_cast<std::size_t>(kind)];
}

// nullopt for a node that asks for more than a type.
[[gnu::always_inline]] constexpr std::optional<PlainType> plain_type(core::NodeKind kind) {
  return kind_traits(kind).plain;
}

}  // namespace quillmar::ext
