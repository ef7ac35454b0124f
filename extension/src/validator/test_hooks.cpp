// Private module functions the test suite uses to hold the engines against
// references; nothing in the public API depends on them.
#include <optional>

#include "validator/module_functions.hpp"

#include "check/memo/check_memo.hpp"
#include "check/plan/check_plan.hpp"
#include "check/stream/stream_walk.hpp"
#include "check/tree/tree_walk.hpp"
#include "json/reader.hpp"
#include "py/guarded.hpp"
#include "validator/validator_type.hpp"

namespace quillmar::ext {
namespace {

// _set_memo(enabled): switches the checks' memo on or off for every thread and
// answers whether it was on. Off, a check walks every route in full.
PyObject* set_memo(PyObject*, PyObject* enabled) {
  const int on = PyObject_IsTrue(enabled);
  if (on < 0) return nullptr;
  const bool was = CheckMemo::enabled();
  CheckMemo::set_enabled(on != 0);
  return PyBool_FromLong(was);
}

PyObject* answer(std::optional<bool> decided) {
  return !decided ? Py_None : *decided ? Py_True : Py_False;
}

std::optional<bool> stream_answer(StreamAnswer streamed) {
  if (streamed == StreamAnswer::Undecided) return std::nullopt;
  return streamed == StreamAnswer::Member;
}

// Each JSON engine on its own, each with a check state of its own: the stream
// walk checking and loading (where the stream walk decides the schema and
// the document is text), and the tree walk (where the document parses).
Result<PyRef> json_engines(PyObject* validator, PyObject* data) {
  if (!downcast_validator(validator)) return fail(PyExc_TypeError, "_json_engines() needs a Validator");
  const CompiledSchema& schema = schema_of(validator);
  auto plan = ensure_check_plan(schema);
  QUILLMAR_RETURN_IF_FAILED(plan);
  std::optional<bool> streamed, loaded_member, tree;
  PyRef loaded;
  const JsonInput input = json_input_bytes(data);
  if ((*plan)->stream_decides && input.status == JsonInput::Status::Ready) {
    CheckState check_state(schema, *plan);
    streamed = stream_answer(check_stream(schema.root, input.bytes, input.known_utf8, check_state));
    CheckState load_state(schema, *plan);
    loaded_member =
        stream_answer(load_stream(schema.root, input.bytes, input.known_utf8, load_state, loaded));
  }
  Result<std::optional<ParsedDocument>> document = parse_json_tree(data);
  QUILLMAR_RETURN_IF_FAILED(document);
  if (*document) {
    CheckState state(schema, *plan);
    tree = walk_tree(schema.root, (*document)->root(), WalkContext{&state, WalkMode::BooleanOnly});
    if (state.first_fatal) return fail_with(Error::from_exception(std::move(state.first_fatal)));
  }
  PyObject* object = loaded_member == true ? loaded.get() : Py_None;
  return checked(PyTuple_Pack(4, answer(streamed), answer(loaded_member), answer(tree), object));
}

PyObject* json_engines_entry(PyObject*, PyObject* const* args, Py_ssize_t nargs) {
  if (nargs != 2) {
    PyErr_Format(PyExc_TypeError, "_json_engines() takes 2 arguments (%zd given)", nargs);
    return nullptr;
  }
  return guarded([&] { return to_python(json_engines(args[0], args[1])); });
}

}  // namespace

PyMethodDef test_hook_functions[] = {
    {"_set_memo", set_memo, METH_O, "_set_memo(enabled)\n--\n\nFor tests: switch the checks' memo; answers the old state."},
    {"_json_engines", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(json_engines_entry)), METH_FASTCALL,
     "_json_engines(validator, data)\n--\n\n"
     "For tests: each JSON engine's answer on its own, as (stream check, stream load, tree walk, loaded object).\n"
     "An answer is None where the engine does not decide the document; the object is the stream load's member."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace quillmar::ext
