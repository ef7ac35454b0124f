"""Runs one fuzz target for a given time under ASan and UBSan and prints what the run did: executions, edges
covered, time and findings. `make fuzz` runs both; a run's log, grown corpus and findings go to build/fuzz/.

    python fuzz/run.py reader|differential --seconds N [--fuzz-python PATH]
    python fuzz/run.py reader|differential --merge

--merge folds the grown corpus in build/fuzz/ back into fuzz/corpus/: the smallest inputs that cover
every edge of both (edges alone, not how often each is hit, so the saved corpus stays small), in place
of the old one.

A finding does not end the run: the reader runs in libFuzzer's fork mode, ignoring crashes, and the
differential target saves a failed check and goes on. The exit status is 1 when there was any finding."""

import argparse
import os
import pathlib
import re
import shutil
import subprocess
import sys
import time

ROOT = pathlib.Path(__file__).resolve().parent.parent
WORK = ROOT / "build" / "fuzz"
READER = ROOT / "build" / "fuzz-reader" / "fuzz" / "json_reader_fuzzer"
SANITIZERS = {
    "ASAN_OPTIONS": "detect_leaks=0:abort_on_error=1:detect_stack_use_after_return=0",
    "UBSAN_OPTIONS": "print_stacktrace=1:halt_on_error=1",
}
# libFuzzer's status lines: "#N ... cov: E" (plain) or "#N: cov: E ... time: Ts" (fork mode).
STATUS = re.compile(r"^#(\d+):?\s.*?cov: (\d+)")
DONE = re.compile(r"^Done (\d+) runs in (\d+) second")


def saved_corpus(target):
    return ROOT / "fuzz" / "corpus" / ("json_reader" if target == "reader" else "differential")


def fuzzer(target, fuzz_python):
    """The fuzzer's command line up to its options, and its environment."""
    env = dict(os.environ, **SANITIZERS)
    if target == "reader":
        return [str(READER)], env
    site = subprocess.run([fuzz_python, "-c", "import atheris; print(atheris.path())"], check=True,
                          capture_output=True, text=True).stdout.strip()
    env.update(LD_PRELOAD=f"{site}/asan_with_fuzzer.so", PYTHONMALLOC="malloc")
    return [fuzz_python, str(ROOT / "fuzz" / "differential_fuzzer.py")], env


def command(target, seconds, fuzz_python, findings):
    corpus = WORK / target
    corpus.mkdir(parents=True, exist_ok=True)
    limits = [f"-max_total_time={seconds}", "-max_len=4096", "-print_final_stats=1",
              f"-artifact_prefix={findings}/"]
    argv, env = fuzzer(target, fuzz_python)
    keep_going = ["-fork=1", "-ignore_crashes=1"] if target == "reader" else [f"--keep-going={findings}"]
    return [*argv, *keep_going, *limits, str(corpus), str(saved_corpus(target))], env


def merge(target, fuzz_python):
    saved = saved_corpus(target)
    merged = WORK / f"{target}-merged"
    shutil.rmtree(merged, ignore_errors=True)
    merged.mkdir(parents=True)
    argv, env = fuzzer(target, fuzz_python)
    subprocess.run([*argv, "-merge=1", "-use_counters=0", "-max_len=4096", str(merged), str(saved), str(WORK / target)], env=env,
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    before = len(list(saved.iterdir()))
    shutil.rmtree(saved)
    shutil.copytree(merged, saved)
    print(f"{target}: {before} saved inputs, now {len(list(saved.iterdir()))}")
    return 0


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("target", choices=["reader", "differential"])
    parser.add_argument("--seconds", type=int, default=60)
    parser.add_argument("--fuzz-python", default=str(ROOT / ".venv-fuzz" / "bin" / "python"))
    parser.add_argument("--merge", action="store_true")
    args = parser.parse_args()
    if args.merge:
        return merge(args.target, args.fuzz_python)
    findings = WORK / f"{args.target}-findings"
    findings.mkdir(parents=True, exist_ok=True)
    before = set(findings.iterdir())
    log_path = WORK / f"{args.target}.log"
    argv, env = command(args.target, args.seconds, args.fuzz_python, findings)
    executions = edges = 0
    started = time.monotonic()
    with open(log_path, "w") as log:
        process = subprocess.Popen(argv, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                                   errors="replace")
        for line in process.stdout:
            log.write(line)
            status = STATUS.match(line) or DONE.match(line)
            if status and STATUS.match(line):
                executions, edges = max(executions, int(status[1])), int(status[2])
            elif status:
                executions = max(executions, int(status[1]))
        status = process.wait()
    elapsed = time.monotonic() - started
    new = sorted(path.name for path in set(findings.iterdir()) - before)
    print(f"{args.target}: {executions} executions, {edges} edges covered, {elapsed:.0f}s, "
          f"{len(new)} findings (log {log_path.relative_to(ROOT)})")
    for name in new[:10]:
        print(f"  finding: {(findings / name).relative_to(ROOT)}")
    if len(new) > 10:
        print(f"  and {len(new) - 10} more in {findings.relative_to(ROOT)}")
    if status != 0 and not new:
        print(f"  the fuzzer exited with status {status}: see the log")
        return 1
    return 1 if new else 0


if __name__ == "__main__":
    sys.exit(main())
