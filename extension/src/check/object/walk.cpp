/*
 * Sends each schema node to its kind's rule through dispatch_rule and ObjectRules, and keeps the
 * shared failure state that all the rules use. Before any dispatch, walk checks two things in
 * CheckState: whether a fatal exception has already been stored, and how much stack is left.
 * fold_outcome turns a C-API result of 1, 0 or -1 into pass or fail. Non-fatal Python exceptions
 * become ordinary failures, while fatal ones end the whole check. An error item first holds the
 * failing object, and make_value_texts later replaces it with its repr text.
 */
#include "check/object/walk.hpp"

#include <fmt/format.h>

#include "check/rules/dispatch.hpp"
#include "quillmar/core/kinds.hpp"
#include "texts/text.hpp"

namespace quillmar::ext {

namespace {

// The object walk's rule for each kind.
struct ObjectRules {
  // Accepts every value and records no error.
  static bool anything(const SchemaNode&, PyObject*, Path&, WalkContext, ErrorList&) { return true; }
  static bool plain(auto&&... args) { return walk_type_kind(args...); }
  static bool literal(auto&&... args) { return walk_literal(args...); }
  static bool sequence(auto&&... args) { return walk_sequence(args...); }
  static bool set(auto&&... args) { return walk_set(args...); }
  static bool record(auto&&... args) { return walk_record(args...); }
  static bool object(auto&&... args) { return walk_object(args...); }
  static bool union_of(auto&&... args) { return walk_union(args...); }
  static bool intersection(auto&&... args) { return walk_intersection(args...); }
  static bool complement(auto&&... args) { return walk_complement(args...); }
  static bool instance(auto&&... args) { return walk_instance(args...); }
  static bool ref(auto&&... args) { return walk_ref(args...); }
  static bool refined(auto&&... args) { return walk_refined(args...); }
  static bool placeholder(auto&&... args) { return walk_placeholder(args...); }
};

}  // namespace

bool walk(const SchemaNode& node, PyObject* value, Path& path, WalkContext ctx, ErrorList& errors) {
  // Once a fatal exception is stored, every later walk fails at once, so no further user code
  // runs.
  if (ctx.state->fatal_seen) return false;
  // Deep nesting raises a RecursionError, which is stored as fatal instead of overflowing the C
  // stack.
  if (ctx.state->stack.exhausted()) [[unlikely]] return fail_out_of_stack(*ctx.state);
  return dispatch_rule(ObjectRules{}, node, value, path, ctx, errors);
}

bool is_fatal_exception(PyObject* exception) {
  // Anything outside Exception (such as SystemExit or KeyboardInterrupt), plus MemoryError and
  // RecursionError, ends the check instead of counting as a failed value.
  return !PyErr_GivenExceptionMatches(exception, PyExc_Exception) ||
         PyErr_GivenExceptionMatches(exception, PyExc_MemoryError) ||
         PyErr_GivenExceptionMatches(exception, PyExc_RecursionError);
}

void store_fatal_error(PyRef exception, CheckState& state) {
  // Only the first fatal exception is kept, but the flag is set on every call.
  if (!state.first_fatal) state.first_fatal = std::move(exception);
  state.fatal_seen = true;
}

[[gnu::noinline, gnu::cold]] bool fail_out_of_stack(CheckState& state) {
  // The exception is set and then fetched, so what gets stored is a raised exception object.
  PyErr_SetString(PyExc_RecursionError, "maximum recursion depth exceeded while checking a value");
  store_fatal_error(PyRef::steal(PyErr_GetRaisedException()), state);
  return false;
}

void abort_check(CheckState& state) {
  PyObject* raised = PyErr_GetRaisedException();
  // A read can fail with no exception set; a SystemError is raised then, so there is always
  // something to store.
  if (!raised) {
    PyErr_SetString(PyExc_SystemError, "a container read failed without an exception");
    raised = PyErr_GetRaisedException();
  }
  store_fatal_error(PyRef::steal(raised), state);
}

bool fold_outcome(int outcome, CheckState& state) {
  // For example, 1 gives true and 0 gives false. For -1, the raised exception is taken off the
  // thread: a ValueError is dropped and the value just fails, while a MemoryError is stored as
  // fatal.
  if (outcome >= 0) return outcome > 0;
  PyRef exception = PyRef::steal(PyErr_GetRaisedException());
  if (exception && is_fatal_exception(exception.get())) store_fatal_error(std::move(exception), state);
  return false;
}

[[gnu::noinline]] void push_index_segment(Path& path, std::uint64_t index) { path.push_back(PathSegment::at(index)); }

[[gnu::noinline]] void push_key_segment(Path& path, const std::string& key) { path.push_back(PathSegment::named(key)); }

std::string value_text(PyObject* value) { return safe_repr(value); }

ErrorItem make_error_item(std::string_view code, std::string expected, PyObject* value, const Path& path) {
  // The value text stays empty for now; make_value_texts fills it from the object kept in found.
  return ErrorItem{path, std::move(expected), {}, code, PyRef::borrow(value)};
}

void make_value_texts(ErrorList& errors) {
  for (ErrorItem& item : errors) {
    // Items from make_keyed_error_item have no found object and already carry their text.
    if (!item.found) continue;
    item.value = value_text(item.found.get());
    item.found = PyRef();
  }
}

ErrorItem make_keyed_error_item(const Path& path, std::string key, std::string_view code, std::string expected,
                                std::string value) {
  ErrorItem item{path, std::move(expected), std::move(value), code, {}};
  // The key segment goes below the given path.
  item.path.push_back(PathSegment::named(std::move(key)));
  return item;
}

namespace {
// A failing value usually has a few items: room for them at the first one
// saves the list's regrowth.
void make_room(ErrorList& errors) {
  if (errors.capacity() == 0) errors.reserve(8);
}
}  // namespace

bool push_kind_error(bool ok, const SchemaNode& node, PyObject* value, const Path& path, WalkContext ctx,
                     ErrorList& errors) {
  // The result is returned whether or not the error is recorded.
  if (!ok && ctx.reporting()) {
    make_room(errors);
    errors.push_back(make_error_item(core::error_code(node), std::string(core::kind_name(node)), value, path));
  }
  return ok;
}

void push_error(std::string_view code, std::string_view expected, PyObject* value, const Path& path,
                WalkContext ctx, ErrorList& errors) {
  if (!ctx.reporting()) return;
  make_room(errors);
  errors.push_back(make_error_item(code, std::string(expected), value, path));
}

void push_length_error(std::string_view code, std::string_view kind, std::uint64_t prefix_len, bool has_tail,
                       PyObject* value, const Path& path, WalkContext ctx, ErrorList& errors) {
  if (!ctx.reporting()) return;
  // For example, with kind "tuple" and prefix_len 2, a tail gives "tuple of length at least 2" and
  // no tail gives "tuple of length 2".
  std::string expected = has_tail ? fmt::format("{} of length at least {}", kind, prefix_len)
                                  : fmt::format("{} of length {}", kind, prefix_len);
  errors.push_back(make_error_item(code, std::move(expected), value, path));
}

}  // namespace quillmar::ext
