#include "check/plan/check_plan.hpp"

#include <algorithm>
#include <bit>
#include <limits>
#include <span>
#include <utility>

#include "check/plan/kind_traits.hpp"
#include "check/rules/dispatch.hpp"
#include "compiled_schema.hpp"
#include "py/once.hpp"
#include "py/utf8_view.hpp"
#include "quillmar/core/stack_guard.hpp"

namespace quillmar::ext {

using core::Constraint;
using core::ConstraintKind;
using core::NodeKind;
using core::SchemaNode;
using core::SeqPattern;

namespace {

// A failed C API call while filling: MemoryError ends the fill, anything
// else (a text that is not UTF-8) only leaves the entry out.
Result<void> discard_unless_memory_error() {
  if (PyErr_ExceptionMatches(PyExc_MemoryError)) return fetched();
  PyErr_Clear();
  return {};
}

// The interned str with this text; nothing when no str can have it (not
// UTF-8), since then no Python key can match it either.
bool plain_in_json(std::string_view text) {
  return std::none_of(text.begin(), text.end(), [](char c) {
    return c == '"' || c == '\\' || static_cast<unsigned char>(c) < 0x20;
  });
}

Result<PyRef> interned_text(std::string_view text) {
  PyObject* str = PyUnicode_FromStringAndSize(text.data(), static_cast<Py_ssize_t>(text.size()));
  if (!str) {
    QUILLMAR_TRY(discard_unless_memory_error());
    return PyRef();
  }
  PyUnicode_InternInPlace(&str);
  return PyRef::steal(str);
}

// The text hash of any str instance: the base slot reads the object's own
// data, so a subclass's __hash__ never runs and the value is cached in it.
Py_hash_t str_text_hash(PyObject* str) {
  Py_hash_t cached = reinterpret_cast<PyASCIIObject*>(str)->hash;
  return cached != -1 ? cached : PyUnicode_Type.tp_hash(str);
}

// Whether the stream walk decides a Refined node over every container its
// base takes (an array's length, or no container at all), so that the node
// never leaves a document to the tree walk.
bool stream_walk_decides(const SchemaNode& refined, Takes base_takes) {
  for (const Constraint& constraint : refined.constraints) {
    switch (constraint.kind) {
      case ConstraintKind::MinLen:
      case ConstraintKind::MaxLen:
        if (base_takes == Takes::Any) return false;
        break;
      case ConstraintKind::Regex:
        break;
      case ConstraintKind::Ge:
      case ConstraintKind::Gt:
      case ConstraintKind::Le:
      case ConstraintKind::Lt:
      case ConstraintKind::MultipleOf:
      case ConstraintKind::Predicate:
        if (base_takes != Takes::NoContainer) return false;
        break;
    }
  }
  return true;
}

// Whether the tree walk runs Python code for a constraint: a predicate, or a
// bound or divisor that is not an exact int or float.
bool constraint_runs_python(const Constraint& constraint, const ConstantPool& pool) {
  const auto inexact = [&pool](std::uint64_t index) {
    PyObject* number = pool.at(index);
    return number && !PyLong_CheckExact(number) && !PyFloat_CheckExact(number);
  };
  switch (constraint.kind) {
    case ConstraintKind::MinLen:
    case ConstraintKind::MaxLen:
    case ConstraintKind::Regex:
      return false;
    case ConstraintKind::Ge:
    case ConstraintKind::Gt:
    case ConstraintKind::Le:
    case ConstraintKind::Lt:
      return inexact(constraint.bound_index());
    case ConstraintKind::MultipleOf:
      return inexact(constraint.divisor_index());
    case ConstraintKind::Predicate:
      return true;
  }
  return true;
}

// The plan of a schema, made in one pass over its root and each definition:
// the tables the walks read by node, and the facts that choose the engine of
// a JSON check. Each node is visited once; a Ref is not followed, its
// definition is visited on its own.
class PlanCompiler {
 public:
  PlanCompiler(const CompiledSchema& schema, CheckPlan& out)
      : pool_(schema.pool), out_(out), scopes_(schema.definitions.size() + 1) {}

