"""Reads ThreadSanitizer logs (TSAN_OPTIONS=log_path=...) and counts the reports, and those that name our
code: a frame in the extension module or in our namespace. Exits 1 if any report names our code.

    python tools/tsan_reports.py build/tsan-logs/tsan.*
"""

import re
import sys

REPORT = re.compile(r"^WARNING: ThreadSanitizer: (.*?)(?: \(pid=\d+\))?$")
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


def main(paths):
    total = 0
    ours = []
    for path in paths:
        with open(path, errors="replace") as log:
            for kind, lines in reports(log.read()):
                total += 1
                if any(OURS.search(line) for line in lines):
                    ours.append((path, kind, lines))
    for path, kind, lines in ours:
        print(f"--- {path}: {kind}", *lines[:60], sep="\n")
    print(f"ThreadSanitizer: {total} reports, {len(ours)} naming our code")
    return 1 if ours else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
