// is_empty, is_subtype_of, is_equivalent, open, close and simplify: thin
// frames around the schema core's decisions and transforms.
#include "py/guarded.hpp"
#include "validator/algebra.hpp"

#include <new>
#include <vector>

#include "build/compile.hpp"
#include "decide/pool_oracle.hpp"
#include "py/args.hpp"
#include "quillmar/core/decision/emptiness.hpp"
#include "quillmar/core/decision/inclusion.hpp"
#include "quillmar/core/simplify.hpp"
#include "validator/slots.hpp"
#include "validator/validator_type.hpp"

namespace quillmar::ext {
namespace {

// The one parameter name that both is_subtype_of and is_equivalent accept; parse_fastcall fills
// parsed[0] from it, so `other` is the only argument either method takes.
constexpr const char* other_param[] = {"other"};
const Signature is_subtype_of_signature{"Validator", "is_subtype_of", other_param, {}, 1};
const Signature is_equivalent_signature{"Validator", "is_equivalent", other_param, {}, 1};

// The receiver's pool and definitions with `other` compiled after them; the
// receiver's root stays valid in them, since they only grew at the end. No
// limit is applied to `other`.
struct Operands {
  CompiledSchema scope;  // pool and definitions only; its root is unused
  SchemaNode other_root;
};

// Parses the single argument and compiles it into copies of the receiver's pool and definitions.
// The receiver's schema is never written. A parse or compile failure returns that error before any
// operand exists.
Result<Operands> compile_operand(const CompiledSchema& receiver, const Signature& signature, PyObject* const* args,
                                 Py_ssize_t nargs, PyObject* kwnames) {
  PyObject* parsed[1];
  QUILLMAR_TRY(parse_fastcall(signature, args, nargs, kwnames, parsed));
  // Starting from a copy of the receiver's pool keeps every pool index in receiver.root naming the
  // same constant in the new pool; constants for `other` are appended after them.
  ConstantPoolBuilder builder(receiver.pool.copy());
  // Copied for the same reason: compile_annotation may append definitions for `other`, while the
  // receiver's Refs keep indexing the unchanged front of the vector.
  std::vector<SchemaNode> definitions = receiver.definitions;
  auto root = compile_annotation(parsed[0], builder, definitions);
  QUILLMAR_RETURN_IF_FAILED(root);
  Operands operands;
  // The builder is consumed as an rvalue here and is not touched after.
  operands.scope.pool = std::move(builder).take_pool();
  operands.scope.definitions = std::move(definitions);
  operands.other_root = std::move(*root);
  return operands;
}

// A new reference to the singleton, as a method result must be; the caller owns it.
PyObject* as_bool(bool answer) { return Py_NewRef(answer ? Py_True : Py_False); }

// Selects both the Signature used to parse the argument and which core query decides the answer.
enum class Relation : bool { Subtype, Equivalent };

// Whether the receiver stands in relation to `other`, compiled into its scope.
PyObject* relate_to_operand(Relation relation, PyObject* self, PyObject* const* args, Py_ssize_t nargsf,
                            PyObject* kwnames) {
  return guarded([&]() -> PyObject* {
    const CompiledSchema& receiver = schema_of(self);
    const Signature& signature = relation == Relation::Subtype ? is_subtype_of_signature : is_equivalent_signature;
    // PyVectorcall_NARGS masks the offset flag out of nargsf, leaving the true positional count
    // for parsing.
    auto operands = compile_operand(receiver, signature, args, PyVectorcall_NARGS(nargsf), kwnames);
    if (!operands) {
      // Sets the carried error as the pending Python exception; the nullptr return is what reports
      // it.
      std::move(operands.error()).raise();
      return nullptr;
    }
    // The oracle is built over the combined scope, not the receiver's schema, since constants
    // compiled from `other` exist only in scope.pool.
    PoolOracle oracle(operands->scope);
    const SchemaNode& other = operands->other_root;
    const auto& definitions = operands->scope.definitions;
    if (relation == Relation::Subtype) {
      // receiver.root is used with the scope's definitions rather than the receiver's own: each
      // Ref in it still names the same body, because the copy only grew at the end.
      return as_bool(core::query_is_subtype(receiver.root, other, oracle, definitions));
    }
    return as_bool(core::query_is_equivalent(receiver.root, other, oracle, definitions));
  });
}

}  // namespace

PyObject* algebra_is_empty(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const CompiledSchema& schema = schema_of(self);
    // No operand is compiled, so the receiver's own pool and definitions are the whole scope the
    // query needs.
    PoolOracle oracle(schema);
    return as_bool(core::query_is_empty(schema.root, oracle, schema.definitions));
  });
}

PyObject* algebra_is_subtype_of(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return relate_to_operand(Relation::Subtype, self, args, nargsf, kwnames);
}

PyObject* algebra_is_equivalent(PyObject* self, PyObject* const* args, Py_ssize_t nargsf, PyObject* kwnames) {
  return relate_to_operand(Relation::Equivalent, self, args, nargsf, kwnames);
}

PyObject* algebra_open(PyObject* self, PyObject*) {
  // with_records_open builds a new schema from the receiver's, and the result is wrapped as a
  // fresh validator; open and close differ only in the flag passed.
  return guarded([&] { return to_python(wrap_validator(with_records_open(schema_of(self), true))); });
}

PyObject* algebra_close(PyObject* self, PyObject*) {
  return guarded([&] { return to_python(wrap_validator(with_records_open(schema_of(self), false))); });
}

