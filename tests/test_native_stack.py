"""Schemas at the depth limits compile, render, simplify, decide, open and close, and the deepest values the
limits admit are checked, reported and loaded by every entry point, on a 128 KiB thread stack (a common default
outside glibc). On smaller stacks every call answers or raises RecursionError, and the thread goes on checking.
Each case runs in a subprocess: a native stack overflow kills the process, and an exception in the worker thread
makes the process exit non-zero."""

import json
import os
import subprocess
import sys
import sysconfig
import textwrap

import pytest

# Prepended to every child: runs a function on a thread with a stack of kib KiB, and raises in the child
# whatever the thread raised, so that a failure in it fails the test.
ON_SMALL_STACK = textwrap.dedent(
    """
    import threading

    def on_small_stack(run, kib):
        threading.stack_size(kib * 1024)
        failures = []
        def target():
            try:
                run()
            except BaseException as e:
                failures.append(e)
        worker = threading.Thread(target=target)
        worker.start()
        worker.join()
        if failures:
            raise failures[0]
    """
)


def run_child(program, *args):
    """The child's stdout, once it exited cleanly."""
    child = subprocess.run([sys.executable, "-c", program, *map(str, args)], capture_output=True, text=True,
                           timeout=300)
    assert child.returncode == 0, (child.returncode, child.stderr[-2000:])
    return child.stdout


# The schema forms, each nested n levels, and the deepest nesting the compile limits admit.
FORMS = ON_SMALL_STACK + textwrap.dedent(
    """
    import dataclasses, sys, typing
    from typing import Annotated, TypedDict
    import quillmar._quillmar as qm

    def tuples(n):
        s = int
        for i in range(n):
            s = tuple[s, int] if i % 2 else tuple[int, s]
        return s

    def literal(n):
        s = int
        for i in range(n):
            s = [s] if i % 2 else {"k": s}
        return s

    def generic(n):
        s = int
        for i in range(n):
            s = list[s] if i % 2 else dict[str, s]
        return s

    def annotated(n):
        s = int
        for i in range(n):
            s = Annotated[list[s], 1] if i % 2 else typing.Union[None, s]
        return s

    def classes(n):
        s = int
        for i in range(n):
            s = TypedDict(f"T{i}", {"k": s}) if i % 2 else dataclasses.make_dataclass(f"D{i}", [("k", s)])
        return s

    def deepest(form):
        # The last nesting that the compile limits admit.
        n = 1
        while True:
            try:
                qm.Validator(form(n + 1))
            except (ValueError, NotImplementedError):
                return n
            n += 1
    """
)

CHILD = FORMS + textwrap.dedent(
    """
    def chained(n):
        # Each definition refers to the one before it.
        s = qm.recursive(lambda r: qm.union(int, list[r]))
        for _ in range(n - 1):
            s = qm.recursive(lambda r, inner=s: qm.union(inner, list[r], {"k": r}))
        return s

    def embedded():
        # Grown one level per compile up to MAX_SCHEMA_DEPTH.
        v = qm.Validator(int)
        for i in range(1000):
            try:
                v = qm.Validator([v] if i % 2 else {"k": v})
            except ValueError:
                return v
        raise AssertionError("no depth limit")

    name, kib = sys.argv[1], int(sys.argv[2])
    if name == "embedded":
        build = embedded
    elif name == "chained":
        n = MAX_DEFINITIONS = 128
        qm.Validator(chained(n))
        try:
            qm.Validator(chained(n + 1))
        except ValueError:
            pass
        else:
            raise AssertionError("no definitions limit")
        build = lambda: qm.Validator(chained(n))
        print(n)
    else:
        form = globals()[name]
        n = deepest(form)
        # The annotation is made here: typing hashes nested aliases by a recursion of its own.
        annotation = form(n)
        build = lambda: qm.Validator(annotation)
        print(n)

    def attempt(call):
        # Below 128 KiB a call may give up with RecursionError, never crash.
        try:
            return call()
        except RecursionError:
            if kib >= 128:
                raise
            return None

    def run():
        v = attempt(build)
        if v is None:
            print("done")
            return
        attempt(lambda: repr(v))
        s = attempt(v.simplify)
        assert v.is_empty() is False
        assert v.is_subtype_of(v) in (True, False)
        if s is not None:
            assert v.is_equivalent(s) in (True, False)
        opened, closed = attempt(v.open), attempt(v.close)
        if opened is not None and closed is not None:
            attempt(lambda: (repr(opened), repr(closed)))
            assert closed.is_subtype_of(opened) in (True, False)
        assert qm.Validator([int]).is_valid([1])
        print("done")

    on_small_stack(run, kib)
    """
)


