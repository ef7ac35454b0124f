"""Instructions per call of every quillmar row of bench/run.py, counted by callgrind, for one build or two.

    python bench/instructions.py A [B] [--only 1 4] [--keep DIR]
    make bench-instructions [BASE=A]     # A against this worktree's own build

A and B are worktrees built by `make install` (their python/quillmar and the module built under
build/*/extension/ are copied into a temporary package) or directories that hold a `quillmar` package. The
workloads are this file's bench/run.py for both, so the two builds check the same values. The table gives
instructions per call for each build and B/A; rows above 1.02 are marked.

Method: one callgrind run per build (the two run side by side), started with instrumentation off so that the
imports and the workloads' setup run at valgrind's uninstrumented speed; PYTHONHASHSEED=0, and the collector
is off after setup. A small C helper, compiled here against valgrind's callgrind.h and called through ctypes,
switches instrumentation on and zeroes the counters before a loop of calls, and dumps them, labelled with
the row, after it. For each row a one-call probe picks n so that a loop runs about 60 million instructions
(at least 2 calls); then at least 10 uncounted calls warm the row up (the interpreter specialises the loop,
and caches that outlive a call, such as the JSON reader's strings, settle); then loops of 0, n and 2n calls
are counted. Instructions per call is (I(2n) - I(0)) / 2n: the zero-call loop takes away the switch and the
dump; the few dozen instructions a loop step takes in the interpreter stay in, the same for both builds.
The spread column is the relative difference between the estimates from the first n calls and the second
n. Rows that share a cache with the rows before them (the `load` rows) move by up to about 0.5% between
runs; measure a row that crosses the line again with --only. --keep DIR keeps the dumps, one per loop, for
callgrind_annotate. The exit status is 1 when a row of B is more than 2% above A.
"""

import argparse
import ctypes
import gc
import itertools
import json
import os
import shutil
import subprocess
import sysconfig
import sys
import tempfile
from pathlib import Path

HELPER = r"""
#include <valgrind/callgrind.h>
void measure_begin(void) { CALLGRIND_START_INSTRUMENTATION; CALLGRIND_ZERO_STATS; }
void measure_end(const char *label) { CALLGRIND_DUMP_STATS_AT(label); CALLGRIND_STOP_INSTRUMENTATION; }
"""
LOOP_INSTRUCTIONS = 60_000_000
WARM_UP, WARM_UP_LEAST = 1000, 10
OVER = 1.02


def package_dir(build: Path, scratch: Path) -> tuple[Path, str]:
    """A directory to put first on PYTHONPATH so that `import quillmar` loads `build`, and what it holds."""
    if (build / "quillmar" / "__init__.py").is_file():
        return build, str(build / "quillmar")
    # The wheel tree of this interpreter, not the sanitizer's, fuzzer's or free-threaded one.
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    modules = sorted(build.glob(f"build/cp*/extension/_quillmar{suffix}"))
    source = build / "python" / "quillmar"
    if len(modules) != 1 or not source.is_dir():
        raise SystemExit(f"{build}: neither a quillmar package nor a worktree built by `make install`")
    shutil.copytree(source, scratch / "quillmar", ignore=shutil.ignore_patterns("__pycache__"))
    shutil.copy2(modules[0], scratch / "quillmar")
    return scratch, str(modules[0])


def compile_helper(scratch: Path) -> Path:
    (scratch / "measure.c").write_text(HELPER)
    out = scratch / "measure.so"
    subprocess.run([os.environ.get("CC", "cc"), "-shared", "-fPIC", "-O2", "-o", out, scratch / "measure.c"],
                   check=True)
    return out


def dump_total(path: Path) -> tuple[str, int]:
    """The label and the instruction count of one callgrind dump; both stand in its header."""
    label = None
    with open(path) as dump:
        for line in dump:
            if line.startswith("desc: Trigger: Client Request: "):
                label = line.removeprefix("desc: Trigger: Client Request: ").strip()
            elif line.startswith("summary: "):
                return label, int(line.split()[1])
    raise ValueError(f"{path}: no summary")


