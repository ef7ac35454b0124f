"""The reader's short cuts answer as the long way does: a declared key taken by its bytes, a record's dict
filled as its members are read, the shared string cache, the string scan's UTF-8 check at every offset of
its blocks, and floats whose mantissas need every digit. Each answer is held to the object json.loads
makes (see check_document), or to Python's own UTF-8 decoder and float()."""

import json
import random
import struct
import sys
from decimal import Decimal
from typing import Any, Literal, NotRequired, TypedDict

import pytest

import quillmar._quillmar as qm
from test_json_stream import check_document, forms
from test_threads import THREADS, run_together

Validator = qm.Validator


class Prefixed(TypedDict):
    id: int
    idx: str
    i: NotRequired[bool]


def prefixes(document):
    """The document cut after every byte: each cut refuses where the whole read would stop."""
    return [document[:n] for n in range(len(document) + 1)]


KEY_CASES = [
    # a declared key that is a prefix of another, in and out of declared order, and cut short
    (Prefixed, ['{"id":1,"idx":"a"}', '{"idx":"a","id":1}', '{"id":1,"idx":"a","i":true}', '{"i":true,"id":1,"idx":"a"}',
                '{"idxx":"a","id":1}', '{"id" :1, "idx" : "a"}', '{"id":1,"id":2,"idx":"a"}', '{"id":"1","idx":"a"}',
                *prefixes('{"id":1,"idx":"a"}'), *prefixes('{ "id" : 1 , "idx" : "a" }')]),
    # a key written with escapes that decodes to a declared key, or to another one
    (Prefixed, ['{"\\u0069d":1,"idx":"a"}', '{"id":1,"\\u0069dx":"a"}', '{"i\\u0064":1,"\\u0069\\u0064\\u0078":"a"}',
                '{"\\u0069":true,"id":1,"idx":"a"}', '{"id\\u0000":1,"idx":"a"}', '{"\\"id":1,"idx":"a"}']),
    # a key declared twice: a value under it meets both fields; and a repeated key in the document
    ({"a": int, "a?": Literal[1, 2], "b?": str}, ['{"a":1}', '{"a":3}', '{"a":"x"}', '{"b":"s","a":2}', '{"a":1,"a":3}',
                                                  '{"a":3,"a":1}', '{"b":"s"}']),
    # keys that JSON cannot write as they are, and non-ASCII keys raw and escaped
    ({'a"b': int, "c\\d": int, "e\nf?": int, "\u00e9t\u00e9": int},
     ['{"a\\"b":1,"c\\\\d":2,"\u00e9t\u00e9":3}', '{"a\\"b":1,"c\\\\d":2,"\\u00e9t\\u00e9":3,"e\\nf":4}',
      '{"a"b":1,"c\\\\d":2,"\u00e9t\u00e9":3}', '{"a\\"b":1,"c\\d":2,"\u00e9t\u00e9":3}',
      '{"a\\"b":1,"c\\\\d":2,"\u00e9t\u00e9":3,"e\nf":4}', b'{"a\\"b":1,"c\\\\d":2,"\xc3\xa9t\xc3":3}',
      b'{"a\\"b":1,"c\\\\d":2,"\xc3\xa9t\xc3\xa9":3}']),
    # records filled as they are read: optional keys absent, undeclared keys taken by the extras or
    # refused, and a record read again by the next union member after failing late
    (qm.union({"k": int, "v": str}, {"k": int, "v": int, str: Any}, list[{"k": int}]),
     ['{"k":1,"v":"s"}', '{"k":1,"v":2}', '{"k":1,"v":2,"w":[1,{"x":2}]}', '{"v":2,"k":1,"k":"x"}', '[{"k":1},{"k":2}]',
      '[{"k":1},{"k":"2"}]', '{"k":1,"v":2,"k":3,"z":null}', '{"v":"s","k":1,"v":3}', '{"k":1,"v":{"a":1}}']),
]


