"""The memo of a check against the walk without it, on small values that share or hold themselves.

A check keeps what it walked so that a value reached by many routes is walked once; it must answer as the walk
that reuses nothing does. On a value that holds itself a report is shorter by design (a route into an object
already reported stands for it in one recursion_loop item), so there only the answers and whether a report is
raised are compared; everywhere else the reports must be equal item for item."""

import random
from typing import Any

import pytest

import quillmar._quillmar as qm

recursive, union, intersection, complement = qm.recursive, qm.union, qm.intersection, qm.complement


@pytest.fixture
def no_memo():
    """Runs a block with the memo off, and restores it whatever happens."""

    class Switch:
        def __enter__(self):
            qm._set_memo(False)

        def __exit__(self, *exc):
            qm._set_memo(True)

    yield Switch()
    qm._set_memo(True)


def report(call):
    try:
        call()
    except qm.ValidationError as error:
        return [(e["code"], e["path"], e["expected"], e["value"]) for e in error.errors]
    return None


def observe(v, value, full_reports):
    """What every entry point that checks a Python value answers."""
    got = {"is_valid": v.is_valid(value), "in": value in v}
    for name, call in (
        ("validate", lambda: v.validate(value)),
        ("validate fail_fast", lambda: v.validate(value, fail_fast=True)),
        ("ensure", lambda: v.ensure(value)),
    ):
        items = report(call)
        got[name] = items if full_reports else items is None
    return got


def compare(v, value, no_memo, full_reports):
    with_memo = observe(v, value, full_reports)
    with no_memo:
        without = observe(v, value, full_reports)
    assert with_memo == without, (v, value)
    member = with_memo["is_valid"]
    assert with_memo["in"] == member
    return member


# The faults first seen: an outcome worked out while another object of the cycle was active (and so refused as a
# loop) was reused where that object was no longer active.
def test_values_holding_each_other(no_memo):
    r = recursive(lambda r: union(list[r], [list[Any], int]))
    a = []
    b = [a, 1]
    a.append(b)
    for value in (a, b, [a, b], [b, a]):
        assert compare(r, value, no_memo, full_reports=False) is True
    r2 = recursive(lambda r: union(complement(list[union(r)]), int))
    b = [1]
    b.append(b)
    assert r2.is_valid([b]) is False and r2.is_valid([b, b]) is False
    compare(r2, [b, b], no_memo, full_reports=False)
    with pytest.raises(qm.ValidationError):
        r2.validate([b, b])


# -- generated schemas and values -------------------------------------------------------------------------------

LEAVES = [int, str, None, object, list[Any], dict[str, Any]]


def shape(rng, depth, refs):
    """A container, or a combination of containers, whose items name the placeholders in refs."""
    item = lambda: part(rng, depth - 1, refs)  # noqa: E731
    pick = rng.randrange(10)
    if pick == 0:
        return list[item()]
    if pick == 1:
        return [item(), item()]
    if pick == 2:
        return tuple[item(), ...]
    if pick == 3:
        return dict[str, item()]
    if pick == 4:
        return {"a": item(), "b?": item()}
    if pick == 5:
        return frozenset[item()]
    if depth <= 0:
        return list[rng.choice(refs)]
    if pick == 6:
        return intersection(shape(rng, depth - 1, refs), shape(rng, depth - 1, refs))
    if pick == 7:
        return complement(shape(rng, depth - 1, refs))
    return union(shape(rng, depth - 1, refs), shape(rng, depth - 1, refs))


def part(rng, depth, refs):
    """An item schema: mostly a placeholder, alone or beside a leaf; sometimes a shape or another definition."""
    pick = rng.random()
    if depth <= 0 or pick < 0.45:
        return rng.choice(refs)
    if pick < 0.6:
        return union(rng.choice(refs), rng.choice(LEAVES))
    if pick < 0.7:
        return rng.choice(LEAVES)
    if pick < 0.9:
        return shape(rng, depth - 1, refs)
    # Another definition: its body may name every placeholder above it.
    return recursive(lambda r: union(rng.choice(LEAVES), shape(rng, depth - 1, [*refs, r])))


def validator(rng):
    members = lambda r: [shape(rng, 3, [r]) for _ in range(rng.randrange(1, 4))]  # noqa: E731
    return recursive(lambda r: union(*members(r), *rng.sample(LEAVES, rng.randrange(0, 2))))


def graph(rng, cyclic):
    """A few lists and dicts holding each other, scalars, and tuples and frozensets over them."""
    nodes = [[] if rng.random() < 0.75 else {} for _ in range(rng.randrange(2, 6))]
    scalars = [1, "x", None, 2.5]
    for i, node in enumerate(nodes):
        for _ in range(rng.randrange(1, 4)):
            # Acyclic: only later nodes, so values share without holding themselves.
            targets = nodes if cyclic else nodes[i + 1 :]
            pick = rng.random()
            if targets and pick < 0.65:
                item = rng.choice(targets)
            elif targets and pick < 0.72:
                item = (rng.choice(targets), rng.choice(scalars))
            elif pick < 0.78:
                item = frozenset({rng.choice(scalars), (rng.choice(scalars),)})
            else:
                item = rng.choice(scalars)
            if isinstance(node, list):
                node.append(item)
            else:
                node[rng.choice("abc")] = item
    return nodes


def test_the_memo_answers_as_the_walk_without_it(no_memo):
    # 320 schemas, 48 values each, five entry points with and without the memo: about 150,000 checks. Fewer
    # values that only share: the walk without the memo takes every route through them.
    rng = random.Random(1)
    for _ in range(320):
        v = validator(rng)
        for cyclic, graphs in ((True, 8), (False, 4)):
            for _ in range(graphs):
                nodes = graph(rng, cyclic)
                for value in (nodes[0], nodes[1], nodes, nodes[::-1]):
                    compare(v, value, no_memo, full_reports=not cyclic)
