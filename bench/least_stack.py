"""The least thread stack, in KiB, on which the deepest values of tests/test_native_stack.py are checked,
for one build or two.

    python bench/least_stack.py A [B] [--only union extras] [--entries]
    make bench-stack [BASE=A]     # A against this worktree's own build

A and B are builds as bench/instructions.py takes them: worktrees built by `make install` or directories
that hold a `quillmar` package. The cases are this tree's tests, so both builds meet the same values.

For every schema of the deepest-value test the test's own child program runs on a thread of the given
stack size; a size passes for a group of entry points when every call of the group answers (no
RecursionError) and every report it makes is the one the main thread makes. The groups are "python"
(is_valid, `in`, validate with its reports, ensure), "json" (is_valid_json, validate_json and load with
their reports) and "all"; --entries gives each entry point a group of its own. The schemas of the test of
JSON values made into Python objects are measured too (is_valid_json alone). The least passing
size is found by bisection in steps of 4 KiB between 32 KiB (the least size threading takes) and 256 KiB,
taking a pass as lasting at every larger size. A child that dies of a signal, or fails below 128 KiB
(where the child allows RecursionError and checks only the answers), is reported beside the table.
The exit status is 1 when a figure of B is more than 8 KiB above A's.
"""

import argparse
import json
import os
import subprocess
import sys
import tempfile
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

from instructions import package_dir

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "tests"))
import test_native_stack as cases  # noqa: E402

STEP, LEAST, MOST = 4, 32, 256
PYTHON = ["is_valid", "in", "validate", "validate fail_fast", "ensure"]
JSON = ["is_valid_json", "validate_json", "load"]
LIMIT = 8  # KiB that B may take over A

# Below 128 KiB the child lets a report give up with RecursionError; this line prints which did.
WALK = cases.WALK_CHILD + (
    "\nprint(json.dumps([[label, items == 'RecursionError'] for label, items in worker_reports]))\n"
)


def parametrised(test, argname: str) -> list:
    return next(mark.args[1] for mark in test.pytestmark if mark.name == "parametrize" and mark.args[0] == argname)


def probe(package: Path, program: str, name: str, kib: int) -> set[str] | str:
    """The entry points that gave up at `kib`, or why the child failed outright."""
    env = dict(os.environ, PYTHONPATH=str(package), PYTHONHASHSEED="0")
    child = subprocess.run([sys.executable, "-c", program, name, str(kib)], capture_output=True, text=True,
                           env=env, timeout=600)
    if child.returncode < 0:
        return f"CRASH: signal {-child.returncode} at {kib} KiB"
    if child.returncode != 0:
        last = (child.stderr.strip().splitlines() or [""])[-1]
        return f"{'exit' if kib >= 128 else 'FAILED:'} {child.returncode} at {kib} KiB: {last}"
    lines = child.stdout.splitlines()
    if program == WALK:
        gave_up = {label for label, _, outcome in json.loads(lines[-2]) if outcome != "answer"}
        return gave_up | {label for label, failed in json.loads(lines[-1]) if failed}
    return set() if set(json.loads(lines[-1])) == {"answer"} else {"is_valid_json"}


def least(package: Path, program: str, name: str, groups: dict[str, set[str]]) -> tuple[dict[str, str], list[str]]:
    """The least passing size of each group, sharing the probes between groups, and the failures met."""
    seen: dict[int, set[str] | str] = {}

    def passes(kib: int, group: set[str]) -> bool:
        if kib not in seen:
            seen[kib] = probe(package, program, name, kib)
        return not isinstance(seen[kib], str) and not seen[kib] & group

    figures = {}
    for label, group in groups.items():
        if not passes(MOST, group):
            figures[label] = f">{MOST}"
            continue
        low, high = LEAST - STEP, MOST  # low fails (or is below what threading takes), high passes
        while high - low > STEP:
            middle = (low + high) // 2 // STEP * STEP
            if passes(middle, group):
                high = middle
            else:
                low = middle
        figures[label] = str(high)
    return figures, [outcome for outcome in seen.values() if isinstance(outcome, str) and "exit" not in outcome]


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="+", type=Path, help="one or two builds: A [B]")
    parser.add_argument("--only", nargs="*", help="schemas to measure, by name")
    parser.add_argument("--entries", action="store_true", help="a figure for each entry point")
    parser.add_argument("--jobs", type=int, default=4)
    args = parser.parse_args()
    if len(args.builds) > 2:
        parser.error("at most two builds")
    if args.entries:
        groups = {label: {label} for label in PYTHON + JSON}
    else:
        groups = {"python": set(PYTHON), "json": set(JSON), "all": set(PYTHON + JSON)}
    work = [(name, WALK, groups)
            for name in parametrised(cases.test_deepest_values_are_checked_on_a_small_thread_stack, "schema")]
    # That test calls is_valid_json alone.
    objects = {label: members for label, members in groups.items() if "is_valid_json" in members}
    work += [(name, cases.OBJECTS_CHILD, objects)
             for name in parametrised(cases.test_json_values_made_into_objects_on_a_small_thread_stack, "schema")]
    if args.only:
        work = [w for w in work if w[0] in args.only]
    with tempfile.TemporaryDirectory(prefix="least-stack-") as tmp:
        packages = []
        for i, build in enumerate(args.builds):
            scratch = Path(tmp) / "AB"[i]
            scratch.mkdir()
            packages.append(package_dir(build.resolve(), scratch))
        with ThreadPoolExecutor(args.jobs) as pool:
            futures = [[pool.submit(least, package, program, name, g) for package, _ in packages]
                       for name, program, g in work]
            results = [[f.result() for f in row] for row in futures]
    print_table([name for _, name in packages], [name for name, _, _ in work], list(groups), results)


def print_table(builds: list[str], names: list[str], groups: list[str], results: list) -> None:
    print("least thread stack (KiB, steps of 4) on which every call of the group answers")
    for i, build in enumerate(builds):
        print(f"  {'AB'[i]} = {build}")
    width = {g: max(8, len(g) + 4) for g in groups}
    print(f"\n{'schema':<26}" + "".join(f"{'AB'[i] + ' ' + g:>{width[g]}}" for g in groups for i in range(len(builds))))
    over, failures = [], []
    most = {(g, i): 0 for g in groups for i in range(len(builds))}
    for name, row in zip(names, results):
        cells = ""
        for group in groups:
            figures = [figures.get(group, "") for figures, _ in row]
            cells += "".join(f"{f:>{width[group]}}" for f in figures)
            for i, f in enumerate(figures):
                most[group, i] = max(most[group, i], int(f) if f.isdigit() else 0)
            if len(figures) == 2 and all(f.isdigit() for f in figures) and int(figures[1]) > int(figures[0]) + LIMIT:
                over.append(f"{name} ({group}): {figures[0]} -> {figures[1]} KiB")
        print(f"{name:<26}{cells}")
        failures += [f"{'AB'[i]} {name}: {failure}" for i, (_, met) in enumerate(row) for failure in met]
    print(f"{'most':<26}"
          + "".join(f"{most[g, i]:>{width[g]}}" for g in groups for i in range(len(builds))))
    for failure in failures:
        print(f"  {failure}")
    if len(builds) == 2:
        print("\n" + "\n".join(f"over A + {LIMIT} KiB: {o}" for o in over) if over else
              f"\nevery figure within A + {LIMIT} KiB")
    if over:
        sys.exit(1)


if __name__ == "__main__":
    main()
