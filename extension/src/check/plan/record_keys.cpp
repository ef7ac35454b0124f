/*
 * Finds the key map for a record node in one of three ways, tried in turn: a shared empty map when
 * it has no fields, the plan's precomputed map, or a map built now into the caller's holder.
 */
#include "check/plan/record_keys.hpp"

namespace quillmar::ext {
namespace {

[[gnu::noinline]] const RecordIndex* build_record_keys(const SchemaNode& node, CheckState& state,
                                                       std::unique_ptr<RecordIndex>& local) {
  Result<RecordIndex> built = RecordIndex::build(node.fields);
  if (!built) {
    store_fatal_error(std::move(built.error()).into_exception(), state);
    return nullptr;
  }
  local = std::make_unique<RecordIndex>(std::move(*built));
  return local.get();
}

}  // namespace

const RecordIndex* record_keys(const SchemaNode& node, const WalkContext& ctx, std::unique_ptr<RecordIndex>& local) {
  // One empty map serves every record without fields, so none is built or looked up for them.
  static const RecordIndex no_fields;
  if (node.fields.empty()) return &no_fields;
  if (const RecordIndex* index = ctx.plan()->record(node)) return index;
  return build_record_keys(node, *ctx.state, local);
}

}  // namespace quillmar::ext