# AddressSanitizer comes preloaded into the ordinary interpreter; ThreadSanitizer needs an interpreter
# configured with it.
UNDER_SANITIZER = pytest.mark.skipif(
    "asan" in os.environ.get("LD_PRELOAD", "") or "sanitizer" in (sysconfig.get_config_var("CONFIG_ARGS") or ""),
    reason="a sanitizer's instrumentation makes every frame larger",
)


@UNDER_SANITIZER
@pytest.mark.parametrize("kib", [128, 64, 48, 32])
@pytest.mark.parametrize(
    "form, least_depth",
    [
        ("literal", 80),  # {"k": [{"k": ...}]}, a list counting two levels of schema depth
        ("generic", 80),  # dict[str, list[dict[str, ...]]]
        ("annotated", 60),  # Annotated[list[None | ...], 1]
        ("classes", 99),  # typed dicts and dataclasses, each a field of the next
        ("embedded", None),  # validators embedded one level at a time, to MAX_SCHEMA_DEPTH
        ("chained", 128),  # MAX_DEFINITIONS recursive definitions, each inside the next
    ],
)
def test_deepest_schemas_run_on_a_small_thread_stack(form, least_depth, kib):
    stdout = run_child(CHILD, form, kib)
    lines = stdout.split()
    assert lines[-1] == "done"
    if least_depth is not None:
        assert int(lines[0]) >= least_depth


WALK_CHILD = ON_SMALL_STACK + textwrap.dedent(
    """
    import json, sys
    from typing import Annotated, Any
    import annotated_types as at
    import quillmar._quillmar as qm

    # name: (builder, one more recursive level around a value, JSON nesting per level, member leaf, failing leaf)
    def alternating(v, i):
        return [v] if i % 2 else {"k": v}

    SHAPES = {
        "union": (lambda r: qm.union(int, list[r], {"k": r}), alternating, 1, 1, "s"),
        "overlapping": (lambda r: qm.union(int, list[r], list[r], {"k": r}, {"k": r, "j?": int}), alternating, 1, 1, "s"),
        "intersection": (
            lambda r: qm.intersection(qm.union(int, list[r], {"k": r}), qm.union(int, str, list[r], {"k": r})),
            alternating, 1, 1, "s",
        ),
        "complement": (lambda r: qm.union(int, list[qm.complement(qm.complement(r))], {"k": r}), alternating, 1, 1, "s"),
        "extras": (lambda r: qm.union(None, int, {str: qm.union(None, {str: r})}), lambda v, i: {"k": {"k": v}}, 2, 1, "s"),
        "extras, three unions": (
            lambda r: qm.union(None, int, str, {str: qm.union(None, {str: qm.union(None, r)})}),
            lambda v, i: {"k": {"k": v}}, 2, 1, [],
        ),
        "declared and extras": (
            lambda r: qm.union(None, int, {"id?": int, str: qm.union(None, {"id?": int, str: r})}),
            lambda v, i: {"k": {"k": v}}, 2, 1, "s",
        ),
        "intersection of records": (
            lambda r: qm.union(int, None, qm.intersection({str: qm.union(None, {str: r})}, {"x?": int, str: Any})),
            lambda v, i: {"k": {"k": v}}, 2, 1, "s",
        ),
        "list of records": (lambda r: qm.union(int, list[{"x?": int, str: r}]), lambda v, i: [{"k": v}], 2, 1, "s"),
        "refined list": (lambda r: qm.union(int, Annotated[list[r], at.MinLen(1)]), lambda v, i: [v], 1, 1, []),
    }

    name, kib = sys.argv[1], int(sys.argv[2])
    build, wrap, json_levels, good, bad = SHAPES[name]
    v = qm.Validator(qm.recursive(build))

    def nested(levels, leaf):
        value = leaf
        for i in range(levels):
            value = wrap(value, i)
        return value

    # 127 levels around the leaf take the 128 Ref steps the level limit admits; one more is refused.
    DEEPEST = 127
    values = [(nested(DEEPEST, good), True), (nested(DEEPEST, bad), False), (nested(DEEPEST + 1, good), False)]
    # The deepest documents the JSON nesting limit admits, made here: the interpreter's own encoder need not
    # fit the smallest thread.
    JSON_DEEPEST = min(DEEPEST, 200 // json_levels)
    limit_document = "[" * 199 + "1" + "]" * 199
    documents = [
        (json.dumps(nested(JSON_DEEPEST, good)), True),
        (json.dumps(nested(JSON_DEEPEST, bad)), False),
        (limit_document, v.is_valid(json.loads(limit_document))),
    ]

    def member_by(call, *args, **kwargs):
        try:
            call(*args, **kwargs)
        except qm.ValidationError:
            return False
        return True

    def calls(value, document, member):
        yield "is_valid", member, lambda: v.is_valid(value)
        yield "in", member, lambda: value in v
        yield "is_valid_json", document[1], lambda: v.is_valid_json(document[0])
        for fail_fast in (False, True):
            yield "validate", member, lambda: member_by(v.validate, value, fail_fast=fail_fast)
            yield "validate_json", document[1], lambda: member_by(v.validate_json, document[0], fail_fast=fail_fast)
            yield "load", document[1], lambda: member_by(v.load, document[0], fail_fast=fail_fast)
        yield "ensure", member, lambda: member_by(v.ensure, value)

    def reports():
        # The items of every failing value's report, by entry point.
        failing = [(value, document) for (value, member), (document, _) in zip(values, documents) if not member]
        found = []
        for value, document in failing:
            for label, call in [
                ("validate", lambda: v.validate(value)),
                ("validate fail_fast", lambda: v.validate(value, fail_fast=True)),
                ("validate_json", lambda: v.validate_json(document)),
                ("load", lambda: v.load(document)),
            ]:
                try:
                    call()
                except qm.ValidationError as error:
                    found.append((label, error.errors))
                except RecursionError:
                    found.append((label, "RecursionError"))
        return found

    outcomes = []
    worker_reports = []

    def run():
        for (value, member), document in zip(values, documents):
            for label, expected, call in calls(value, document, member):
                try:
                    answer = call()
                except RecursionError:
                    outcomes.append([label, expected, "RecursionError"])
                    continue
                assert answer == expected, (label, expected)
                outcomes.append([label, expected, "answer"])
        worker_reports.extend(reports())
        # Whatever the deepest values met, the thread goes on checking.
        shallow = nested(3, good)
        assert v.is_valid(shallow) and not v.is_valid(nested(3, bad))
        assert v.load(json.dumps(shallow)) == shallow

    on_small_stack(run, kib)
    # A report made on the small stack is the one the main thread's stack makes, item for item.
    for (label, items), (_, reference) in zip(worker_reports, reports(), strict=True):
        assert reference != "RecursionError", label
        assert items == reference or (kib < 128 and items == "RecursionError"), label
    print(json.dumps(outcomes))
    """
)

