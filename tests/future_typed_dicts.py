"""Typed dicts declared under the future import, where their annotations stay strings."""

from __future__ import annotations

from typing import NotRequired, Required, TypedDict


class Declared(TypedDict):
    a: int
    b: NotRequired[str]


class Partial(TypedDict, total=False):
    a: Required[int]
    b: str


class Base(TypedDict):
    a: int


class Split(Base, total=False):
    b: str


Functional = TypedDict("Functional", {"a": int, "b": NotRequired[str]})
