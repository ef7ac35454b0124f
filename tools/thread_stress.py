"""Threads share validators, compile new ones and call every entry point while other threads mutate some of
the values they check. On a value that stays the same, every answer equals the one-thread answer; on a value
being mutated, the answer is one the value could have had, and a dict or set resized mid-check raises the
documented RuntimeError. Any other outcome, a crash or a hang fails the run.

    python tools/thread_stress.py --seconds 60 --threads 12 --mutators 4
"""

import argparse
import copy
import faulthandler
import random
import sys
import threading
import time
from types import SimpleNamespace
from typing import Annotated, Literal, TypedDict

import annotated_types as at

import quillmar
from quillmar import ValidationError, Validator


class Movie(TypedDict):
    title: Annotated[str, at.MinLen(1)]
    year: Annotated[int, at.Ge(1888)]


WORD = SimpleNamespace(pattern=r"[a-z]+\d*")


def schemas():
    """Fresh schema objects each call, so a compile never meets a cached Validator."""
    return [
        quillmar.union(
            Movie,
            list[Annotated[int, at.Gt(0)] | Literal["x", "y", "z"]],
            {"kind": Literal["a", "b", "c"], "tags?": frozenset[str]},
            Annotated[str, at.MinLen(2), at.MaxLen(8), WORD],
            quillmar.recursive(lambda r: quillmar.union(None, {"next": r, "value": int})),
        ),
        list[int],
        list[Annotated[str, WORD]],
        tuple[int, ...],
        dict[str, list[int]],
        {"items": list[int], "names?": set[str]},
        set[int] | frozenset[int],
    ]


STABLE_VALUES = [
    {"title": "Metropolis", "year": 1927},
    {"title": "", "year": 1927},
    [1, 2, "x", "z"],
    [1, 0, "w"],
    {"kind": "c", "tags": frozenset({"a"})},
    {"kind": "q"},
    "word",
    "a-very-long-word",
    {"next": {"next": None, "value": 2}, "value": 1},
    {"next": {"next": 3, "value": 2}, "value": 1},
    list(range(2000)),
    list(range(1999)) + ["last"],
    ["ab1", "cd", "ef22"] * 300,
    ["ab1", "cd", "Nope"] * 3,
    tuple(range(500)),
    {"a": [1, 2], "b": []},
    {"a": [1, "2"]},
    {"items": [1, 2, 3], "names": {"x", "y"}},
    {"items": [1, 2, 3.5]},
    {1, 2, 3},
    frozenset({1, "2"}),
    3.5,
    None,
]

DOCUMENTS = [
    '{"title": "Nosferatu", "year": 1922}',
    '{"title": "Nosferatu", "year": 1700}',
    "[1, 2, 3, \"y\"]",
    "[1, 2, -3]",
    '{"kind": "b"}',
    '{"next": {"next": null, "value": "7"}, "value": 7}',
    "[1, 2",
    b'{"items": [1, 2], "names": ["a"]}',
    "[" + ", ".join(str(i) for i in range(1000)) + "]",
]


def outcome(call, *args, **kwargs):
    try:
        result = call(*args, **kwargs)
    except ValidationError as error:
        return ("ValidationError", str(error))
    return ("ok", result if isinstance(result, bool) else repr(result))


def answers(v):
    """Everything a validator answers about the stable values and documents."""
    seen = [repr(v), hash(v), v.is_empty()]
    for value in STABLE_VALUES:
        seen += [v.is_valid(value), value in v, outcome(v.ensure, value)]
        seen += [outcome(v.validate, value), outcome(v.validate, value, fail_fast=True)]
    for document in DOCUMENTS:
        seen += [v.is_valid_json(document), outcome(v.validate_json, document), outcome(v.load, document)]
        seen.append(outcome(v.load, document, fail_fast=True))
    return seen


DERIVED = [
    lambda v: repr(v | int),
    lambda v: repr(quillmar.intersection(v, v)),
    lambda v: repr(quillmar.complement(v)),
    lambda v: repr(v.simplify()),
    lambda v: repr(v.open().close()),
    lambda v: v.is_subtype_of(v | str),
    lambda v: v.is_equivalent(copy.deepcopy(v)),
    lambda v: v == Validator(v),
]

SIZE_MESSAGES = {
    "dictionary changed size during iteration",
    "dictionary keys changed during iteration",
    "Set changed size during iteration",
}