# The child: runs inside valgrind, once per build.
def child(helper: str, out: str, dumps: str, selected: set[str] | None) -> None:
    sys.path.insert(0, str(Path(__file__).parent))
    import quillmar
    import run

    # The build asked for, not an installed quillmar that came first on the path.
    assert Path(quillmar.__file__).is_relative_to(os.environ["PYTHONPATH"]), quillmar.__file__
    rejected = run.qm.ValidationError

    lib = ctypes.CDLL(helper)
    lib.measure_end.argtypes = [ctypes.c_char_p]
    dumped = 0

    def measure(call, n: int, label: str) -> int:
        nonlocal dumped
        lib.measure_begin()
        calls(call, n)
        lib.measure_end(label.encode())
        dumped += 1
        got, total = dump_total(Path(f"{dumps}.{dumped}"))
        assert got == label, (got, label)
        return total

    def calls(call, n: int) -> None:
        for _ in itertools.repeat(None, n):  # no int objects made, unlike range past 256
            try:
                call()
            except rejected:  # a raising row's run callable; the raise is part of its work
                pass

    rows = []
    workloads = [w for w in run.all_workloads() if not selected or w.name.split()[0].rstrip("ab") in selected]
    gc.collect()
    gc.freeze()
    gc.disable()
    measure(lambda: None, 1, "warm-up")  # the first pass through ctypes costs more than the later ones
    for w in workloads:
        for entry in w.entries:
            if not entry.ours:
                continue
            row = {"workload": w.name, "library": entry.library}
            rows.append(row)
            problem = run.verdict_problem(entry, w.expected)
            if problem:
                row["skipped"] = problem
                continue
            key = f"{len(rows)}:{entry.library}"
            probe = measure(entry.run, 1, f"{key}:probe") - measure(entry.run, 0, f"{key}:probe-0")
            n = max(2, LOOP_INSTRUCTIONS // max(probe, 1))
            # Uncounted: the interpreter specialises the loop's code, and caches that outlive a call (the
            # JSON reader's strings) reach the state the row keeps them in.
            calls(entry.run, max(WARM_UP_LEAST, min(n, WARM_UP)))
            counts = [measure(entry.run, k, f"{key}:{k}") for k in (0, n, 2 * n)]
            row.update(n=n, counts=counts)
    Path(out).write_text(json.dumps({"module": quillmar._quillmar.__file__, "rows": rows}))


def per_call(row: dict) -> tuple[float, float]:
    zero, once, twice = row["counts"]
    n = row["n"]
    first, second = (once - zero) / n, (twice - once) / n
    return (twice - zero) / (2 * n), abs(second - first) / max((first + second) / 2, 1)


def start(package: Path, helper: Path, scratch: Path, only: list[str] | None) -> subprocess.Popen:
    env = dict(os.environ, PYTHONHASHSEED="0", PYTHONPATH=str(package), PYTHONDONTWRITEBYTECODE="1")
    command = ["valgrind", "--tool=callgrind", "--instr-atstart=no", "-q",
               f"--callgrind-out-file={scratch / 'callgrind.out'}",
               sys.executable, __file__, "--child", str(helper), str(scratch / "rows.json"),
               str(scratch / "callgrind.out")]
    if only:
        command += ["--only", *only]
    return subprocess.Popen(command, env=env, stdout=subprocess.DEVNULL)


def print_table(names: list[str], results: list[list[dict]]) -> int:
    print("instructions per call (callgrind); spread: difference between the two halves of the loop")
    for i, name in enumerate(names):
        print(f"  {'AB'[i]} = {name}")
    heads = "".join(f"{'AB'[i] + ' instr/call':>16}{'spread':>8}" for i in range(len(names)))
    print(f"\n{'row':<78}{heads}{'   B/A' if len(names) == 2 else ''}")
    over = 0
    for rows in zip(*results):
        label = f"{rows[0]['workload'][:48]:<48} {rows[0]['library'].removeprefix('quillmar '):<29}"
        cells, figures = "", []
        for row in rows:
            if "skipped" in row:
                cells += f"{'skipped':>16}{'':>8}"
                figures.append(None)
                continue
            figure, spread = per_call(row)
            cells += f"{figure:16,.0f}{spread * 100:7.3f}%"
            figures.append(figure)
        ratio = ""
        if len(figures) == 2 and None not in figures:
            r = figures[1] / figures[0]
            ratio = f"{r:8.4f}" + ("  <-- over 2%" if r > OVER else "")
            over += r > OVER
        print(f"{label}{cells}{ratio}")
        for row in rows:
            if "skipped" in row:
                print(f"    skipped: {row['skipped']}")
    if len(names) == 2:
        print(f"\n{over} row(s) above {OVER:.2f}" if over else f"\nevery row within {OVER:.2f}")
    return over


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("builds", nargs="*", type=Path, help="one or two builds: A [B]")
    parser.add_argument("--only", nargs="*", help="workload numbers to run, e.g. 1 4")
    parser.add_argument("--keep", type=Path, help="keep the callgrind dumps under this directory")
    parser.add_argument("--child", nargs=3, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        child(*args.child, set(args.only) if args.only else None)
        return
    if not 1 <= len(args.builds) <= 2:
        parser.error("one or two builds")
    with tempfile.TemporaryDirectory(prefix="instructions-") as tmp:
        root = Path(tmp)
        helper = compile_helper(root)
        scratches, children, names = [], [], []
        for i, build in enumerate(args.builds):
            scratch = (args.keep / "AB"[i]) if args.keep else root / "AB"[i]
            if scratch.exists():
                shutil.rmtree(scratch)
            (scratch / "package").mkdir(parents=True)
            package, name = package_dir(build.resolve(), scratch / "package")
            names.append(name)
            scratches.append(scratch)
            children.append(start(package, helper, scratch, args.only))
        failed = [str(b) for b, c in zip(args.builds, children) if c.wait() != 0]
        if failed:
            raise SystemExit(f"the callgrind run failed for {', '.join(failed)}")
        results = [json.loads((s / "rows.json").read_text()) for s in scratches]
    if print_table(names, [result["rows"] for result in results]):
        sys.exit(1)


if __name__ == "__main__":
    main()
