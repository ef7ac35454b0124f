"""Reads ThreadSanitizer logs (TSAN_OPTIONS=log_path=...) and counts the reports, and those that name our
code. A race is ours when one of its two accesses is made by our code: the first frame of the access's stack
past inline header helpers (the interpreter's Include/, the C++ library's headers) is in the extension module
or our namespace. A race between the interpreter's own accesses, reached through an API our code called
(a locked write in listobject.c against the atomic read in PyList_GetItemRef), is the interpreter's: it is
counted and shown with its two accesses, but does not fail the run. Any other report that names our code in
any frame (a lock-order inversion, a leaked thread) is ours. Exits 1 if any report is ours.

    python tools/tsan_reports.py build/tsan-logs/tsan.*
"""

import re
import sys

REPORT = re.compile(r"^WARNING: ThreadSanitizer: (.*?)(?: \(pid=\d+\))?$")
ACCESS = re.compile(r"^  (?:Previous )?(?:atomic )?(?:read|write)\b.* by ", re.IGNORECASE)
FRAME = re.compile(r"^\s+#\d+ ")
HEADER = re.compile(r"(?:^|[\s/])Include/|/usr/include/")
OURS = re.compile(r"quillmar::|\(\S*_quillmar\.cpython\S*\.so\+0x")


def reports(text):
    """Each report's kind and its lines, from its WARNING line to its SUMMARY line."""
    current = None
    for line in text.splitlines():
        started = REPORT.match(line)
        if started:
            current = (started.group(1), [line])
        elif current:
            current[1].append(line)
            if line.startswith("SUMMARY: ThreadSanitizer"):
                yield current
                current = None


def accesses(lines):
    """For each access of a race, its first frame past inline header helpers."""
    found = []
    frames = None
    for line in lines:
        if ACCESS.match(line):
            frames = []
            found.append(frames)
        elif frames is not None and FRAME.match(line):
            frames.append(line.strip())
        elif frames is not None and line.strip() and not FRAME.match(line):
            frames = None
    return [next((frame for frame in stack if not HEADER.search(frame)), stack[0] if stack else "")
            for stack in found]


def main(paths):
    total = 0
    ours = []
    interpreters = []
    for path in paths:
        with open(path, errors="replace") as log:
            for kind, lines in reports(log.read()):
                total += 1
                if not any(OURS.search(line) for line in lines):
                    continue
                made_by = accesses(lines) if kind == "data race" else []
                if made_by and not any(OURS.search(frame) for frame in made_by):
                    interpreters.append((path, kind, made_by))
                else:
                    ours.append((path, kind, lines))
    for path, kind, lines in ours:
        print(f"--- {path}: {kind}", *lines[:80], sep="\n")
    for path, kind, made_by in interpreters:
        print(f"--- {path}: {kind} between the interpreter's own accesses, reached from our code:",
              *(f"    {frame}" for frame in made_by), sep="\n")
    print(f"ThreadSanitizer: {total} reports; {len(ours)} with an access by our code; {len(interpreters)} "
          "between the interpreter's own accesses under a call of ours")
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
