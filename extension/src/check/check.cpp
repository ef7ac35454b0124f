/*
 * Checks a value against a compiled schema, either as a plain yes/no membership test or by raising
 * a validation error that lists the failures. Both entry points get the schema's check plan, walk
 * from the root with a fresh CheckState, and report a fatal exception recorded during the walk
 * ahead of the walk's result.
 */
#include "check/check.hpp"

#include "check/plan/check_plan.hpp"
#include "check/report/report_walk.hpp"
#include "check/object/walk.hpp"
#include "errors/distinct_items.hpp"
#include "errors/report.hpp"

namespace quillmar::ext {

Result<bool> check_membership(const CompiledSchema& schema, PyObject* value) {
  auto plan = ensure_check_plan(schema);
  QUILLMAR_RETURN_IF_FAILED(plan);
  CheckState state(schema, *plan);
  Path path;
  ErrorList errors;
  // In BooleanOnly mode nothing is recorded, so path and errors serve only as required arguments.
  bool member = walk(schema.root, value, path, WalkContext{&state, WalkMode::BooleanOnly}, errors);
  if (state.first_fatal) return fail_with(Error::from_exception(std::move(state.first_fatal)));
  return member;
}

Result<void> check_or_raise(const CompiledSchema& schema, PyObject* value, bool fail_fast) {
  auto plan = ensure_check_plan(schema);
  QUILLMAR_RETURN_IF_FAILED(plan);
  CheckState state(schema, *plan);
  Path path;
  ErrorList errors;
  WalkMode mode = fail_fast ? WalkMode::FailFast : WalkMode::CollectAll;
  bool member = report_walk(schema.root, value, path, WalkContext{&state, mode}, errors);
  if (state.first_fatal) return fail_with(Error::from_exception(std::move(state.first_fatal)));
  if (member) return {};
  // Value texts are made only once the check has failed. Repeated items are dropped before the
  // exception is built.
  make_value_texts(errors);
  keep_distinct_items(errors);
  return fail_with(Error::from_exception(build_validation_error(errors)));
}

}  // namespace quillmar::ext