SHAPES = [
    "union",
    "overlapping",
    "intersection",
    "complement",
    "extras",
    "extras, three unions",
    "declared and extras",
    "intersection of records",
    "list of records",
    "refined list",
]

def walk_outcomes(schema, kib):
    stdout = run_child(WALK_CHILD, schema, kib)
    return json.loads(stdout)


@UNDER_SANITIZER
@pytest.mark.parametrize("kib", [128, 64])
@pytest.mark.parametrize("schema", SHAPES)
def test_deepest_values_are_checked_on_a_small_thread_stack(schema, kib):
    outcomes = walk_outcomes(schema, kib)
    assert {label for label, _, _ in outcomes} >= {"is_valid", "in", "is_valid_json", "validate", "ensure"}
    if kib < 128:
        return  # every call answered rightly or raised RecursionError
    gave_up = [(label, member) for label, member, outcome in outcomes if outcome != "answer"]
    assert gave_up == []


@UNDER_SANITIZER
@pytest.mark.parametrize("schema", ["union", "extras", "refined list"])
def test_the_deepest_values_raise_recursion_error_on_a_32_kib_stack(schema):
    outcomes = walk_outcomes(schema, 32)
    by_python_value = [outcome for label, _, outcome in outcomes if label in ("is_valid", "in", "validate", "ensure")]
    assert by_python_value and set(by_python_value) == {"RecursionError"}


