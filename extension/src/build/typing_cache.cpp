#include "build/typing_cache.hpp"

#include <initializer_list>

#include "py/once.hpp"

namespace quillmar::ext {
namespace {

struct Member {
  PyObject* TypingCache::* field;
  const char* name;
};

// Each module is imported once and the members read from it in turn. An
// optional member is left nullptr on an interpreter that lacks it; any other
// missing member fails the load.
struct Source {
  const char* module;
  std::initializer_list<Member> required;
  std::initializer_list<Member> optional = {};
};

const Source SOURCES[] = {
    {"typing",
     {{&TypingCache::any, "Any"}, {&TypingCache::union_, "Union"}, {&TypingCache::optional, "Optional"},
      {&TypingCache::literal, "Literal"}},
     {{&TypingCache::never, "Never"}, {&TypingCache::no_return, "NoReturn"},
      {&TypingCache::type_alias_type, "TypeAliasType"}}},
    {"types", {{&TypingCache::union_type, "UnionType"}}},
    {"builtins", {{&TypingCache::object, "object"}, {&TypingCache::ellipsis, "Ellipsis"}}},
    {"enum", {{&TypingCache::enum_, "Enum"}}},
    {"collections.abc", {{&TypingCache::callable, "Callable"}}},
};

// Owned references taken while loading; released unless the load completes.
struct Loader {
  PyRef held[12];  // one per member
  int count = 0;

  PyObject* keep(PyRef object) {
    PyObject* raw = object.get();
    held[count++] = std::move(object);
    return raw;
  }
  void commit() {
    for (int i = 0; i < count; ++i) (void)held[i].release();
  }
};

// The members are kept for the process; the modules read from are released.
Result<TypingCache> load_typing_cache() {
  Loader loader;
  TypingCache cache{};
  for (const Source& source : SOURCES) {
    auto module = checked(PyImport_ImportModule(source.module));
    QUILLMAR_RETURN_IF_FAILED(module);
    for (const Member& member : source.required) {
      auto object = checked(PyObject_GetAttrString(module->get(), member.name));
      QUILLMAR_RETURN_IF_FAILED(object);
      cache.*member.field = loader.keep(std::move(*object));
    }
    for (const Member& member : source.optional) {
      PyObject* found = PyObject_GetAttrString(module->get(), member.name);
      if (!found) {
        PyErr_Clear();
        continue;
      }
      cache.*member.field = loader.keep(PyRef::steal(found));
    }
  }
  loader.commit();
  return cache;
}

// Set while this thread runs the load. The load imports modules, so an import
// hook may compile a schema on the same thread; waiting on the cell there
// would wait for ourselves forever.
thread_local bool loading_on_this_thread = false;

class LoadingFlag {
 public:
  LoadingFlag() { loading_on_this_thread = true; }
  ~LoadingFlag() { loading_on_this_thread = false; }
  LoadingFlag(const LoadingFlag&) = delete;
  LoadingFlag& operator=(const LoadingFlag&) = delete;
};

}  // namespace

Result<const TypingCache*> typing_cache() {
  static OnceCell<TypingCache> cell;
  if (const TypingCache* ready = cell.get()) return ready;
  if (loading_on_this_thread) {
    return fail(PyExc_RuntimeError,
                "a schema cannot be compiled while this thread is loading the typing objects the compiler needs "
                "(the compile was started by code that this load ran, such as an import hook)");
  }
  return cell.get_or_init([] {
    LoadingFlag flag;
    return load_typing_cache();
  });
}

bool is_ellipsis(PyObject* object) {
  auto cache = typing_cache();
  if (!cache) return false;
  return object == (*cache)->ellipsis;
}

Result<bool> is_literal_form(PyObject* origin) {
  auto cache = typing_cache();
  QUILLMAR_RETURN_IF_FAILED(cache);
  return origin == (*cache)->literal;
}

}  // namespace quillmar::ext
