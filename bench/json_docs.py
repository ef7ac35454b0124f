"""The JSON documents the reader's speed is held to, each made at about a given size in bytes.

Each kind has its schema as TypedDicts (the same annotation goes to quillmar and to msgspec) and a maker
that repeats a seeded record until the document reaches the size asked. Documents are compact, as APIs send them.
"""

import json
import random
from typing import Callable, NamedTuple, TypedDict


class Address(TypedDict):
    street: str
    city: str
    zip: str


class User(TypedDict):
    id: int
    username: str
    email: str
    name: str
    age: int
    active: bool
    score: float
    tags: list[str]
    address: Address


class Hashtag(TypedDict):
    text: str
    indices: list[int]


class Mention(TypedDict):
    id: int
    screen_name: str
    name: str
    indices: list[int]


class Entities(TypedDict):
    hashtags: list[Hashtag]
    user_mentions: list[Mention]
    urls: list[str]


class TweetUser(TypedDict):
    id: int
    screen_name: str
    name: str
    description: str
    followers_count: int
    friends_count: int
    verified: bool
    lang: str
    profile_image_url: str


class Tweet(TypedDict):
    id: int
    created_at: str
    text: str
    source: str
    truncated: bool
    in_reply_to_status_id: int | None
    in_reply_to_screen_name: str | None
    user: TweetUser
    retweet_count: int
    favorite_count: int
    entities: Entities
    favorited: bool
    retweeted: bool
    lang: str


class Twitter(TypedDict):
    statuses: list[Tweet]


class Area(TypedDict):
    areaId: int
    blockIds: list[int]


class SeatCategory(TypedDict):
    areas: list[Area]
    seatCategoryId: int


class Price(TypedDict):
    amount: int
    audienceSubCategoryId: int
    seatCategoryId: int


class Performance(TypedDict):
    id: int
    eventId: int
    logo: str | None
    name: None
    prices: list[Price]
    seatCategories: list[SeatCategory]
    seatMapImage: None
    start: int
    venueCode: str


class Event(TypedDict):
    description: None
    id: int
    logo: str | None
    name: str
    subTopicIds: list[int]
    subjectCode: None
    subtitle: None
    topicIds: list[int]


class Citm(TypedDict):
    areaNames: dict[str, str]
    events: dict[str, Event]
    performances: list[Performance]


class Geometry(TypedDict):
    type: str
    coordinates: list[list[list[float]]]


class Feature(TypedDict):
    type: str
    properties: dict[str, str]
    geometry: Geometry


class Canada(TypedDict):
    type: str
    features: list[Feature]


def compact(value: object, ensure_ascii: bool = True) -> bytes:
    return json.dumps(value, separators=(",", ":"), ensure_ascii=ensure_ascii).encode()


def grown(size: int, make: Callable[[int, random.Random], object], wrap: Callable[[list], object],
          ensure_ascii: bool = True) -> bytes:
    """Items made one by one until the wrapped list is about size bytes (at least one item)."""
    rng = random.Random(7)
    items: list = []
    total = 2
    while not items or total < size:
        item = make(len(items), rng)
        items.append(item)
        total += len(compact(item, ensure_ascii)) + 1
    return compact(wrap(items), ensure_ascii)


FIRST = ("ada", "alan", "grace", "edsger", "barbara", "donald", "frances", "john", "radia", "ken")
LAST = ("lovelace", "turing", "hopper", "dijkstra", "liskov", "knuth", "allen", "backus", "perlman", "thompson")
CITIES = ("Oslo", "Lima", "Kyiv", "Pune", "Quito", "Accra", "Hanoi", "Perth")
TAGS = ("admin", "staff", "beta", "trial", "pro", "legacy", "eu", "us")


