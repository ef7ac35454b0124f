"""The JSON reader against the fastest peers, on the documents of bench/json_docs.py.

Two checks, each against its peer: `load` against msgspec's typed decode of the same TypedDicts, and
`is_valid_json` against orjson.loads (which checks nothing but builds the objects).

    python bench/json_speed.py              # ratios from paired, interleaved rounds: 1 KB and 1 MB documents
    python bench/json_speed.py --big        # the 100 MB documents too (several GB of memory, minutes)
    python bench/json_speed.py --callgrind  # instructions per call and per byte under callgrind
    python bench/json_speed.py --only users floats --sizes 1MB

A ratio is the peer's time over quillmar's, so above 1 quillmar is faster. Each round times a batch of
quillmar's calls and a batch of the peer's back to back, in alternating order, in this one process; the
ratio shown is the median of the rounds' ratios, with their spread. Under --callgrind every figure is the
difference between a run making N calls and one making none (after the same warm-up call), divided by N, with
PYTHONHASHSEED=0 and the garbage collector off.
"""

import argparse
import gc
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time
from pathlib import Path
from typing import Any, Callable

sys.path.insert(0, str(Path(__file__).resolve().parent))
import json_docs  # noqa: E402

# (our method, peer label): the pairs held to each other.
PAIRS = [("load", "msgspec"), ("is_valid_json", "orjson")]
ROUND_SECONDS = 0.05


def callables(kind: json_docs.Kind, data: bytes) -> dict[str, Callable[[], Any]]:
    """Each library's call on the document, made only for the libraries that import."""
    import quillmar._quillmar as qm

    out: dict[str, Callable[[], Any]] = {}
    v = qm.Validator(kind.schema)
    out["load"] = lambda: v.load(data)
    out["is_valid_json"] = lambda: v.is_valid_json(data)
    try:
        import msgspec

        decoder = msgspec.json.Decoder(kind.schema)
        out["msgspec"] = lambda: decoder.decode(data)
    except ImportError:
        pass
    try:
        import orjson

        out["orjson"] = lambda: orjson.loads(data)
    except ImportError:
        pass
    return out


def agree(calls: dict[str, Callable[[], Any]], data: bytes) -> str:
    """Why the document's rows must not be timed, or ""."""
    if calls["is_valid_json"]() is not True:
        return "is_valid_json refuses the document"
    if "msgspec" in calls and calls["load"]() != calls["msgspec"]():
        return "load and msgspec make different objects"
    return ""


def batch_seconds(call: Callable[[], Any], number: int) -> float:
    start = time.perf_counter()
    for _ in range(number):
        call()
    return (time.perf_counter() - start) / number


def paired(ours: Callable[[], Any], peer: Callable[[], Any], rounds: int) -> tuple[float, float, float, float]:
    """Median seconds per call of ours, and the median, least and greatest of the rounds' peer/ours ratios."""
    ours(), peer()  # warm-up
    once = max(batch_seconds(ours, 1), batch_seconds(peer, 1), 1e-7)
    number = max(1, int(ROUND_SECONDS / once))
    ratios, times = [], []
    for r in range(rounds):
        if r % 2:
            b = batch_seconds(peer, number)
            a = batch_seconds(ours, number)
        else:
            a = batch_seconds(ours, number)
            b = batch_seconds(peer, number)
        times.append(a)
        ratios.append(b / a)
    return statistics.median(times), statistics.median(ratios), min(ratios), max(ratios)


