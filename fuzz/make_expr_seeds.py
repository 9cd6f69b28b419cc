#!/usr/bin/python3
"""Writes the seed corpus of expr_fuzzer into OUT_DIR, one expression per file.

Usage: make_expr_seeds.py OUT_DIR

The seeds name the fields of the fuzzer's three tables (see expr_fuzzer.cpp)
and cover every word of the language once: index keys, filters with
patterns, the number kinds mixed, and a few texts the parser must refuse.
"""

import hashlib
import os
import sys

SEEDS = [
    # Index keys.
    "NAME",
    "UPPER(NAME) + DTOS(BIRTH)",
    "STR(AMOUNT, 10, 2) + NAME",
    "SUBSTR(NAME, 2, 3) + LOWER(UPPER)",
    "DTOS(DAY) + TITLE",
    "STR(ID) + STR(SEQ, 5)",
    "CODE + DTOS(WHEN)",
    "STR(KOUNT, 8, 2) + STR(PART, 6, 1)",
    # Filters.
    "NAME = 'Ama*' AND AMOUNT > 10",
    "NAME = '*grace' OR NAME = '*zing*'",
    "UPPER(TITLE) = 'A*' AND ID <> 7",
    "NOT FLAG OR QTY >= -5",
    "DTOS(BIRTH) > '19991231' AND BIG < 5000000001",
    "COUNT * 2 + QTY / 3 - RATE = 14.5",
    "BIG + COUNT > AMOUNT * 1.5e2",
    "PRICE * -2 <= SEQ",
    "STAMP > DAY OR DONE",
    "RATIO / KOUNT >= PART AND CODE <> 'x'",
    "E3 + $1F = 31",
    "(((NAME))) = (\"Amazing grace\")",
    "LOWERCASE(SUBS(NAME, 1, 4)) = 'amaz'",
    # Refused.
    "NAME = ",
    "UPPER(",
    "((NAME)",
    "NAME NAME",
    "SUBSTR(NAME,,1)",
    "NOTES = 'x'",
    "CASH > 1",
    "NOSUCH + 1",
    "1 / 0",
    "STR(1, 2, 3, 4)",
    "'unterminated",
    "AMOUNT > 1.2.3",
    "$",
    "- - + - 5",
    "+@ 1",
    # Nesting, long chains and a long value. The nesting and length limits
    # themselves are left to the unit tests: a text near them takes long
    # enough to compile that the fuzzer would spend its time there.
    "(" * 100 + "NAME" + ")" * 100,
    "UPPER(" * 60 + "NAME" + ")" * 60,
    "NOT " * 60 + "FLAG",
    "+".join(["QTY"] * 60),
    " + ".join(["STR(AMOUNT, 255, 18)"] * 5),
    "-" * 200 + "1",
]


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    for text in SEEDS:
        data = text.encode("latin-1")
        name = hashlib.sha1(data).hexdigest()
        with open(os.path.join(out, name), "wb") as f:
            f.write(data)


if __name__ == "__main__":
    main()
