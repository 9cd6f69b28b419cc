#!/usr/bin/python3
"""Reads a table back with `dbftool dump` and with python3-dbfread and
compares both with the records the test expects.

Usage: read_back.py DBFTOOL TABLE EXPECTED_JSON

EXPECTED_JSON holds a list of records, each a map of field name to text
(UTF-8); the table must hold exactly these records in this order, deleted
records aside. Text fields compare without trailing blanks; memo texts
compare exactly with dbftool and as a prefix with dbfread, which reads 8
bytes too many from dBase IV memo blocks that start FF FF 08 00.

Prints every mismatch and exits non-zero when there is one.
"""
import json
import subprocess
import sys

import dbfread

DBFTOOL, TABLE, EXPECTED = sys.argv[1:4]
failures = []


def check(ok, what):
    if not ok:
        failures.append(what)


with open(EXPECTED, encoding="utf-8") as f:
    expected = json.load(f)

dump = subprocess.run([DBFTOOL, "dump", TABLE], capture_output=True, check=True,
                      encoding="utf-8").stdout
ours = [json.loads(line) for line in dump.splitlines()]
check(len(ours) == len(expected), "dbftool: %d records, expected %d" % (len(ours), len(expected)))
for number, (record, want) in enumerate(zip(ours, expected), 1):
    for name, text in want.items():
        got = record.get(name) or ""
        check(got.rstrip(" ") == text.rstrip(" "),
              "dbftool record %d %s: %r, expected %r" % (number, name, got, text))

table = dbfread.DBF(TABLE, load=True, char_decode_errors="replace")
memo_fields = {f.name for f in table.fields if f.type == "M"}
theirs = list(table.records)
check(len(theirs) == len(expected), "dbfread: %d records, expected %d" % (len(theirs), len(expected)))
for number, (record, want) in enumerate(zip(theirs, expected), 1):
    for name, text in want.items():
        got = record.get(name) or ""
        if name in memo_fields:
            ok = got.startswith(text) and len(got) <= len(text) + 8
        else:
            ok = got.rstrip(" ") == text.rstrip(" ")
        check(ok, "dbfread record %d %s: %r, expected %r" % (number, name, got, text))

for failure in failures:
    print("FAIL:", failure)
sys.exit(1 if failures else 0)