class Mutated:
    """Values that mutator threads change. Whatever a checker reads of them, only ints ever go into the list,
    set and dict values, and only str keys into the dict, so each of these checks must hold."""

    def __init__(self):
        self.ints = list(range(1000))
        self.keyed = {str(i): i for i in range(200)}
        self.set = set(range(200))
        self.nested = {"items": self.ints, "names": {"a", "b"}}
        self.checks = [
            (Validator(list[int]), lambda: self.ints, False),
            (Validator(list[Annotated[int, at.Ge(0)]]), lambda: self.ints, False),
            (Validator(dict[str, int]), lambda: self.keyed, True),
            (Validator(set[int]), lambda: self.set, True),
            (Validator({"items": list[int], "names?": set[str]}), lambda: self.nested, True),
        ]

    def mutate(self, rng):
        step = rng.randrange(6)
        if step == 0:
            self.ints.append(rng.randrange(1000))
        elif step == 1:
            del self.ints[-1:]  # other mutators may have emptied it: a slice never raises
        elif step == 2:
            self.ints[rng.randrange(len(self.ints) or 1):] = [rng.randrange(9) for _ in range(rng.randrange(50))]
        elif step == 3:
            key = str(rng.randrange(400))
            if self.keyed.pop(key, None) is None:
                self.keyed[key] = rng.randrange(10)
        elif step == 4:
            self.set.symmetric_difference_update({rng.randrange(400) for _ in range(5)})
        else:
            self.nested["names"].symmetric_difference_update({str(rng.randrange(20))})


def check_mutated(mutated, rng):
    v, value, resizable = rng.choice(mutated.checks)
    entry = rng.randrange(4)
    try:
        if entry == 0:
            ok = v.is_valid(value())
        elif entry == 1:
            ok = value() in v
        elif entry == 2:
            v.validate(value())
            ok = True
        else:
            ok = v.ensure(value()) is value()
    except ValidationError as error:
        return f"{v!r} rejected a value that only ever holds what it admits: {error}"
    except RuntimeError as error:
        if resizable and str(error) in SIZE_MESSAGES:
            return "resized"
        return f"{v!r} raised {error!r}"
    return "held" if ok else f"{v!r} said no to a value that only ever holds what it admits"


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--seconds", type=float, default=30)
    parser.add_argument("--threads", type=int, default=12)
    parser.add_argument("--mutators", type=int, default=4)
    parser.add_argument("--seed", type=int, default=1)
    args = parser.parse_args()
    faulthandler.enable()
    # A hang shows its stacks and ends the run well after its time.
    faulthandler.dump_traceback_later(args.seconds * 4 + 120, exit=True)

    shared = [Validator(schema) for schema in schemas()]
    expected = [answers(Validator(schema)) for schema in schemas()]
    derived = [[derive(v) for derive in DERIVED] for v in shared]
    mutated = Mutated()
    deadline = time.monotonic() + args.seconds
    stop = threading.Event()
    failures = []
    counts = []
    resized = [0] * args.threads

    def fail(message):
        failures.append(message)
        stop.set()

    def checker(i):
        rng = random.Random(args.seed * 1000 + i)
        done = 0
        while not stop.is_set() and time.monotonic() < deadline:
            pick = rng.randrange(len(shared))
            task = rng.randrange(10)
            if task < 4:
                seen = check_mutated(mutated, rng)
                if seen not in ("held", "resized"):
                    return fail(seen)
                resized[i] += seen == "resized"
                done += 1
            elif task < 8:
                got = answers(shared[pick])
                if got != expected[pick]:
                    return fail(f"shared validator {pick} answered {got} where one thread answered {expected[pick]}")
                done += len(got)
            elif task < 9:
                v = Validator(schemas()[pick])  # a compile while others check
                got = answers(v)
                if got != expected[pick]:
                    return fail(f"a new validator {pick} answered {got} where one thread answered {expected[pick]}")
                done += len(got) + 1
            else:
                got = [derive(shared[pick]) for derive in DERIVED]
                if got != derived[pick]:
                    return fail(f"validator {pick} derived {got} where one thread derived {derived[pick]}")
                done += len(got)
        counts.append(done)

    def mutator(i):
        rng = random.Random(args.seed * 7919 + i)
        while not stop.is_set() and time.monotonic() < deadline:
            mutated.mutate(rng)

    def guarded(body, i):
        try:
            body(i)
        except BaseException as error:  # noqa: BLE001 - any escape fails the run
            fail(f"{body.__name__} {i}: {error!r}")

    threads = [threading.Thread(target=guarded, args=(checker, i)) for i in range(args.threads)]
    threads += [threading.Thread(target=guarded, args=(mutator, i)) for i in range(args.mutators)]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    for thread in threads:
        thread.join()
    took = time.monotonic() - started
    gil = sys._is_gil_enabled() if hasattr(sys, "_is_gil_enabled") else True
    print(f"thread stress: {sum(counts)} operations by {args.threads} threads against {args.mutators} "
          f"mutating threads in {took:.0f}s (GIL {'enabled' if gil else 'disabled'}; {sum(resized)} checks met a "
          f"dict or set resized mid-check): {len(failures)} failures")
    for message in failures[:5]:
        print(message[:2000], file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