FIRST_CALL_CHILD = FORMS + textwrap.dedent(
    """
    import json

    name, kib = sys.argv[1], int(sys.argv[2])
    form = globals()[name]
    n = deepest(form)
    # A value with the schema's outer shape, so that the first check walks into it.
    value, document = ([1], "[1]") if name == "tuples" else (1, "1")

    def member_by(call, *args, **kwargs):
        try:
            call(*args, **kwargs)
        except qm.ValidationError:
            return False
        return True

    ENTRIES = {
        "is_valid": lambda v: v.is_valid(value),
        "in": lambda v: value in v,
        "validate": lambda v: member_by(v.validate, value),
        "validate fail_fast": lambda v: member_by(v.validate, value, fail_fast=True),
        "ensure": lambda v: member_by(v.ensure, value),
        "is_valid_json": lambda v: v.is_valid_json(document),
        "validate_json": lambda v: member_by(v.validate_json, document),
        "load": lambda v: member_by(v.load, document),
    }
    expected = {label: call(qm.Validator(form(n))) for label, call in ENTRIES.items()}
    # Each entry point's first call on a validator that has never checked, made here on the main thread.
    fresh = {label: qm.Validator(form(n)) for label in ENTRIES}

    outcomes = {}
    def run():
        for label, call in ENTRIES.items():
            try:
                answer = call(fresh[label])
            except RecursionError:
                outcomes[label] = "RecursionError"
                continue
            assert answer == expected[label], label
            outcomes[label] = "answer"

    on_small_stack(run, kib)
    # A first call that gave up on the small stack left nothing behind: the main thread's answers are right.
    for label, call in ENTRIES.items():
        assert call(fresh[label]) == expected[label], label
    print(n)
    print(json.dumps(outcomes))
    """
)


@UNDER_SANITIZER
@pytest.mark.parametrize("kib", [32, 48, 64])
@pytest.mark.parametrize("form", ["tuples", "literal", "annotated", "classes"])
def test_the_first_check_of_a_deep_schema_on_a_small_thread_stack(form, kib):
    stdout = run_child(FIRST_CALL_CHILD, form, kib)
    depth, outcomes = stdout.splitlines()[-2:]
    assert int(depth) >= 60
    assert set(json.loads(outcomes).values()) <= {"answer", "RecursionError"}


# is_valid_json makes Python objects of a document's values for the rules that need them; each level of a
# recursive schema makes them again for the value under it.
OBJECTS_CHILD = ON_SMALL_STACK + textwrap.dedent(
    """
    import dataclasses, json, sys
    from typing import Annotated, Any
    import quillmar._quillmar as qm

    class Meta(type):
        def __instancecheck__(cls, value):
            return type(value) is int

    class Counted(metaclass=Meta):
        pass

    @dataclasses.dataclass
    class Point:
        x: int

    SCHEMAS = {
        "predicate": lambda: Annotated[Any, lambda value: True],
        "instancecheck": lambda: qm.recursive(lambda r: qm.union(Counted, list[r])),
        "attributes": lambda: qm.recursive(lambda r: qm.union(Point, list[r], int)),
        "list literal": lambda: qm.recursive(lambda r: qm.union([[1]], list[r], int)),
    }

    name, kib = sys.argv[1], int(sys.argv[2])
    v = qm.Validator(SCHEMAS[name]())
    documents = ["[" * depth + "1" + "]" * depth for depth in [*range(10, 200, 10), 199]]
    expected = [v.is_valid(json.loads(document)) for document in documents]
    assert expected[0] is True

    outcomes = []
    def run():
        for document, member in zip(documents, expected):
            try:
                answer = v.is_valid_json(document)
            except RecursionError:
                outcomes.append("RecursionError")
                continue
            assert answer == member, document.count("[")
            outcomes.append("answer")

    on_small_stack(run, kib)
    print(json.dumps(outcomes))
    """
)


@UNDER_SANITIZER
@pytest.mark.parametrize("kib", [32, 48, 64])
@pytest.mark.parametrize("schema", ["predicate", "instancecheck", "attributes", "list literal"])
def test_json_values_made_into_objects_on_a_small_thread_stack(schema, kib):
    stdout = run_child(OBJECTS_CHILD, schema, kib)
    outcomes = json.loads(stdout)
    assert set(outcomes) <= {"answer", "RecursionError"} and outcomes[0] == "answer"


PATTERN_CHILD = ON_SMALL_STACK + textwrap.dedent(
    """
    import sys
    from typing import Annotated
    import quillmar._quillmar as qm

    class Pattern:
        def __init__(self, pattern):
            self.pattern = pattern

    kib = int(sys.argv[1])
    # The library's own nesting limit admits a thousand groups.
    nested = "(" * 999 + "a" + ")" * 999
    validators = [qm.Validator(Annotated[str, Pattern(nested)]) for _ in range(2)]
    answers = []
    def run():
        for v, text in zip(validators, ["a", "b"]):
            try:
                answers.append(v.is_valid(text))
            except RecursionError:
                answers.append(None)
    on_small_stack(run, kib)
    assert answers in ([True, False], [None, None]), answers
    assert validators[0].is_valid("a") and not validators[1].is_valid("b")
    """
)


@UNDER_SANITIZER
@pytest.mark.parametrize("kib", [32, 48, 64])
def test_the_first_check_of_a_deeply_grouped_pattern_on_a_small_thread_stack(kib):
    run_child(PATTERN_CHILD, kib)