  Result<void> scope(const SchemaNode& top, std::size_t scope) {
    scope_ = scope;
    QUILLMAR_TRY(node(top));
    return {};
  }

  // Whether the tree walk runs no Python code for any value: no node the
  // root reaches, through the definitions it refers to, runs any.
  bool tree_walk_runs_no_python() const {
    std::vector<bool> reached(scopes_.size(), false);
    std::vector<std::size_t> pending{0};
    reached[0] = true;
    while (!pending.empty()) {
      const Scope& at = scopes_[pending.back()];
      pending.pop_back();
      if (at.runs_python) return false;
      for (std::uint64_t definition : at.refers_to) {
        if (definition + 1 >= scopes_.size() || reached[definition + 1]) continue;
        reached[definition + 1] = true;
        pending.push_back(definition + 1);
      }
    }
    return true;
  }

  // A Refined node the stream walk cannot decide, anywhere in the schema.
  bool leaves_to_tree_walk() const { return leaves_to_tree_walk_; }

  // What the root (scope 0) or a definition (scope d + 1) asks of the tree
  // walk, counting only the nodes a JSON value can reach.
  struct Scope {
    bool runs_python = false;
    std::vector<std::uint64_t> refers_to;
  };

  // Answers the containers the node takes as the stream walk meets them.
  Result<Takes> node(const SchemaNode& n) {
    if (stack_.exhausted()) [[unlikely]] return plan_out_of_stack();
    return dispatch_rule(*this, n);
  }

  // The compiler's rule for each kind, as dispatch_rule names them.
  Result<Takes> by_kind(const SchemaNode& n) { return kind_traits(n.kind).takes; }
  Result<Takes> anything(const SchemaNode& n) { return by_kind(n); }
  Result<Takes> plain(const SchemaNode& n) { return by_kind(n); }
  Result<Takes> placeholder(const SchemaNode& n) { return by_kind(n); }

  Result<Takes> literal(const SchemaNode& n) {
    // Only a list or dict literal is compared through Python.
    PyObject* literal = pool_.at(n.value_index());
    if (literal && (PyList_CheckExact(literal) || PyDict_CheckExact(literal))) runs_python();
    return by_kind(n);
  }

  Result<Takes> instance(const SchemaNode& n) {
    PyObject* cls = pool_.at(n.class_index());
    if (cls && !Py_IS_TYPE(cls, &PyType_Type)) runs_python();
    return by_kind(n);
  }

  Result<Takes> ref(const SchemaNode& n) {
    if (json_reaches_) scopes_[scope_].refers_to.push_back(n.definition());
    return by_kind(n);
  }

  Result<Takes> sequence(const SchemaNode& n) {
    if (std::uint32_t* entry = free_entry(n)) {
      *entry = static_cast<std::uint32_t>(out_.sequence_shapes.size());
      out_.sequence_shapes.push_back(shape_of(n.seq_pattern()));
    }
    QUILLMAR_TRY(pattern(n.seq_pattern()));
    return by_kind(n);
  }

  Result<Takes> set(const SchemaNode& n) {
    // No JSON value is a set: what its items ask never runs.
    const bool reaches = std::exchange(json_reaches_, false);
    Result<Takes> item = node(n.children.front());
    json_reaches_ = reaches;
    QUILLMAR_RETURN_IF_FAILED(item);
    return by_kind(n);
  }

  Result<Takes> complement(const SchemaNode& n) {
    QUILLMAR_TRY(nodes(n.children));
    return by_kind(n);
  }
  Result<Takes> intersection(const SchemaNode& n) { return complement(n); }

  // The largest of what the nodes take.
  Result<Takes> nodes(std::span<const SchemaNode> list) {
    Takes taken = Takes::NoContainer;
    for (const SchemaNode& n : list) {
      Result<Takes> one = node(n);
      QUILLMAR_RETURN_IF_FAILED(one);
      taken = std::max(taken, *one);
    }
    return taken;
  }