@pytest.mark.parametrize(("schema", "documents"), KEY_CASES, ids=[repr(Validator(c[0]))[:50] for c in KEY_CASES])
def test_declared_keys_answer_as_the_parsed_object(schema, documents):
    v = Validator(schema)
    for document in documents:
        for data in forms(document):
            check_document(v, data)


@pytest.mark.parametrize("length", [1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 31, 33, 63, 64])
def test_keys_one_byte_off_a_declared_key(length):
    key = "".join(chr(ord("a") + i % 26) for i in range(length))
    v = Validator({key: str, "z?": str})
    for at in range(length):
        other = key[:at] + "Q" + key[at + 1:]
        assert v.is_valid_json(json.dumps({other: "a"})) is False
        # the same text as a value, through the string cache, stays itself
        assert v.load(json.dumps({key: other, "z": key})) == {key: other, "z": key}
    assert v.load(json.dumps({key: key})) == {key: key}


def test_cached_strings_that_share_words_or_crowd_the_cache():
    """Texts whose words overlap (the same first and last eight bytes at different lengths), each ASCII and
    not, then more distinct texts than the cache holds, twice over: every string is its own text."""
    overlapping = ["a" * n + "b" for n in range(1, 24)] + ["é" * n + "b" for n in range(1, 12)]
    overlapping += [text[::-1] for text in overlapping]
    crowd = [f"w{i:07d}" for i in range(40_000)] + [f"é{i:x}" for i in range(5_000)]
    v = Validator(list[str])
    for texts in (overlapping, crowd):
        document = json.dumps(texts + texts[::-1], ensure_ascii=False)
        for _ in range(2):
            assert v.load(document) == texts + texts[::-1]
    v = Validator(dict[str, str])
    assert v.load(json.dumps(dict(zip(overlapping, reversed(overlapping))))) == dict(
        zip(overlapping, reversed(overlapping)))


# Unions of plain types decide a scalar by its kind: bool counts as int, a big int is an int, Any takes all.
PLAIN_UNIONS = [int | None, str | None, float | bool, bool | None, int | str, qm.union(None, Any), qm.union(bytes, None)]
SCALARS = ["null", "true", "false", "0", "-7", "1" * 30, "1.5", "-0.0", "1e400", '"s"', '"\\u00e9"', '""']


@pytest.mark.parametrize("union", PLAIN_UNIONS, ids=repr)
def test_scalars_against_unions_of_plain_types(union):
    class Holder(TypedDict):
        a: Any
        v: union  # type: ignore[valid-type]

    for schema, around in ((union, "{}"), (list[union], "[{0},{0}]"), (Holder, '{{"a":1,"v":{}}}')):
        v = Validator(schema)
        for scalar in SCALARS + ["[]", "{}", "[null]", "tru", "01", '"\\ud800"', "-"]:
            check_document(v, around.format(scalar))


@pytest.mark.parametrize("word", ["null", "true", "false"])
def test_literal_words_cut_or_changed(word):
    """A word is taken by its bytes at once only when all of them are there: cut at every byte, or with any
    byte changed, it is refused where the byte by byte read says, at the top and inside an array."""
    v = Validator(list[bool | None])
    spoiled = [word[:n] for n in range(len(word))] + [word[:n] + "x" + word[n + 1:] for n in range(len(word))]
    for text in [word, word + "s", *spoiled]:
        for document in (text, f"[{text}]", f"[{text},null]", f"[null,{text}"):
            check_document(v, document)
            check_document(Validator(Any), document)


def test_a_record_of_more_keys_than_bits():
    keys = {f"k{i}": int for i in range(70)} | {f"o{i}?": str for i in range(5)}
    v = Validator(keys)
    whole = {f"k{i}": i for i in range(70)}
    for value in (whole, whole | {"o3": "x"}, whole | {"k69": "x"}, {k: whole[k] for k in list(whole)[1:]},
                  dict(reversed(whole.items())), whole | {"o4": 1}, whole | {"zz": 1}):
        check_document(v, json.dumps(value))


