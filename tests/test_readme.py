"""The README's Python blocks run as they stand and print what their comments say they print."""

import io
import pathlib
import re
import subprocess
import sys
import tokenize

import pytest

README = pathlib.Path(__file__).resolve().parent.parent / "README.md"
BLOCKS = re.findall(r"^```python\n(.*?)^```$", README.read_text(), re.MULTILINE | re.DOTALL)


def shown_output(source):
    """The lines a block says it prints: the comment that ends a line calling print, or, where that line
    has none, the comment lines right below it. Every other comment is prose."""
    tokens = list(tokenize.generate_tokens(io.StringIO(source).readline))
    lines = source.splitlines()
    comments = {token.start[0]: token.string[1:].strip() for token in tokens if token.type == tokenize.COMMENT}
    whole_line = {row for row in comments if lines[row - 1].lstrip().startswith("#")}
    shown = []
    for row in sorted({token.start[0] for token in tokens if token.type == tokenize.NAME and token.string == "print"}):
        if row in comments and row not in whole_line:
            shown.append(comments[row])
            continue
        row += 1
        while row in whole_line:
            shown.append(comments[row])
            row += 1
    return shown


def test_the_readme_has_python_blocks_that_state_their_output():
    assert BLOCKS and all(shown_output(block) for block in BLOCKS)


# Each block in an interpreter of its own, away from the source tree: a block stands on its own imports.
@pytest.mark.parametrize("block", BLOCKS, ids=[f"block{number}" for number in range(1, len(BLOCKS) + 1)])
def test_readme_block_runs_and_prints_what_it_shows(block, tmp_path):
    done = subprocess.run([sys.executable, "-c", block], capture_output=True, text=True, cwd=tmp_path, timeout=120)
    assert done.returncode == 0 and done.stderr == "", done.stderr
    assert done.stdout.splitlines() == shown_output(block)
