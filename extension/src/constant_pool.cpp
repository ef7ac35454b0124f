/*
 * Holds strong references to Python objects addressed by index, and interns them by object
 * identity while a compile runs. Distinct objects that compare equal get separate entries, and
 * pools_equal compares two pools position by position.
 */
#include "constant_pool.hpp"

namespace quillmar::ext {

ConstantPool ConstantPool::copy() const {
  ConstantPool out;
  out.objects_.reserve(objects_.size());
  // Each entry gets a reference of its own, so either pool can be dropped independently.
  for (const PyRef& object : objects_) out.objects_.push_back(object.clone());
  return out;
}

std::uint64_t ConstantPool::append(PyObject* object) {
  objects_.push_back(PyRef::borrow(object));
  return objects_.size() - 1;
}

ConstantPoolBuilder::ConstantPoolBuilder(ConstantPool pool) : pool_(std::move(pool)) {
  index_.reserve(pool_.size());
  // If the pool holds one object twice, the later index wins.
  for (std::size_t i = 0; i < pool_.size(); ++i) index_[pool_.at(i)] = i;
}

std::uint64_t ConstantPoolBuilder::intern_constant(PyObject* object) {
  // The tentative index is the current size, which is exactly where append places a new object.
  auto [it, inserted] = index_.try_emplace(object, pool_.size());
  if (inserted) pool_.append(object);
  return it->second;
}

std::vector<std::uint64_t> ConstantPoolBuilder::intern_pool(const ConstantPool& pool) {
  std::vector<std::uint64_t> table;
  table.reserve(pool.size());
  // Duplicates in the source pool map to one shared index.
  for (std::size_t i = 0; i < pool.size(); ++i) table.push_back(intern_constant(pool.at(i)));
  return table;
}

ConstantPool ConstantPoolBuilder::take_pool() && {
  index_.clear();
  return std::move(pool_);
}

// 1 and True, or 1 and 1.0, compare equal in Python but are different
// literals: the type must match too.
static bool pool_items_equal(PyObject* a, PyObject* b) {
  if (a == b) return true;
  if (Py_TYPE(a) != Py_TYPE(b)) return false;
  int equal = PyObject_RichCompareBool(a, b, Py_EQ);
  if (equal < 0) {
    // The failed comparison's exception is cleared so it reads as unequal.
    PyErr_Clear();
    return false;
  }
  return equal == 1;
}

bool pools_equal(const ConstantPool& a, const ConstantPool& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (!pool_items_equal(a.at(i), b.at(i))) return false;
  }
  return true;
}

}  // namespace quillmar::ext
