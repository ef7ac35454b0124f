"""One differential case from a string of bytes: a schema drawn from a grammar, then a document or a value,
and the answers every entry point must agree on. Shared by fuzz/differential_fuzzer.py (coverage-guided, on
the instrumented build) and tests/test_fuzz_corpus.py (the saved corpus, on the ordinary build).

An input is laid out as [n][n bytes that pick the schema][mode][the rest]: mode picks whether the rest is a
document as it stands (bytes or str) or the bytes that pick a value (see draw_case)."""

import collections.abc
import json
import math
import numbers
import re
from typing import Annotated, Any, Literal

import annotated_types as at

import quillmar._quillmar as qm
from json_fuzz_cases import OWN_LIMITS, UNDECODABLE, beyond_stdlib, oracle as stdlib_read, same



class Draw:
    """Choices read from bytes; past their end every choice is the first."""

    def __init__(self, data):
        self.data = data
        self.at = 0

    def pick(self, n):
        if self.at >= len(self.data):
            return 0
        self.at += 1
        return self.data[self.at - 1] % n

    def chance(self, one_in):
        return self.pick(one_in) == 0

    def choice(self, options):
        return options[self.pick(len(options))]

    def rest(self):
        return self.data[self.at:]


# Schemas: a small tree of tuples, spelled as the module's schema forms by build().

SCALARS = ["int", "float", "str", "bool", "none", "any"]
KEYS = ["a", "b", "c", "é"]
LITERALS = [0, 1, -1, 2**64, "a", "", "é", True, False, None]
# Deterministic predicates that never raise, on any value.
PREDICATES = [
    ("even_repr", lambda v: len(repr(v)) % 2 == 0),
    ("truthy", bool),
    ("not_a_list", lambda v: not isinstance(v, list)),
]
PATTERNS = ["a*", "[a-c]+é?", "", "(?i)A.", "\\d{1,3}"]


class Marker:
    """A plain class no document's value is an instance of."""


# ("instance", i): drawn by no grammar rule here, put in place of leaves by the tests that want classes. All
# but the last are checked through their metaclass, so no reading of the text decides them.
INSTANCES = [numbers.Number, numbers.Integral, collections.abc.Sequence, collections.abc.Mapping, Marker]


def draw_schema(draw, depth=0, in_recursion=False):
    roll = draw.pick(18)
    if depth >= 4 or roll < 4:
        if in_recursion and draw.chance(3):
            return ("ref",)
        return (draw.choice(SCALARS),)
    if roll == 4:
        return ("list", draw_schema(draw, depth + 1, in_recursion))
    if roll == 5:
        return ("dict", draw_schema(draw, depth + 1, in_recursion))
    if roll == 6:
        return ("tuple", tuple(draw_schema(draw, depth + 1, in_recursion) for _ in range(1 + draw.pick(3))))
    if roll in (7, 8):
        kind = "union" if roll == 7 else "intersection"
        return (kind, tuple(draw_schema(draw, depth + 1, in_recursion) for _ in range(2 + draw.pick(2))))
    if roll == 9:
        return ("complement", draw_schema(draw, depth + 1, in_recursion))
    if roll == 10 and not in_recursion:
        return ("recursive", draw_schema(draw, depth + 1, True))
    if roll == 11:
        fields = []
        for key in KEYS:
            if draw.chance(2):
                fields.append((key, draw.chance(3), draw_schema(draw, depth + 1, in_recursion)))
        return ("record", tuple(fields), draw.chance(2))
    if roll == 12:
        return ("literal", tuple(sorted({draw.pick(len(LITERALS)) for _ in range(1 + draw.pick(3))})))
    if roll == 13:
        base = draw.choice(["int", "float", "str", "list"])
        return ("bounded", base, draw_bounds(draw, base))
    if roll == 14:
        return ("pattern", draw.pick(len(PATTERNS)))
    if roll == 15:
        return ("predicate", draw_schema(draw, depth + 1, in_recursion), draw.pick(len(PREDICATES)))
    return ("set" if roll == 16 else "tuple_of", draw_schema(draw, depth + 1, in_recursion))


def draw_bounds(draw, base):
    bounds = []
    for _ in range(1 + draw.pick(2)):
        if base in ("int", "float"):
            kind = draw.choice(["ge", "gt", "le", "lt", "multiple_of"])
            number = draw.choice([0, 1, 2, 3, -5, 10**20] if kind != "multiple_of" else [1, 2, 3, 7])
            if base == "float" and draw.chance(2):
                number = number + 0.5
            bounds.append((kind, number))
        else:
            bounds.append((draw.choice(["min_len", "max_len"]), draw.pick(4)))
    return tuple(bounds)


BOUND_ITEMS = {"ge": at.Ge, "gt": at.Gt, "le": at.Le, "lt": at.Lt, "multiple_of": at.MultipleOf,
               "min_len": at.MinLen, "max_len": at.MaxLen}
TYPES = {"int": int, "float": float, "str": str, "bool": bool, "none": None, "any": Any, "list": list}