PyObject* algebra_simplify(PyObject* self, PyObject*) {
  return guarded([&]() -> PyObject* {
    const CompiledSchema& schema = schema_of(self);
    // The definitions are carried over as they are: every Ref in the new root
    // still names its body.
    auto simplified = finalize_schema(core::simplify_node(schema.root), schema.pool.copy(), schema.definitions);
    // A failing finalize_schema is raised as the error it carries, and no validator is made; the
    // docstring below describes the size-bound case this covers.
    if (!simplified) {
      std::move(simplified.error()).raise();
      return nullptr;
    }
    return to_python(wrap_validator(std::move(*simplified)));
  });
}

// Each docstring begins with a "name($self, ...)\n--\n\n" header, the form CPython reads to give
// the method its text signature for inspect; the text after the blank line is the help body.
const char algebra_is_empty_doc[] =
    "is_empty($self)\n--\n\n"
    "Whether the schema is unsatisfiable \u2014 provably empty, so `is_valid`\n"
    "returns `False` for every value.\n\n"
    "Decided soundly: `True` only when no value can belong to the schema \u2014 an\n"
    "unsatisfiable intersection, a fixed sequence with an impossible position,\n"
    "a record with an impossible required field, a refinement whose bounds\n"
    "cannot hold together (a lower bound above an upper bound, or a minimum\n"
    "length above a maximum), or a recursive schema with no base case (a\n"
    "mandatory self-reference that can never bottom out). It never reports a\n"
    "satisfiable schema as empty; for forms it cannot decide it returns `False`.\n"
    "The decision is also bounded by a fixed work budget, so on a deeply nested\n"
    "adversarial schema a `False` can mean \"not proven empty within the bound\"\n"
    "rather than \"non-empty\"; a real schema decides far inside the bound.\n\n"
    "Returns:\n"
    "    `True` if the schema denotes the empty set, else `False`.";

// Describes the Relation::Subtype path of relate_to_operand, where `other` is compiled into the
// receiver's scope before the query runs.
const char algebra_is_subtype_of_doc[] =
    "is_subtype_of($self, other)\n--\n\n"
    "Whether every value of this schema is also a value of `other` \u2014 set\n"
    "inclusion, the subtyping relation.\n\n"
    "`other` is any schema spec or compiled validator. The decision is sound:\n"
    "`True` only when the inclusion provably holds (`bool` is a subtype of\n"
    "`int`, `list[bool]` of `list[int]`, a recursive schema of a wider one, a\n"
    "class of a base class). For the forms it cannot decide \u2014 an alternation of\n"
    "sequence shapes, or a leaf relation the oracle declines \u2014 it returns\n"
    "`False` rather than a relation it cannot justify. The decision is bounded by\n"
    "a fixed work budget, so on a deeply nested adversarial schema a `False` can\n"
    "mean \"not proven a subtype within the bound\"; a real schema decides far\n"
    "inside the bound.\n\n"
    "Args:\n"
    "    other: The candidate supertype, as a schema spec or validator.\n\n"
    "Returns:\n"
    "    `True` if this schema is a subtype of `other`, else `False`.";

// Describes the Relation::Equivalent path, which shares the operand compilation with is_subtype_of
// and differs only in the core query called.
const char algebra_is_equivalent_doc[] =
    "is_equivalent($self, other)\n--\n\n"
    "Whether this schema and `other` denote the same set \u2014 mutual inclusion.\n\n"
    "`other` is any schema spec or compiled validator. Sound, like\n"
    "`is_subtype_of`: `True` only when the two are provably equivalent,\n"
    "whatever their syntax (`bool | int` is equivalent to `int`). Bounded by the\n"
    "same work budget as `is_subtype_of`, so on a deeply nested adversarial\n"
    "schema a `False` can mean \"not proven equivalent within the bound\".\n\n"
    "Args:\n"
    "    other: The schema to compare, as a spec or validator.\n\n"
    "Returns:\n"
    "    `True` if the two schemas are equivalent, else `False`.";

// Paired with algebra_open, which passes true to with_records_open and wraps the result as a new
// validator.
const char algebra_open_doc[] =
    "open($self)\n--\n\n"
    "Open every record in the schema: undeclared keys are admitted throughout.\n\n"
    "Returns a new validator; this one is unchanged.\n\n"
    "Returns:\n"
    "    A validator whose every record admits keys beyond those declared.";

// Paired with algebra_close, the same path as open with false passed to with_records_open.
const char algebra_close_doc[] =
    "close($self)\n--\n\n"
    "Close every record in the schema: only declared keys are admitted\n"
    "throughout. The inverse of `open`.\n\n"
    "Returns a new validator; this one is unchanged.\n\n"
    "Returns:\n"
    "    A validator whose every record admits only its declared keys.";

// Paired with algebra_simplify, which reuses the receiver's definitions and a copy of its pool
// around the simplified root.
const char algebra_simplify_doc[] =
    "simplify($self)\n--\n\n"
    "An equivalent validator reduced by the lattice laws.\n\n"
    "The result admits exactly the same values in a simpler form (flattened\n"
    "and deduplicated unions and intersections, identities applied,\n"
    "complements in negation-normal form). Returns a new validator; this one\n"
    "is unchanged.\n\n"
    "Returns:\n"
    "    A validator denoting the same set in negation-normal form.\n\n"
    "Raises:\n"
    "    ValueError: If negation-normal form expands the schema past the size\n"
    "        bound (distributing a complement over a wide union can grow the\n"
    "        node count); a schema built within the bounds can still exceed\n"
    "        it this way, and then `ValueError` is raised.";

}  // namespace quillmar::ext
