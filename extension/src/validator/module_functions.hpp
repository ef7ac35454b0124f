// The module functions union, intersection, complement and recursive, and the
// private ones the tests use.
#pragma once

#include <Python.h>

namespace quillmar::ext {

// In the order they are added to the module.
extern PyMethodDef module_functions[];
// The private functions the tests use.
extern PyMethodDef test_hook_functions[];

}  // namespace quillmar::ext
