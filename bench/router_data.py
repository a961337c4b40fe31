#!/usr/bin/env python3
"""Writes a router list body with the variety of a real inventory, seeded.

Usage: bench/router_data.py [--seed N] [--routers N] [--org-id UUID] [OUT]

Unlike the development server's generated routers (ASCII names of one
shape, IPv4 addresses, members in one order), the list has:
  - about 5 % of names with letters outside ASCII (accented Latin, Greek,
    Cyrillic, some wide CJK characters);
  - names of 6 to 30 characters in several shapes, several platforms and
    drift modes, IPv4 and IPv6 management addresses, timestamps with and
    without fractional seconds and offsets;
  - at lower rates: members in another order, members the client does not
    know (texts, numbers, nested objects and arrays), null for optional
    texts, and names with escapes (\\", \\u00e9, \\/).
The same seed and count give the same bytes. Only the standard library.
"""

import argparse
import json
import random
import sys

FIELDS = ["id", "org_id", "site_id", "name", "platform", "management_ip", "is_active", "drift_mode", "created_at"]
PLATFORMS = ["frr", "junos", "eos", "iosxr", "nxos", "sros", "vyos", "routeros", "bird"]
PLATFORM_WEIGHTS = [30, 22, 14, 12, 7, 5, 4, 3, 3]
DRIFT_MODES = ["alert", "auto_remediate", "ignore", "manual_review", "enforce"]
DRIFT_WEIGHTS = [50, 20, 10, 12, 8]
CITIES = ["fra", "ams", "lon", "par", "nyc", "sjc", "sin", "hkg", "syd", "gru", "jnb", "waw", "mad", "sto", "vie",
          "zrh", "mil", "dub", "ord", "dfw", "lax", "sea", "yyz", "nrt", "icn", "bom", "ath", "prg", "bud", "osl"]
ROLES = ["edge", "core", "border", "agg", "pe", "p", "rr", "bng", "peer", "transit", "dc", "lab"]
WORDS = ["primary", "backup", "upstream", "customer", "peering", "exchange", "metro", "ring", "north", "south",
         "east", "west", "campus", "datacenter", "colo", "tower", "fiber", "uplink", "spine", "leaf"]
NON_ASCII_NAMES = [
    "zürich-edge", "kraków-br", "são-paulo-core", "málaga-pe", "köln-agg", "göteborg-rr", "łódź-edge",
    "reykjavík-core", "orléans-pe", "bogotá-border", "αθήνα-edge", "θεσσαλονίκη-core", "москва-core",
    "санкт-петербург-pe", "київ-edge", "東京-edge", "大阪-core", "서울-pe", "北京-border", "香港-peer",
]
UNKNOWN_MEMBERS = [
    lambda r: ("serial", json.dumps(f"FX{r.randrange(10**7):07d}")),
    lambda r: ("uptime_seconds", str(r.randrange(10**9))),
    lambda r: ("cpu_load", f"{r.random() * 100:.2f}"),
    lambda r: ("rack", "null"),
    lambda r: ("managed", "true" if r.random() < 0.5 else "false"),
    lambda r: ("tags", json.dumps(r.sample(WORDS, r.randrange(0, 4)))),
    lambda r: ("location", json.dumps({"lat": round(r.uniform(-60, 70), 4), "lon": round(r.uniform(-180, 180), 4),
                                       "floor": r.randrange(1, 9)})),
    lambda r: ("firmware_version", json.dumps(f"{r.randrange(4, 24)}.{r.randrange(10)}R{r.randrange(1, 5)}")),
    lambda r: ("last_seen_at", "1.7e9"),
]


def uuid(r):
    b = bytearray(r.getrandbits(128).to_bytes(16, "big"))
    b[6] = (b[6] & 0x0F) | 0x40
    b[8] = (b[8] & 0x3F) | 0x80
    h = b.hex()
    return f"{h[:8]}-{h[8:12]}-{h[12:16]}-{h[16:20]}-{h[20:]}"


def name(r, i):
    roll = r.random()
    if roll < 0.05:
        return f"{r.choice(NON_ASCII_NAMES)}-{r.randrange(1, 40):02d}"
    if roll < 0.35:
        return f"{r.choice(ROLES)}{r.randrange(1, 200)}.{r.choice(CITIES)}{r.randrange(1, 9)}"
    if roll < 0.70:
        return f"{r.choice(ROLES)}-{r.choice(CITIES)}-{r.randrange(1, 100):02d}"
    if roll < 0.90:
        words = "-".join(r.sample(WORDS, r.randrange(2, 4)))
        return f"{r.choice(CITIES)}-{words}-{r.choice(ROLES)}-{i % 1000:03d}"
    return f"{r.choice(CITIES)}{r.randrange(1, 9)}-{r.choice(ROLES)}{r.randrange(1, 20)}"


