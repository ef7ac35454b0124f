// An exact int read as a machine integer, as the checks' fast paths read one.
#pragma once

#include <Python.h>

#include <cstdint>
#include <optional>

namespace quillmar::ext {

// The value of an exact int that fits 64 bits; nothing for any other object,
// and nothing left pending.
inline std::optional<std::int64_t> small_int_of(PyObject* object) {
  if (!PyLong_CheckExact(object)) return std::nullopt;
  int overflow = 0;
  const long long value = PyLong_AsLongLongAndOverflow(object, &overflow);
  if (overflow != 0 || (value == -1 && PyErr_Occurred())) {
    PyErr_Clear();
    return std::nullopt;
  }
  return static_cast<std::int64_t>(value);
}

}  // namespace quillmar::ext