def test_more_records_than_a_walk_keeps_plans_for():
    """A document meeting more distinct records than the walk keeps the key plans of: the later ones are
    planned object by object, and every one still answers as the parsed object does."""
    inner = [{"a": int, f"b{i}": str, "c?": list[int]} for i in range(24)]
    v = Validator({f"r{i}": record for i, record in enumerate(inner)} | {"all?": list[qm.union(*inner)]})
    whole = {f"r{i}": {"a": i, f"b{i}": "x", "c": [i]} for i in range(24)}
    for value in (whole, whole | {"r23": {"a": 1}}, whole | {"r20": {"a": 1, "b20": "x", "c": ["y"]}},
                  whole | {"all": [whole[f"r{i}"] for i in range(24)]}, whole | {"all": [{"b3": "x", "a": 1}, {"a": 2}]}):
        check_document(v, json.dumps(value))
    check_document(v, json.dumps(whole)[:-1] + ',"r19":{"b19":"x","a":1,"a":"2"}}')


# Strings whose multi-byte sequences start at every offset around the scan's 16- and 32-byte blocks,
# whole and broken: the answer and the refusal's column are those of Python's decoder.
SEQUENCES = ["\u00e9".encode(), "\u65e5".encode(), "\U0001f600".encode()]
BROKEN = [b"\xc3", b"\xe6\x97", b"\xf0\x9f\x98", b"\xc0\xaf", b"\xed\xa0\x80", b"\xf4\x90\x80\x80", b"\xff", b"\x80"]


def utf8_documents():
    for pad in range(0, 36):
        for tail in (b"", b"tail of the string"):
            for sequence in SEQUENCES + BROKEN:
                yield b'["' + b"x" * pad + sequence + tail + b'"]'
                yield b'{"' + b"k" * pad + sequence + tail + b'":1}'


@pytest.mark.parametrize("schema", [list[str], list[Any], {str: int}, dict[str, int]], ids=repr)
def test_utf8_across_block_boundaries(schema):
    v = Validator(schema)
    for data in utf8_documents():
        try:
            value = json.loads(data.decode("utf-8"))
        except UnicodeDecodeError as error:
            message = f"invalid unicode code point at line 1 column {error.start + 2}"
            assert v.is_valid_json(data) is False, data
            for call in (v.validate_json, v.load):
                with pytest.raises(qm.ValidationError) as raised:
                    call(data)
                assert raised.value.errors[0]["value"] == message, data
            continue
        member = v.is_valid(value)
        for form in (data, data.decode()):
            assert v.is_valid_json(form) is member, data
            if member:
                assert v.load(form) == value


# Well-formed text of every sequence length with a byte or two changed into a lead, a continuation or a
# byte no UTF-8 holds: long enough for whole blocks, each answer that of Python's decoder.
PIECES = [b"a", b"\xc3\xa9", b"\xe6\x97\xa5", b"\xf0\x9f\x98\x80", b"\xed\x9f\xbf", b"\xee\x80\x80", b"\xf4\x8f\xbf\xbf"]
SPOILERS = [0x80, 0x8F, 0x90, 0x9F, 0xA0, 0xBF, 0xC0, 0xC1, 0xC2, 0xDF, 0xE0, 0xED, 0xEF, 0xF0, 0xF4, 0xF5, 0xFF]


def test_changed_bytes_answer_as_python_decoder():
    rng = random.Random(11)
    v = Validator(list[str])
    for _ in range(4000):
        text = bytearray(b"".join(rng.choice(PIECES) for _ in range(rng.randrange(1, 40))))
        for _ in range(rng.randrange(3)):
            text[rng.randrange(len(text))] = rng.choice(SPOILERS)
        try:
            bytes(text).decode("utf-8")
            expected = True
        except UnicodeDecodeError:
            expected = False
        assert v.is_valid_json(b'["' + bytes(text) + b'"]') is expected, bytes(text)


