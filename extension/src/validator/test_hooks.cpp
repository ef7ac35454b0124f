// Private module functions the test suite uses to hold the engines against
// references; nothing in the public API depends on them.
#include "validator/module_functions.hpp"

#include "check/memo/check_memo.hpp"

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

}  // namespace

PyMethodDef test_hook_functions[] = {
    {"_set_memo", set_memo, METH_O, "_set_memo(enabled)\n--\n\nFor tests: switch the checks' memo; answers the old state."},
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace quillmar::ext