def user(i: int, rng: random.Random) -> dict:
    first, last = FIRST[i % 10], LAST[(i // 10) % 10]
    return {
        "id": 100000 + i,
        "username": f"{first}{i}",
        "email": f"{first}.{last}{i}@example.com",
        "name": f"{first.title()} {last.title()}",
        "age": 18 + i % 60,
        "active": i % 3 != 0,
        "score": round(rng.random() * 100, 2),
        "tags": [TAGS[(i + k) % 8] for k in range(i % 4)],
        "address": {"street": f"{i % 997} Main St", "city": CITIES[i % 8], "zip": f"{i % 99991:05d}"},
    }


def users(size: int) -> bytes:
    return grown(size, user, lambda items: items)


def floats(size: int) -> bytes:
    return grown(size, lambda i, rng: rng.random() * 1000, lambda items: items)  # 16 to 17 significant digits


WORDS = ("naïve", "café", "日本語", "straße", "über", "data", "json", "Ωμέγα", "emoji 😀", "tab\there", 'say "hi"',
         "line\nbreak", "back\\slash", "plain", "text", "ok")


def tweet(i: int, rng: random.Random) -> dict:
    words = [WORDS[rng.randrange(len(WORDS))] for _ in range(12)]
    first = FIRST[i % 10]
    return {
        "id": 505874924095815681 + i,
        "created_at": f"Sun Aug 31 00:{i % 60:02d}:{(i * 7) % 60:02d} +0000 2014",
        "text": " ".join(words),
        "source": '<a href="http://twitter.com/download/iphone" rel="nofollow">Twitter for iPhone</a>',
        "truncated": False,
        "in_reply_to_status_id": 505874728897085440 + i if i % 3 == 0 else None,
        "in_reply_to_screen_name": f"{first}_{i % 100}" if i % 3 == 0 else None,
        "user": {
            "id": 1186275104 + i % 500,
            "screen_name": f"{first}_{i % 500}",
            "name": f"{first.title()} {LAST[i % 10].title()} ✓",
            "description": " ".join(words[:6]),
            "followers_count": rng.randrange(10**6),
            "friends_count": rng.randrange(10**4),
            "verified": i % 7 == 0,
            "lang": ("ja", "en", "es")[i % 3],
            "profile_image_url": f"http://pbs.twimg.com/profile_images/{i % 500}/avatar_normal.jpeg",
        },
        "retweet_count": rng.randrange(1000),
        "favorite_count": rng.randrange(1000),
        "entities": {
            "hashtags": [{"text": WORDS[(i + k) % len(WORDS)], "indices": [k * 5, k * 5 + 4]} for k in range(i % 3)],
            "user_mentions": [
                {"id": 1000 + i + k, "screen_name": f"m{i + k}", "name": FIRST[(i + k) % 10], "indices": [0, 9]}
                for k in range(i % 2)
            ],
            "urls": [],
        },
        "favorited": False,
        "retweeted": False,
        "lang": ("ja", "en", "es")[i % 3],
    }


def twitter(size: int) -> bytes:
    return grown(size, tweet, lambda items: {"statuses": items}, ensure_ascii=False)


def performance(i: int, rng: random.Random) -> dict:
    return {
        "id": 339887544 + i,
        "eventId": 138586341 + i % 180,
        "logo": f"/images/UE0AAAAACEKo6QAAAAZDSVRN/{i % 50}" if i % 4 == 0 else None,
        "name": None,
        "prices": [
            {"amount": 90250 - 1000 * k, "audienceSubCategoryId": 337100890, "seatCategoryId": 338937295 + k}
            for k in range(1 + i % 3)
        ],
        "seatCategories": [
            {"areas": [{"areaId": 205705993 + a, "blockIds": []} for a in range(1 + (i + k) % 4)],
             "seatCategoryId": 338937295 + k}
            for k in range(1 + i % 3)
        ],
        "seatMapImage": None,
        "start": 1372701600000 + 86400000 * i,
        "venueCode": "PLEYEL_PLEYEL",
    }


def citm(size: int) -> bytes:
    def wrap(performances: list) -> dict:
        events = {
            str(138586341 + e): {
                "description": None,
                "id": 138586341 + e,
                "logo": f"/images/UE0AAAAACEKo6QAAAAZDSVRN/{e}" if e % 2 else None,
                "name": f"Concert {e}",
                "subTopicIds": [337184269, 337184283 + e % 3],
                "subjectCode": None,
                "subtitle": None,
                "topicIds": [324846099, 107888604],
            }
            for e in range(min(180, len(performances)))
        }
        return {"areaNames": {str(205705993 + a): f"Area {a}" for a in range(4)}, "events": events,
                "performances": performances}

    return grown(size, performance, wrap)


def feature(i: int, rng: random.Random) -> dict:
    x, y = -65.0 - rng.random() * 70, 42.0 + rng.random() * 20
    ring = []
    for _ in range(200):
        x += rng.random() * 0.01 - 0.005
        y += rng.random() * 0.01 - 0.005
        ring.append([round(x, 12), round(y, 12)])  # as in survey data: 14 to 15 significant digits
    return {"type": "Feature", "properties": {"name": f"Region {i}"},
            "geometry": {"type": "Polygon", "coordinates": [ring]}}


def canada(size: int) -> bytes:
    def make(i: int, rng: random.Random) -> dict:
        f = feature(i, rng)
        if size < 10_000:  # a small document: a short ring
            f["geometry"]["coordinates"][0] = f["geometry"]["coordinates"][0][:8]
        return f

    return grown(size, make, lambda items: {"type": "FeatureCollection", "features": items})


def long_string(i: int, rng: random.Random) -> str:
    # Quotes, a tab, a line feed and a control character escaped; accents, CJK and an emoji as raw UTF-8,
    # in runs long enough to cross 16- and 32-byte boundaries.
    return (f'caf\u00e9 "{i}"\t\u65e5\u672c\u8a9e\u306e\u6587\u7ae0\n\x01 \u2713 {i} \U0001f600 end of the line, '
            f"Stra\u00dfe \u00fcber Gr\u00f6\u00dfe \u03a9\u03bc\u03ad\u03b3\u03b1 {rng.randrange(10**6)}")


def strings(size: int) -> bytes:
    return grown(size, long_string, lambda items: items, ensure_ascii=False)


class Kind(NamedTuple):
    name: str
    schema: object
    make: Callable[[int], bytes]


KINDS = [
    Kind("users", list[User], users),
    Kind("floats", list[float], floats),
    Kind("twitter", Twitter, twitter),
    Kind("citm", Citm, citm),
    Kind("canada", Canada, canada),
    Kind("strings", list[str], strings),
]

SIZES = {"1KB": 1_000, "1MB": 1_000_000, "100MB": 100_000_000}