def address(r):
    if r.random() < 0.7:
        return f"10.{r.randrange(256)}.{r.randrange(256)}.{r.randrange(1, 255)}"
    shape = r.randrange(3)
    if shape == 0:
        return f"2001:db8:{r.randrange(1, 0xFFFF):x}::{r.randrange(1, 0xFFFF):x}"
    if shape == 1:
        return f"fd00:{r.randrange(0xFFFF):x}:{r.randrange(0xFFFF):x}:{r.randrange(0xFFFF):x}::1"
    return ":".join(f"{r.randrange(0x10000):x}" for _ in range(8))


def timestamp(r):
    base = (f"20{r.randrange(19, 26)}-{r.randrange(1, 13):02d}-{r.randrange(1, 29):02d}"
            f"T{r.randrange(24):02d}:{r.randrange(60):02d}:{r.randrange(60):02d}")
    roll = r.random()
    if roll < 0.4:
        return base + "Z"
    if roll < 0.8:
        digits = r.choice([3, 6, 9])
        return f"{base}.{r.randrange(10**digits):0{digits}d}Z"
    return base + r.choice(["+02:00", "-05:00", "+05:30", ".5+01:00"])


def escaped(text, r):
    """A JSON string of `text` with some characters escaped as a service may."""
    out = []
    for ch in text:
        if ch == '"' or ch == "\\":
            out.append("\\" + ch)
        elif ord(ch) >= 0x80 and r.random() < 0.7:
            code = ord(ch)
            if code > 0xFFFF:
                code -= 0x10000
                out.append(f"\\u{0xD800 + (code >> 10):04x}\\u{0xDC00 + (code & 0x3FF):04x}")
            else:
                out.append(f"\\u{code:04x}")
        elif ch == "/" and r.random() < 0.5:
            out.append("\\/")
        else:
            out.append(ch)
    return '"' + "".join(out) + '"'


def router(r, i, org_id, sites):
    n = name(r, i)
    texts = {
        "id": uuid(r), "org_id": org_id, "site_id": r.choice(sites), "name": n,
        "platform": r.choices(PLATFORMS, PLATFORM_WEIGHTS)[0], "management_ip": address(r),
        "drift_mode": r.choices(DRIFT_MODES, DRIFT_WEIGHTS)[0], "created_at": timestamp(r),
    }
    members = {k: json.dumps(v, ensure_ascii=False) for k, v in texts.items()}
    members["is_active"] = "true" if r.random() < 0.9 else "false"
    if r.random() < 0.01:  # escapes in the name
        special = r.choice(['core "old" {}', "z\u00fcrich/{}", "\u00e9vry-{}", "caf\u00e9 \\ {}", "\U0001F310-net-{}"])
        members["name"] = escaped(special.format(i), r)
    if r.random() < 0.02:  # null for optional texts
        for key in r.sample(["site_id", "management_ip", "platform", "drift_mode"], r.randrange(1, 3)):
            members[key] = "null"
    order = list(FIELDS)
    if r.random() < 0.02:  # another order
        r.shuffle(order)
    pairs = [(k, members[k]) for k in order]
    if r.random() < 0.02:  # members the client does not know
        for make in r.sample(UNKNOWN_MEMBERS, r.randrange(1, 4)):
            pairs.insert(r.randrange(len(pairs) + 1), make(r))
    return "{" + ",".join(f'"{k}":{v}' for k, v in pairs) + "}"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--seed", type=int, default=30)
    parser.add_argument("--routers", type=int, default=100000)
    parser.add_argument("--org-id", default="00000000-0000-4000-8000-000000000001")
    parser.add_argument("out", nargs="?", default="-")
    args = parser.parse_args()
    r = random.Random(args.seed)
    sites = [uuid(r) for _ in range(40)]
    body = "[" + ",".join(router(r, i, args.org_id, sites) for i in range(1, args.routers + 1)) + "]"
    data = body.encode("utf-8")
    if args.out == "-":
        sys.stdout.buffer.write(data)
    else:
        with open(args.out, "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
