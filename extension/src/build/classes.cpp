// Classes that declare their fields: typed dicts become records, dataclasses
// and named tuples objects of their own class.
#include <fmt/format.h>

#include "build/compile.hpp"
#include "build/forms.hpp"
#include "py/dict_entries.hpp"
#include "texts/text.hpp"

namespace quillmar::ext {
namespace {

using Node = SchemaNode;

// typing.get_type_hints(cls, include_extras=True), read afresh each time.
Result<PyRef> type_hints_of(PyObject* cls) {
  // include_extras=True keeps Annotated metadata in the hints. Each step returns at once with the
  // Python error set if it fails.
  auto keywords = checked(PyDict_New());
  if (!keywords) return keywords;
  if (PyDict_SetItemString(keywords->get(), "include_extras", Py_True) < 0) return fetched();
  auto typing = checked(PyImport_ImportModule("typing"));
  if (!typing) return typing;
  auto get_type_hints = checked(PyObject_GetAttrString(typing->get(), "get_type_hints"));
  if (!get_type_hints) return get_type_hints;
  PyObject* positional[] = {cls};
  // cls is passed as the only positional argument, and the keywords go in as a dict.
  return checked(PyObject_VectorcallDict(get_type_hints->get(), positional, 1, keywords->get()));
}

// Callers go on to read the result with PyDict_GET_SIZE and for_each_dict_entry, so any result
// that is not a dict is rejected here with a TypeError.
Result<PyRef> hints_dict(PyObject* cls) {
  auto hints = type_hints_of(cls);
  if (!hints) return hints;
  if (!PyDict_Check(hints->get())) return fail(PyExc_TypeError, not_an_instance_message(hints->get(), "dict"));
  return hints;
}

Result<std::string> field_key(PyObject* name) {
  // The key is taken from str(name), which is then passed through record_key_text.
  auto text = checked(PyObject_Str(name));
  QUILLMAR_RETURN_IF_FAILED(text);
  return record_key_text(text->get());
}

// An InitVar pseudo-field is an __init__ argument, never an attribute.
Result<bool> is_init_only_field(PyObject* cls, PyObject* hint) {
  auto dataclasses = checked(PyImport_ImportModule("dataclasses"));
  QUILLMAR_RETURN_IF_FAILED(dataclasses);
  auto init_var = checked(PyObject_GetAttrString(dataclasses->get(), "InitVar"));
  QUILLMAR_RETURN_IF_FAILED(init_var);
  // Both the bare InitVar class and a parameterised InitVar[T] instance count as init-var
  // annotations.
  if (hint != init_var->get()) {
    int instance = PyObject_IsInstance(hint, init_var->get());
    if (instance < 0) return fetched();
    if (!instance) return false;
  }
  // A named tuple may hold anything under that annotation; only a dataclass
  // turns it into an __init__ argument.
  auto dataclass = checked(PyObject_CallMethod(dataclasses->get(), "is_dataclass", "O", cls));
  QUILLMAR_RETURN_IF_FAILED(dataclass);
  // PyObject_IsTrue returns -1 on error, and that error is passed on.
  int truth = PyObject_IsTrue(dataclass->get());
  if (truth < 0) return fetched();
  return truth == 1;
}

// The class's hints, read before any field compiles.
[[gnu::noinline]] Result<void> read_hints(PyObject* cls, PyRef& hints, std::vector<core::RecordField>& fields) {
  auto read = hints_dict(cls);
  QUILLMAR_RETURN_IF_FAILED(read);
  hints = std::move(*read);
  // Reserving one slot per hint means that each later emplace_back, which adds at most one field
  // per hint, never reallocates. The node pointers that the add functions return therefore stay
  // valid.
  fields.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(hints.get())));
  return {};
}

[[gnu::noinline]] Result<PyRef> required_keys_of(PyObject* cls) {
  return checked(PyObject_GetAttrString(cls, "__required_keys__"));
}

// Appends the field named name; its node is the slot the hint compiles into.
[[gnu::noinline]] Result<Node*> add_field(PyObject* name, std::vector<core::RecordField>& fields) {
  auto key = field_key(name);
  QUILLMAR_RETURN_IF_FAILED(key);
  // New fields start as required with an empty node; the caller compiles the hint into that node.
  return &fields.emplace_back(core::RecordField{std::move(*key), Node{}, true}).node;
}

[[gnu::noinline]] Result<Node*> add_attribute_field(PyObject* cls, PyObject* name, PyObject* hint,
                                                    std::vector<core::RecordField>& fields) {
  auto key = field_key(name);
  QUILLMAR_RETURN_IF_FAILED(key);
  auto init_only = is_init_only_field(cls, hint);
  QUILLMAR_RETURN_IF_FAILED(init_only);
  // The error names the hint through its repr.
  if (*init_only) {
    return build_error(fmt::format(
        "{} is a dataclass init-only field, not an attribute, and cannot be part of a schema", safe_repr(hint)));
  }
  return &fields.emplace_back(core::RecordField{std::move(*key), Node{}, true}).node;
}

[[gnu::noinline]] void assemble_record(Node& out, std::vector<core::RecordField>& fields) {
  out = Node::record(std::move(fields), {});
}

[[gnu::noinline]] void assemble_object(Node& out, std::uint64_t class_index, std::vector<core::RecordField>& fields) {
  out = Node::object(class_index, std::move(fields));
}

}  // namespace

// The fields are built in hint order. If any hint fails to compile, the function returns before
// out is assigned.
Result<void> compile_typed_dict(PyObject* cls, SchemaNode& out, ConstantPoolBuilder& builder,
                                std::vector<SchemaNode>& definitions) {
  PyRef hints;
  std::vector<core::RecordField> fields;
  if (auto read = read_hints(cls, hints, fields); !read) return read;
  auto required_keys = required_keys_of(cls);
  QUILLMAR_RETURN_IF_FAILED(required_keys);
  auto visited = for_each_dict_entry(hints.get(), [&](PyObject* name, PyObject* hint) -> Result<void> {
    auto slot = add_field(name, fields);
    QUILLMAR_RETURN_IF_FAILED(slot);
    if (auto compiled = compile_into(hint, **slot, builder, definitions); !compiled) return compiled;
    // A field is required exactly when its name is found in __required_keys__; a lookup error is
    // passed on.
    int required = PySequence_Contains(required_keys->get(), name);
    if (required < 0) return fetched();
    // fields.back() is the field that add_field appended for this entry.
    fields.back().required = required == 1;
    return {};
  });
  if (!visited) return visited;
  // Matched structurally: the class itself is not part of the node.
  assemble_record(out, fields);
  return {};
}

Result<void> compile_object_class(PyObject* cls, SchemaNode& out, ConstantPoolBuilder& builder,
                                  std::vector<SchemaNode>& definitions) {
  PyRef hints;
  std::vector<core::RecordField> fields;
  if (auto read = read_hints(cls, hints, fields); !read) return read;
  // The class is interned into the pool before the fields are compiled, and the object node refers
  // to it by this index. Every attribute field stays required.
  const std::uint64_t class_index = builder.intern_constant(cls);
  auto visited = for_each_dict_entry(hints.get(), [&](PyObject* name, PyObject* hint) -> Result<void> {
    auto slot = add_attribute_field(cls, name, hint, fields);
    QUILLMAR_RETURN_IF_FAILED(slot);
    return compile_into(hint, **slot, builder, definitions);
  });
  if (!visited) return visited;
  assemble_object(out, class_index, fields);
  return {};
}

}  // namespace quillmar::ext
