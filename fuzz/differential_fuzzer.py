"""Coverage-guided differential target (atheris) on the extension built with the fuzzer's instrumentation:
each input is one case of tests/differential_cases.py. With --keep-going=DIR an input that fails a check or
raises anything else is saved to DIR and the run goes on; a sanitizer report or a crash still ends it."""

import hashlib
import pathlib
import shlex
import sys
import traceback

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent.parent / "tests"))

import atheris  # noqa: E402

with atheris.instrument_imports(include=["differential_cases"]):
    import differential_cases  # noqa: E402

KEEP_GOING = "--keep-going="
findings_dir = None


def one_input(data):
    try:
        differential_cases.check(data)
    except Exception:
        if findings_dir is None:
            raise
        name = findings_dir / ("finding-" + hashlib.sha1(data).hexdigest())
        if not name.exists():
            name.write_bytes(data)
            print(f"FINDING {name}\n{traceback.format_exc()}", file=sys.stderr, flush=True)


def main():
    global findings_dir
    # libFuzzer runs its first argument through the shell for a merge's child runs: name the interpreter.
    args = [f"{shlex.quote(sys.executable)} {shlex.quote(str(pathlib.Path(__file__).resolve()))}"]
    for arg in sys.argv[1:]:
        if arg.startswith(KEEP_GOING):
            findings_dir = pathlib.Path(arg[len(KEEP_GOING):])
            findings_dir.mkdir(parents=True, exist_ok=True)
        else:
            args.append(arg)
    atheris.Setup(args, one_input)
    atheris.Fuzz()


if __name__ == "__main__":
    main()
