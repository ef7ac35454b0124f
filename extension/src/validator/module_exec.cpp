// Fills a new module object: the classes, the module functions, the two
// constant validators and the limits, each listed in __all__ as it is added.
#include <Python.h>

#include "build/compile.hpp"
#include "compiled_schema.hpp"
#include "exception/validation_error.hpp"
#include "py/guarded.hpp"
#include "validator/module_functions.hpp"
#include "validator/slots.hpp"
#include "validator/validator_type.hpp"

namespace quillmar::ext {
namespace {

// __all__ lists a name before the attribute is set.
Result<void> add_attribute(PyObject* module, const char* name, PyRef value) {
  // Three outcomes for the lookup: a found __all__ is used as is, an AttributeError means the
  // module has none yet and a fresh empty list is put in its place, and any other error is passed
  // on without touching the module.
  PyObject* all = PyObject_GetAttrString(module, "__all__");
  if (!all) {
    if (!PyErr_ExceptionMatches(PyExc_AttributeError)) return fetched();
    PyErr_Clear();
    all = PyList_New(0);
    if (!all) return fetched();
    if (PyObject_SetAttrString(module, "__all__", all) < 0) {
      Py_DECREF(all);
      return fetched();
    }
  }
  // On both paths exactly one owned reference is held at this point, so stealing it here releases
  // it on every return below. The created list keeps its own reference after the module takes one.
  PyRef all_ref = PyRef::steal(all);
  // An __all__ that exists but is not a list is refused rather than appended to.
  if (!PyList_Check(all)) return fail(PyExc_TypeError, not_an_instance_message(all, "list"));
  PyRef text = PyRef::steal(PyUnicode_FromString(name));
  if (!text || PyList_Append(all, text.get()) < 0) return fetched();
  // If this set fails, the name is already in __all__ but the attribute is absent.
  if (PyObject_SetAttrString(module, name, value.get()) < 0) return fetched();
  return {};
}

// Lets a failed constructor's error pass straight through, so each addition below stays one line.
Result<void> add_checked(PyObject* module, const char* name, Result<PyRef> value) {
  QUILLMAR_RETURN_IF_FAILED(value);
  return add_attribute(module, name, std::move(*value));
}

Result<void> fill_module(PyObject* module) {
  if (!PyModule_Check(module)) return fail(PyExc_TypeError, not_an_instance_message(module, "module"));
  if (auto ok = add_checked(module, "ValidationError", validation_error_type()); !ok) return ok;
  auto type = validator_type();
  QUILLMAR_RETURN_IF_FAILED(type);
  // The module takes its own reference when the attribute is set, so borrowing the type is enough.
  if (auto ok = add_attribute(module, "Validator", PyRef::borrow(reinterpret_cast<PyObject*>(*type))); !ok) return ok;
  // Passed to each function below as its module name.
  PyRef module_name = PyRef::steal(PyModule_GetNameObject(module));
  if (!module_name) return fetched();
  // The table ends at the entry whose ml_name is null.
  for (PyMethodDef* def = module_functions; def->ml_name; ++def) {
    auto function = checked(PyCMethod_New(def, module, module_name.get(), nullptr));
    QUILLMAR_RETURN_IF_FAILED(function);
    if (auto ok = add_attribute(module, def->ml_name, std::move(*function)); !ok) return ok;
  }
  // Private: not in __all__.
  if (PyModule_AddFunctions(module, test_hook_functions) < 0) return fetched();
  // Both constant validators are compiled from a single leaf node.
  if (auto ok = add_checked(module, "anything", validator_from_root(SchemaNode::leaf(core::NodeKind::Anything))); !ok) {
    return ok;
  }
  if (auto ok = add_checked(module, "nothing", validator_from_root(SchemaNode::leaf(core::NodeKind::Nothing))); !ok) {
    return ok;
  }
  // Exposed to Python as ints, in this order in __all__.
  const std::pair<const char*, std::uint64_t> limits[] = {
      {"MAX_SCHEMA_DEPTH", MAX_SCHEMA_DEPTH},
      {"MAX_DEFINITIONS", MAX_DEFINITIONS},
      {"MAX_SCHEMA_NODES", MAX_SCHEMA_NODES},
  };
  for (auto [name, value] : limits) {
    if (auto ok = add_checked(module, name, checked(PyLong_FromUnsignedLongLong(value))); !ok) return ok;
  }
  return {};
}

}  // namespace

// Follows the exec slot contract: 0 once the module is filled, or -1 with the error raised as the
// pending Python exception.
int module_exec(PyObject* module) {
  return guarded([&]() -> int {
    auto ok = fill_module(module);
    if (ok) return 0;
    std::move(ok.error()).raise();
    return -1;
  });
}

}  // namespace quillmar::ext