def build(node, ref=None):
    kind = node[0]
    if kind == "ref":
        return ref
    if kind == "instance":
        return INSTANCES[node[1]]
    if len(node) == 1 and kind in TYPES:  # ("list", item) is a list of items, not the bare type
        return TYPES[kind]
    if kind == "list":
        return list[build(node[1], ref)]
    if kind == "dict":
        return dict[str, build(node[1], ref)]
    if kind == "tuple":
        return tuple[tuple(build(item, ref) for item in node[1])]
    if kind == "tuple_of":
        return tuple[build(node[1], ref), ...]
    if kind == "set":
        return set[build(node[1], ref)]
    if kind == "union":
        return qm.union(*(build(item, ref) for item in node[1]))
    if kind == "intersection":
        return qm.intersection(*(build(item, ref) for item in node[1]))
    if kind == "complement":
        return qm.complement(build(node[1], ref))
    if kind == "recursive":
        return qm.recursive(lambda r: build(node[1], r))
    if kind == "record":
        record = qm.Validator({key + ("?" if optional else ""): build(item, ref) for key, optional, item in node[1]})
        return record.open() if node[2] else record
    if kind == "literal":
        return Literal[tuple(LITERALS[i] for i in node[1])]
    if kind == "bounded":
        return Annotated[(TYPES[node[1]], *(BOUND_ITEMS[name](number) for name, number in node[2]))]
    if kind == "pattern":
        return Annotated[str, re.compile(PATTERNS[node[1]])]
    if kind == "predicate":
        return Annotated[build(node[1], ref), at.Predicate(PREDICATES[node[2]][1])]
    raise AssertionError(node)


# Values: JSON's own kinds mostly, with a few the JSON reader never makes.

STRINGS = ["", "a", "ab", "abc", "é", "aé", "12", "A1", "\x00", "\ud800", "aaaa"]
NUMBERS = [0, 1, -1, 2, 3, 7, 10**20, 2**63, -(2**63) - 1, 0.5, -0.0, 1.5, 1e308, math.inf, math.nan, True, False]


def draw_value(draw, depth=0):
    roll = draw.pick(11)
    if depth >= 5 or roll < 3:
        return draw.choice(NUMBERS)
    if roll < 5:
        return draw.choice(STRINGS)
    if roll == 5:
        return None
    if roll == 6:
        return [draw_value(draw, depth + 1) for _ in range(draw.pick(4))]
    if roll == 7:
        return tuple(draw_value(draw, depth + 1) for _ in range(draw.pick(3)))
    if roll == 8:
        return {draw.choice(NUMBERS + STRINGS) for _ in range(draw.pick(4))}
    return {draw.choice(KEYS + ["d", 1]): draw_value(draw, depth + 1) for _ in range(draw.pick(4))}


# Values shaped by the schema, so that members are common and the walks go deep before they answer; now
# and then a random value in place of one part.
MEMBER_SCALARS = {
    "int": [0, 1, -1, 2, 3, 7, 10**20, 2**63],
    "float": [0.5, 1.5, -0.0, 2.0, 3.5, 1e308],
    "str": ["", "a", "ab", "abc", "é", "aé", "12", "A1"],
    "bool": [True, False],
    "none": [None],
}
PATTERN_TEXTS = ["", "a", "aa", "abc", "abé", "A1", "aB", "12", "1234"]


def draw_member(node, draw, depth=0, body=None):
    kind = node[0]
    if depth > 6 or draw.chance(10):
        return draw_value(draw, depth)
    if kind in MEMBER_SCALARS:
        return draw.choice(MEMBER_SCALARS[kind])
    if kind in ("any", "complement"):
        return draw_value(draw, depth)
    if kind == "ref":
        return draw_member(body, draw, depth + 1, body)
    if kind == "recursive":
        return draw_member(node[1], draw, depth + 1, node[1])
    if kind == "list":
        return [draw_member(node[1], draw, depth + 1, body) for _ in range(draw.pick(4))]
    if kind == "dict":
        return {draw.choice(KEYS): draw_member(node[1], draw, depth + 1, body) for _ in range(draw.pick(4))}
    if kind == "tuple":
        return tuple(draw_member(item, draw, depth + 1, body) for item in node[1])
    if kind == "tuple_of":
        return tuple(draw_member(node[1], draw, depth + 1, body) for _ in range(draw.pick(4)))
    if kind == "set":
        items = [draw_member(node[1], draw, depth + 1, body) for _ in range(draw.pick(4))]
        try:
            return set(items)
        except TypeError:  # an unhashable member: a set of none of them
            return set()
    if kind == "union":
        return draw_member(draw.choice(node[1]), draw, depth + 1, body)
    if kind == "intersection":
        return draw_member(node[1][0], draw, depth + 1, body)
    if kind == "record":
        value = {key: draw_member(item, draw, depth + 1, body)
                 for key, optional, item in node[1] if not optional or draw.chance(2)}
        if draw.chance(4):
            value["d"] = draw_value(draw, depth + 1)
        return value
    if kind == "literal":
        return LITERALS[draw.choice(node[1])]
    if kind == "bounded":
        if node[1] == "list":
            return [draw_value(draw, depth + 1) for _ in range(draw.pick(5))]
        if node[1] == "str":
            return draw.choice(STRINGS)
        number = draw.choice(node[2])[1] + draw.choice([0, 1, -1, 3, 0.5])
        return float(number) if node[1] == "float" else int(number)
    if kind == "pattern":
        return draw.choice(PATTERN_TEXTS)
    if kind == "predicate":
        return draw_member(node[1], draw, depth + 1, body)
    if kind == "instance":
        cls = INSTANCES[node[1]]
        if cls is collections.abc.Sequence:
            return [draw_value(draw, depth + 1) for _ in range(draw.pick(3))]
        if cls is collections.abc.Mapping:
            return {draw.choice(KEYS): draw_value(draw, depth + 1) for _ in range(draw.pick(3))}
        return Marker() if cls is Marker else draw.choice(MEMBER_SCALARS["int"] + MEMBER_SCALARS["float"])
    raise AssertionError(node)


