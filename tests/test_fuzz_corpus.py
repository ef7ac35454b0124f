"""The differential fuzz target's saved corpus, replayed on this build: every input it kept still passes
every check (tests/differential_cases.py). The reader target's corpus is replayed by CTest."""

import pathlib

import differential_cases

CORPUS = pathlib.Path(__file__).resolve().parent.parent / "fuzz" / "corpus" / "differential"


def test_differential_corpus():
    inputs = sorted(CORPUS.iterdir())
    assert len(inputs) >= 100, "the corpus is missing"
    failures = []
    for path in inputs:
        try:
            differential_cases.check(path.read_bytes())
        except AssertionError as failure:
            failures.append(f"{path.name}: {failure}")
    assert not failures, "\n".join(failures)
