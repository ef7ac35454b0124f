"""The four engines that decide membership, held against each other on generated schemas and values: the
boolean walk (is_valid), the reporting walk (validate, in full and fail_fast), the walk over a parsed document
and the walk over the document's text while it is read, checking and loading. _json_engines runs each JSON
engine on its own, where the public entry points pick one."""

import json
import random
from typing import Annotated

import annotated_types as at
import pytest

import quillmar._quillmar as qm
from differential_cases import (INSTANCES, SCALARS, Draw, build, check_value, draw_member, draw_schema,
                                draw_value)
from json_fuzz_cases import same

SEED = 36
SCHEMAS = 3000
VALUES = 32
REFUSED = object()


def with_instances(tree, draw):
    """The tree with some of its scalar leaves turned into classes."""
    if not isinstance(tree, tuple):
        return tree
    if len(tree) == 1 and tree[0] in SCALARS and draw.chance(4):
        return ("instance", draw.pick(len(INSTANCES)))
    return tuple(with_instances(part, draw) for part in tree)


def draw_tree(draw):
    tree = draw_schema(draw)
    roll = draw.pick(4)
    if roll == 0:
        # The grammar puts a definition at the root now and then only; here one in four has one.
        return ("recursive", draw_schema(draw, 1, in_recursion=True))
    if roll == 1:
        return with_instances(tree, draw)
    return tree


def key_text(key, draw):
    return '"' + "".join(f"\\u{ord(c):04x}" for c in key) + '"' if draw.chance(2) else json.dumps(key)


def spelled(value, draw):
    """JSON text of the value as json.dumps would not write it: keys escaped in full, and now and then a key
    written twice, first with a value the later one overrides. TypeError or ValueError where it has none."""
    if isinstance(value, dict):
        if not all(isinstance(key, str) for key in value):
            raise TypeError("a key json.dumps would convert")
        members = []
        for key, item in value.items():
            if draw.chance(5):
                members.append(f"{key_text(key, draw)}: {spelled(draw_value(draw, 4), draw)}")
            members.append(f"{key_text(key, draw)}:{spelled(item, draw)}")
        return "{" + draw.choice([",", ", ", " ,\n"]).join(members) + "}"
    if isinstance(value, (list, tuple)):
        return "[" + draw.choice([",", ", ", " ,\n"]).join(spelled(item, draw) for item in value) + "]"
    return json.dumps(value, allow_nan=False)


def document_of(value, draw):
    """The value's JSON text, as str or as bytes (a lone surrogate kept as its UTF-8 would-be bytes), or None."""
    try:
        text = spelled(value, draw) if draw.chance(3) else json.dumps(value, ensure_ascii=draw.chance(2),
                                                                         allow_nan=False)
    except (TypeError, ValueError):
        return None
    return text.encode("utf-8", "surrogatepass") if draw.chance(3) else text


def check_document(validator, data, decides, seen):
    """Every JSON engine against is_valid on the document's value; the reader's refusals (a lone surrogate,
    written or escaped) are no member to any of them."""
    try:
        read = qm.anything.load(data)
    except qm.ValidationError:
        read = REFUSED
        member = False
    else:
        expected = json.loads(data)
        assert same(read, expected), f"the reader gives {read!r}, json.loads {expected!r}"
        member, _, _ = check_value(validator, expected)
    assert validator.is_valid_json(data) is member, f"is_valid_json is not is_valid ({member})"
    streamed, loaded_member, tree, loaded = qm._json_engines(validator, data)
    if read is REFUSED:
        assert tree is None and streamed in (None, False) and loaded_member in (None, False), "a refused document"
        return
    assert tree is member, f"the tree walk answers {tree}, is_valid {member}"
    assert streamed in (None, member), f"the stream check answers {streamed}, is_valid {member}"
    assert loaded_member in (None, member), f"the stream load answers {loaded_member}, is_valid {member}"
    if decides:
        seen["stream decided" if streamed is not None else "stream undecided"] += 1
    if loaded_member:
        assert same(loaded, expected), f"the stream load makes {loaded!r}, json.loads {expected!r}"
    seen["member documents" if member else "other documents"] += 1


def test_the_engines_agree_on_generated_schemas_and_values():
    # 3,000 schemas, 32 values each: about 90,000 values, and 74,000 documents of them, each checked by is_valid,
    # validate twice, is_valid_json and the three JSON engines alone: about two seconds.
    rng = random.Random(SEED)
    seen = dict.fromkeys(["schemas", "refused schemas", "read decides", "read leaves", "recursive", "values",
                          "members", "member documents", "other documents", "stream decided",
                          "stream undecided"], 0)
    for index in range(SCHEMAS):
        draw = Draw(rng.randbytes(400))
        tree = draw_tree(draw)
        try:
            validator = qm.Validator(build(tree))
        except (TypeError, ValueError, RecursionError):
            seen["refused schemas"] += 1
            continue
        seen["schemas"] += 1
        seen["recursive"] += "'recursive'" in repr(tree)
        # A scalar document is decided by the stream wherever the reading pass decides the schema.
        decides = qm._json_engines(validator, "null")[0] is not None
        seen["read decides" if decides else "read leaves"] += 1
        for _ in range(VALUES):
            value = draw_member(tree, draw) if draw.pick(4) else draw_value(draw)
            data = document_of(value, draw)
            try:
                seen["members"] += check_value(validator, value)[0]
                seen["values"] += 1
                if data is not None:
                    check_document(validator, data, decides, seen)
            except AssertionError as failure:
                raise AssertionError(f"schema #{index} {tree} ({validator!r}), value {value!r}, "
                                     f"document {data!r}: {failure}") from None
    # Every path is taken often enough for the run to mean something.
    assert seen["read decides"] > 500 and seen["read leaves"] > 500 and seen["recursive"] > 500, seen
    assert seen["member documents"] > 10000 and seen["other documents"] > 10000, seen
    assert seen["stream decided"] > 20000, seen


def test_each_json_engine_alone():
    decided = qm.Validator(list[int])
    assert qm._json_engines(decided, "[1, 2]") == (True, True, True, [1, 2])
    assert qm._json_engines(decided, b'[1, "a"]') == (False, False, False, None)
    # A document the reader refuses: the stream refuses it, the tree is never built.
    assert qm._json_engines(decided, "[1") == (False, False, None, None)
    assert qm._json_engines(decided, "null") == (False, False, False, None)
    # A member that is null itself: the loaded object is told from "no object" by the load's answer.
    assert qm._json_engines(qm.Validator(None), "null") == (True, True, True, None)
    # A predicate leaves the document to the tree walk.
    left = qm.Validator(Annotated[list[int], at.Predicate(bool)])
    assert qm._json_engines(left, "[1]") == (None, None, True, None)
    assert qm._json_engines(left, "[]") == (None, None, False, None)
    assert qm._json_engines(left, 1) == (None, None, None, None)


def test_a_fatal_exception_of_the_tree_walk_propagates():
    def interrupt(value):
        raise KeyboardInterrupt

    with pytest.raises(KeyboardInterrupt):
        qm._json_engines(qm.Validator(Annotated[int, at.Predicate(interrupt)]), "1")


@pytest.mark.parametrize(("args", "error"), [((1, "1"), "needs a Validator"), ((qm.anything,), "takes 2 arguments")])
def test_bad_arguments(args, error):
    with pytest.raises(TypeError, match=error):
        qm._json_engines(*args)