def draw_case(data):
    """(schema tree, compiled validator or None when the module refuses the schema, document or None, value).

    The byte after the schema's picks the case: 0 and 1 the rest as a document (bytes, or str with any
    undecodable byte as a lone surrogate); 2 and 3 a value from the rest, shaped by nothing; 4 to 7 one
    shaped by the schema. An even pick also checks the value's JSON text, where it has one."""
    size = data[0] if data else 0
    draw = Draw(data[1:1 + size])
    tree = draw_schema(draw)
    try:
        validator = qm.Validator(build(tree))
    except (TypeError, ValueError, RecursionError):
        validator = None
    rest = data[1 + size:]
    mode, body = (rest[0] % 8, rest[1:]) if rest else (0, b"")
    if mode == 0:
        return tree, validator, body, None
    if mode == 1:
        return tree, validator, body.decode("utf-8", "surrogateescape"), None
    value = draw_value(Draw(body)) if mode < 4 else draw_member(tree, Draw(body))
    if mode % 2 == 0:
        try:
            return tree, validator, json.dumps(value, ensure_ascii=body[:1] == b"\x00"), value
        except (ValueError, TypeError):
            pass
    return tree, validator, None, value


# The checks.

def outcome(call, *args, **kwargs):
    """(result, the ValidationError's items or None)."""
    try:
        return call(*args, **kwargs), None
    except qm.ValidationError as error:
        assert error.errors, "a ValidationError with no items"
        return None, error.errors


def check_value(validator, value):
    member = validator.is_valid(value)
    _, full = outcome(validator.validate, value)
    _, first = outcome(validator.validate, value, fail_fast=True)
    assert (full is None) == member, f"validate {'raises' if full else 'passes'} but is_valid is {member}"
    assert (first is None) == member, f"validate(fail_fast) {'raises' if first else 'passes'}, is_valid {member}"
    if not member:
        # A failing union reports every item of the member it picks, under fail_fast too; the rest stop
        # at their first failure. So fail_fast's report opens as the full one does and adds nothing to it.
        assert first[0] == full[0], f"fail_fast starts {first[0]}, the full report {full[0]}"
        assert all(item in full for item in first), f"fail_fast gives {first}, not all in {full}"
    return member, full, first


def own_limit_or_undecodable(message):
    return message == UNDECODABLE or message.startswith(OWN_LIMITS)


def check_document(validator, document):
    parsed, refusal = outcome(qm.anything.load, document)
    read, expected = stdlib_read(document)
    if refusal is not None:
        assert refusal[0]["code"] == "json_invalid", refusal
        message = refusal[0]["value"]
        assert not read or own_limit_or_undecodable(message), f"refused ({message}), the standard library reads it"
        assert validator.is_valid_json(document) is False, "is_valid_json accepts a refused document"
        for ff in (False, True):
            for call in (validator.validate_json, validator.load):
                _, items = outcome(call, document, fail_fast=ff)
                assert items == refusal, f"{call.__name__} on a refused document: {items}"
        return
    assert read or beyond_stdlib(document), "read, but the standard library refuses"
    if read:
        assert same(parsed, expected), f"load gives {parsed!r}, json.loads {expected!r}"
    member, full, first = check_value(validator, parsed)
    assert validator.is_valid_json(document) is member, f"is_valid_json is not is_valid ({member})"
    for ff, report in ((False, full), (True, first)):
        _, items = outcome(validator.validate_json, document, fail_fast=ff)
        assert items == report, f"validate_json(fail_fast={ff}) gives {items}, validate {report}"
        loaded, items = outcome(validator.load, document, fail_fast=ff)
        assert items == report, f"load(fail_fast={ff}) gives {items}, validate {report}"
        if member:
            assert same(loaded, parsed), f"load returns {loaded!r}, the document holds {parsed!r}"


def check(data):
    """Every check one input must pass; an AssertionError says which failed."""
    tree, validator, document, value = draw_case(data)
    if validator is None:
        return
    try:
        if document is not None:
            check_document(validator, document)
        if value is not None:
            check_value(validator, value)
    except AssertionError as failure:
        raise AssertionError(f"schema {tree}, document {document!r}, value {value!r}: {failure}") from None