def test_strings_far_past_the_first_non_ascii_one_are_checked_as_their_own():
    """A document's UTF-8 is checked in stretches from its first string outside ASCII on: the strings inside
    a stretch answer as alone, a sequence cut by a stretch's end is whole, and a spoiled byte anywhere is
    refused at the column Python's decoder gives it, in every entry point."""
    item = "é日本😀 x" * 3
    count = 3 * 2**16 // len(json.dumps(item, ensure_ascii=False).encode())
    whole = json.dumps([item] * count, ensure_ascii=False).encode()
    for shift in range(4):
        # every character's bytes cut at 64 KiB from the first string's content, in turn
        check_document(Validator(list[str]), b'["' + b"a" * shift + whole[2:])
    for at in (3, 2**16 - 7, 2**16, 2**16 + 1, 2**17 + 5, len(whole) - 40):
        at = whole.index(b"\xe6", at)
        for spoiler in (b"\xff", b"\xe6", b"\x80"):
            for cut in (1, 2):
                spoiled = whole[:at + cut] + spoiler + whole[at + cut + 1:]
                check_document(Validator(list[str]), spoiled)


def midpoints(count, seed):
    """Decimal texts of 17 to 20 significant digits at, just below and just above the midpoint between two
    neighbouring doubles, where only the last digit decides the rounding."""
    rng = random.Random(seed)
    near = [struct.unpack("<Q", struct.pack("<d", x))[0] for x in (1e-7, 1e42)]
    for n in range(count):
        # Half of them any finite positive double below the largest, half of a magnitude a 19-digit
        # mantissa reaches with a power of ten in the double range's exact powers.
        bits = rng.randrange((0x7FF << 52) - 1) if n % 2 else rng.randrange(*near)
        low, high = (struct.unpack("<d", struct.pack("<Q", b))[0] for b in (bits, bits + 1))
        middle = (Decimal(low) + Decimal(high)) / 2
        for digits in (17, 18, 19, 20):
            text = f"{middle:.{digits - 1}e}"
            yield text
            step = Decimal(1).scaleb(middle.adjusted() - digits + 1)
            yield f"{middle - step:.{digits - 1}e}"
            yield f"{middle + step:.{digits - 1}e}"
        yield format(middle, "f")[:24]  # a long plain fraction, cut


def test_long_mantissas_round_as_python_does():
    texts = [*midpoints(600, 5), "9007199254740993", "9007199254740993.0", "9007199254740992.5", "0.1000000000000000055511151231257827",
             "2.2250738585072011e-308", "2.2250738585072012e-308", "1.7976931348623157e308", "1.7976931348623158e308",
             "4.9406564584124654e-324", "2.4703282292062327e-324", "2.4703282292062328e-324", "123456789012345678901234.5",
             # the widest and the narrowest mantissas past 2^53 over the least and the greatest exact power of five
             *(f"{m}e-{k}" for m in (18446744073709551615, 9007199254740993, 9999999999999999999) for k in (1, 2, 21, 22))]
    v = Validator(list[float])
    document = "[" + ",".join(t if any(c in t for c in ".eE") else t + ".0" for t in texts) + "]"
    expected = [float(t) for t in json.loads(document, parse_float=str)]
    loaded = v.load(document)
    assert [struct.pack("<d", x) for x in loaded] == [struct.pack("<d", x) for x in expected]
    assert v.is_valid_json(document) is True
    assert Validator(list[Any]).load(document) == expected


def test_threads_loading_at_once_share_the_string_cache():
    """Every thread's strings are its own document's, while all of them go through the one cache."""
    documents = []
    for t in range(THREADS):
        rng = random.Random(t)
        words = [f"w{rng.randrange(400)}-{'\u00e9' * (t % 3)}" for _ in range(600)]
        documents.append(json.dumps([{"name": w, "tags": [w[:3], w[-4:]], "n": i} for i, w in enumerate(words)]))
    expected = [json.loads(document) for document in documents]
    v = Validator(list[{"name": str, "tags": list[str], "n": int}])

    def work(t):
        for _ in range(30):
            assert v.load(documents[t]) == expected[t]
            assert v.is_valid_json(documents[t]) is True

    switch = sys.getswitchinterval()
    sys.setswitchinterval(1e-6)  # threads change hands between the cache's lookups
    try:
        run_together(work)
    finally:
        sys.setswitchinterval(switch)