  Result<void> pattern(const SeqPattern& p) {
    if (stack_.exhausted()) [[unlikely]] return plan_out_of_stack();
    switch (p.kind) {
      case core::PatternKind::Empty:
        return {};
      case core::PatternKind::Item:
        QUILLMAR_TRY(node(p.item_node()));
        return {};
      case core::PatternKind::Concat:
      case core::PatternKind::Alt:
      case core::PatternKind::Star:
        for (const SeqPattern& part : p.parts) QUILLMAR_TRY(pattern(part));
        return {};
    }
    return {};
  }

  void runs_python() {
    if (json_reaches_) scopes_[scope_].runs_python = true;
  }

  // The slot's entry to fill, or nullptr when the node has none to take
  // (already filled, or outside the numbered tree).
  std::uint32_t* free_entry(const SchemaNode& n) {
    const std::uint32_t slot = n.slot;
    if (slot >= out_.node_of_slot.size()) return nullptr;
    if (out_.node_of_slot[slot] != nullptr) return nullptr;
    out_.node_of_slot[slot] = &n;
    return &out_.entry_of_slot[slot];
  }

  Result<Takes> record(const SchemaNode& n) {
    if (std::uint32_t* entry = n.fields.empty() ? nullptr : free_entry(n)) {
      auto index = RecordIndex::build(n.fields);
      QUILLMAR_RETURN_IF_FAILED(index);
      *entry = static_cast<std::uint32_t>(out_.records.size());
      out_.records.push_back(std::move(*index));
    }
    QUILLMAR_TRY(fields(n.fields));
    for (const core::ExtrasPair& pair : n.extras) {
      QUILLMAR_TRY(node(pair.key));
      QUILLMAR_TRY(node(pair.value));
    }
    return by_kind(n);
  }

  Result<void> fields(const std::vector<core::RecordField>& list) {
    for (const core::RecordField& field : list) QUILLMAR_TRY(node(field.node));
    return {};
  }

  Result<Takes> object(const SchemaNode& n) {
    runs_python();
    if (std::uint32_t* entry = n.fields.empty() ? nullptr : free_entry(n)) {
      std::vector<PyRef> names;
      names.reserve(n.fields.size());
      for (const core::RecordField& field : n.fields) {
        PyObject* name =
            PyUnicode_FromStringAndSize(field.key.data(), static_cast<Py_ssize_t>(field.key.size()));
        if (!name) {
          // The walk makes the name on the spot and meets the same failure there.
          QUILLMAR_TRY(discard_unless_memory_error());
          names.clear();
          break;
        }
        PyUnicode_InternInPlace(&name);
        names.push_back(PyRef::steal(name));
      }
      if (!names.empty()) {
        *entry = static_cast<std::uint32_t>(out_.attribute_names.size());
        out_.attribute_names.push_back(std::move(names));
      }
    }
    QUILLMAR_TRY(fields(n.fields));
    return by_kind(n);
  }

  Result<Takes> union_of(const SchemaNode& n) {
    if (std::uint32_t* entry = free_entry(n)) {
      if (std::optional<LiteralSets> sets = literal_sets(n.members())) {
        *entry = static_cast<std::uint32_t>(out_.literal_unions.size());
        out_.literal_unions.push_back(std::move(*sets));
      }
    }
    return nodes(n.members());
  }

  // Only exact int and str literals enter; the conversions call no Python code.
  std::optional<LiteralSets> literal_sets(const std::vector<SchemaNode>& members) {
    LiteralSets sets;
    for (const SchemaNode& member : members) {
      if (member.kind != NodeKind::Literal) return std::nullopt;
      PyObject* literal = pool_.at(member.value_index());
      if (!literal) return std::nullopt;
      if (PyLong_CheckExact(literal)) {
        long long value = PyLong_AsLongLong(literal);
        if (value == -1 && PyErr_Occurred()) {
          PyErr_Clear();
        } else {
          sets.ints.insert(static_cast<std::int64_t>(value));
        }
      } else if (PyUnicode_CheckExact(literal)) {
        if (std::optional<std::string_view> text = utf8_view(literal)) sets.strs.emplace(*text);
      }
    }
    return sets;
  }