def run_timed(kinds: list[json_docs.Kind], sizes: list[str], rounds: int) -> None:
    print(f"peer time / quillmar time, median of {rounds} paired rounds [least, greatest]; above 1 quillmar is faster")
    print(f"{'document':<22}{'bytes':>12}  {'load / msgspec':>30}  {'is_valid_json / orjson':>30}")
    for size in sizes:
        for kind in kinds:
            data = kind.make(json_docs.SIZES[size])
            calls = callables(kind, data)
            problem = agree(calls, data)
            label = f"{kind.name} {size}"
            if problem:
                print(f"{label:<22}{len(data):>12}  not timed: {problem}")
                continue
            cells = []
            runs = rounds if len(data) < 10_000_000 else max(3, rounds // 3)
            for ours, peer in PAIRS:
                if peer not in calls:
                    cells.append(f"{'(' + peer + ' missing)':>30}")
                    continue
                seconds, ratio, low, high = paired(calls[ours], calls[peer], runs)
                cells.append(f"{seconds * 1e6:10.1f} us  x{ratio:5.2f} [{low:4.2f}, {high:4.2f}]")
            print(f"{label:<22}{len(data):>12}  " + "  ".join(cells), flush=True)
            del calls, data
            gc.collect()


# Under callgrind: a child process makes `calls` calls of one library on a document read from a file.
def child(kind_name: str, path: str, library: str, calls: int) -> None:
    gc.disable()
    kind = next(k for k in json_docs.KINDS if k.name == kind_name)
    data = Path(path).read_bytes()
    call = callables(kind, data)[library]
    call()  # warm-up: the first call fills caches every later one finds
    for _ in range(calls):
        call()


def instructions(kind: json_docs.Kind, path: str, library: str, calls: int) -> int:
    with tempfile.TemporaryDirectory() as out:
        target = os.path.join(out, "callgrind.out")
        env = dict(os.environ, PYTHONHASHSEED="0")
        subprocess.run(
            ["valgrind", "--tool=callgrind", f"--callgrind-out-file={target}", sys.executable, __file__,
             "--child", kind.name, path, library, str(calls)],
            check=True, env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        )
        text = Path(target).read_text()
    found = re.search(r"^(?:totals|summary):\s*(\d+)", text, re.MULTILINE)
    assert found, "callgrind wrote no total"
    return int(found.group(1))


def run_callgrind(kinds: list[json_docs.Kind], sizes: list[str]) -> None:
    print("instructions per call (per byte), callgrind, N calls less none; ratio = quillmar / peer, below 1 fewer")
    libraries = [name for pair in PAIRS for name in pair]
    print(f"{'document':<22}{'bytes':>10}  " + "".join(f"{name:>26}" for name in libraries) + "    load/msgspec  valid/orjson")
    with tempfile.TemporaryDirectory() as folder:
        for size in sizes:
            for kind in kinds:
                data = kind.make(json_docs.SIZES[size])
                path = os.path.join(folder, f"{kind.name}-{size}.json")
                Path(path).write_bytes(data)
                calls = max(1, min(200, 3_000_000 // len(data)))
                per_call = {}
                for library in libraries:
                    base = instructions(kind, path, library, 0)
                    per_call[library] = (instructions(kind, path, library, calls) - base) / calls
                cells = "".join(f"{per_call[n]:>16,.0f} ({per_call[n] / len(data):5.1f})" for n in libraries)
                ratios = "".join(f"{per_call[a] / per_call[b]:>14.2f}" for a, b in PAIRS)
                print(f"{kind.name + ' ' + size:<22}{len(data):>10}  {cells}  {ratios}", flush=True)


def main() -> None:
    if len(sys.argv) > 1 and sys.argv[1] == "--child":
        child(sys.argv[2], sys.argv[3], sys.argv[4], int(sys.argv[5]))
        return
    parser = argparse.ArgumentParser()
    parser.add_argument("--big", action="store_true", help="also the 100 MB documents")
    parser.add_argument("--callgrind", action="store_true", help="instructions under callgrind instead of time")
    parser.add_argument("--only", nargs="*", help="document kinds, e.g. users floats")
    parser.add_argument("--sizes", nargs="*", choices=list(json_docs.SIZES), help="sizes, e.g. 1KB 1MB")
    parser.add_argument("--rounds", type=int, default=15)
    args = parser.parse_args()
    kinds = [k for k in json_docs.KINDS if not args.only or k.name in args.only]
    sizes = args.sizes or ["1KB", "1MB"] + (["100MB"] if args.big else [])
    if args.callgrind:
        run_callgrind(kinds, [s for s in sizes if s != "100MB"])
    else:
        run_timed(kinds, sizes, args.rounds)


if __name__ == "__main__":
    main()