  Result<Takes> refined(const SchemaNode& n) {
    Result<Takes> base_takes = node(n.base());
    QUILLMAR_RETURN_IF_FAILED(base_takes);
    if (!stream_walk_decides(n, *base_takes)) leaves_to_tree_walk_ = true;
    for (const Constraint& constraint : n.constraints) {
      if (constraint_runs_python(constraint, pool_)) runs_python();
      if (constraint.kind == ConstraintKind::Regex) matcher(constraint);
    }
    return base_takes;
  }

  void matcher(const Constraint& regex) {
    if (out_.regex_cache.find(regex.pattern_text) == out_.regex_cache.end()) {
      // A pattern that does not compile is left out; each check that meets it fails it again.
      if (Result<CompiledPattern> compiled = compile_pattern(regex.pattern_text)) {
        out_.regex_cache.emplace(regex.pattern_text, std::move(*compiled));
      }
    }
    if (const re2::RE2* compiled = out_.pattern(regex.pattern_text)) {
      out_.matchers.emplace_back(&regex, PatternMatcher{compiled, PatternDfa::build(regex.pattern_text)});
    }
  }


 private:
  const ConstantPool& pool_;
  CheckPlan& out_;
  core::StackGuard stack_{};  // the thread's, as the pass starts
  std::vector<Scope> scopes_;
  std::size_t scope_ = 0;
  bool json_reaches_ = true;
  bool leaves_to_tree_walk_ = false;
};

}  // namespace

Result<RecordIndex> RecordIndex::build(std::span<const core::RecordField> fields) {
  RecordIndex index;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    const core::RecordField& field = fields[i];
    auto [at, fresh] = index.by_text_.try_emplace(field.key, static_cast<std::uint32_t>(index.keys_.size()));
    if (fresh) index.keys_.push_back(RecordKey{field.key, {}, false});
    RecordKey& key = index.keys_[at->second];
    key.fields.push_back(static_cast<std::uint32_t>(i));
    if (field.required && !key.required) {
      key.required = true;
      ++index.required_count_;
      if (at->second < 64) index.required_mask_ |= std::uint64_t{1} << at->second;
    }
  }
  // At most half full, so a probe ends after a few slots.
  index.by_hash_.resize(std::bit_ceil(index.keys_.size() * 2 + 1));
  const std::size_t mask = index.by_hash_.size() - 1;
  index.key_objects_.assign(index.keys_.size(), nullptr);
  for (std::size_t k = 0; k < index.keys_.size(); ++k) {
    auto str = interned_text(index.keys_[k].text);
    QUILLMAR_RETURN_IF_FAILED(str);
    if (!*str) continue;
    const Py_hash_t hash = PyUnicode_Type.tp_hash(str->get());
    for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
      if (index.by_hash_[at].key_plus_one == 0) {
        index.by_hash_[at] = Slot{hash, str->get(), static_cast<std::uint32_t>(k + 1)};
        break;
      }
    }
    index.key_objects_[k] = str->get();
    index.keys_[k].plain_in_json = plain_in_json(index.keys_[k].text);
    index.objects_.push_back(std::move(*str));
  }
  index.key_plans_.reserve(index.keys_.size());
  for (std::size_t k = 0; k < index.keys_.size(); ++k) {
    const RecordKey& key = index.keys_[k];
    std::optional<PlainType> type;
    if (key.fields.size() == 1) type = plain_type(fields[key.fields.front()].node.kind);
    index.key_plans_.push_back(KeyPlan{key.text.data(), static_cast<std::uint32_t>(key.text.size()),
                                       type ? static_cast<std::uint8_t>(*type) : KeyPlan::kNotPlain,
                                       key.plain_in_json ? index.key_objects_[k] : nullptr});
  }
  return index;
}

std::optional<std::size_t> RecordIndex::find(PyObject* str_key) const {
  if (keys_.empty()) return std::nullopt;
  const Py_hash_t hash = str_text_hash(str_key);
  const std::size_t mask = by_hash_.size() - 1;
  for (std::size_t at = static_cast<std::size_t>(hash) & mask;; at = (at + 1) & mask) {
    const Slot& slot = by_hash_[at];
    if (slot.key_plus_one == 0) return std::nullopt;
    if (slot.object == str_key) return slot.key_plus_one - 1;
    if (slot.hash != hash) continue;
    std::optional<std::string_view> text = utf8_view(str_key);
    if (!text) return std::nullopt;
    if (*text == keys_[slot.key_plus_one - 1].text) return slot.key_plus_one - 1;
  }
}

std::optional<std::size_t> RecordIndex::find(std::string_view text) const {
  auto at = by_text_.find(text);
  if (at == by_text_.end()) return std::nullopt;
  return at->second;
}

const LiteralSets* CheckPlan::literal_sets(const SchemaNode& union_node) const {
  const std::uint32_t at = entry(union_node);
  return at == NO_ENTRY ? nullptr : &literal_unions[at];
}

const re2::RE2* CheckPlan::pattern(std::string_view pattern_text) const {
  auto at = regex_cache.find(pattern_text);
  return at == regex_cache.end() ? nullptr : at->second.get();
}

const PatternMatcher* CheckPlan::matcher(const core::Constraint& regex) const {
  auto at = std::lower_bound(matchers.begin(), matchers.end(), &regex,
                             [](const auto& entry, const core::Constraint* key) { return entry.first < key; });
  return at != matchers.end() && at->first == &regex ? &at->second : nullptr;
}

bool CheckPlan::text_matches(const core::Constraint& regex, std::string_view text) const {
  if (const PatternMatcher* found = matcher(regex)) {
    return found->dfa ? found->dfa->matches(text) : pattern_matches(*found->regex, text);
  }
  const re2::RE2* compiled_pattern = pattern(regex.pattern_text);
  CompiledPattern on_the_spot;
  if (!compiled_pattern) {
    Result<CompiledPattern> compiled = compile_pattern(regex.pattern_text);
    if (!compiled) return false;
    on_the_spot = std::move(*compiled);
    compiled_pattern = on_the_spot.get();
  }
  return pattern_matches(*compiled_pattern, text);
}

std::span<const PyRef> CheckPlan::attribute_names_of(const SchemaNode& object) const {
  const std::uint32_t at = entry(object);
  if (at == NO_ENTRY) return {};
  return attribute_names[at];
}

[[gnu::cold]] std::unexpected<Error> plan_out_of_stack() {
  return fail(PyExc_RecursionError, "maximum recursion depth exceeded while preparing a schema's checks");
}

void CheckPlanCellDeleter::operator()(CheckPlanCell* cell) const { delete cell; }

CheckPlanCellPtr make_check_plan_cell() { return CheckPlanCellPtr(new CheckPlanCell()); }

Result<const CheckPlan*> ensure_check_plan(const CompiledSchema& schema) {
  return schema.plan->get_or_init([&schema]() -> Result<CheckPlan> {
    CheckPlan plan;
    plan.node_of_slot.assign(schema.slot_count, nullptr);
    plan.entry_of_slot.assign(schema.slot_count, CheckPlan::NO_ENTRY);
    PlanCompiler compiler(schema, plan);
    QUILLMAR_TRY(compiler.scope(schema.root, 0));
    for (std::size_t d = 0; d < schema.definitions.size(); ++d) QUILLMAR_TRY(compiler.scope(schema.definitions[d], d + 1));
    std::sort(plan.matchers.begin(), plan.matchers.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    plan.stream_decides = !compiler.leaves_to_tree_walk() && compiler.tree_walk_runs_no_python();
    return plan;
  });
}

}  // namespace quillmar::ext
