#!/usr/bin/python3
"""Writes the seed corpus of index_fuzzer into OUT_DIR.

Usage: make_index_seeds.py FIXTURES_DIR OUT_DIR [MAX_LEN]

Seeds are the index files other programs wrote (FIXTURES_DIR, read here at
run time so that no binary copy lives in the tree), each behind the fuzzer's
options byte: once to be read, once to be changed exclusively, once shared.
Files longer than fits are cut: a cut index is a damaged one.
"""

import hashlib
import os
import sys

MDX = 0x01
READ_ONLY = 0 << 1
EXCLUSIVE = 1 << 1
SHARED = 2 << 1


def main():
    fixtures, out = sys.argv[1], sys.argv[2]
    max_len = int(sys.argv[3]) if len(sys.argv) > 3 else 65536
    os.makedirs(out, exist_ok=True)
    count = 0
    for folder in ("xbase64-4", "xbase64"):
        path = os.path.join(fixtures, folder)
        for name in sorted(os.listdir(path)):
            lower = name.lower()
            if not (lower.endswith(".mdx") or lower.endswith(".ndx")):
                continue
            with open(os.path.join(path, name), "rb") as f:
                image = f.read()[: max_len - 1]
            kind = MDX if lower.endswith(".mdx") else 0
            for mode in (READ_ONLY, EXCLUSIVE, SHARED):
                seed = bytes([kind | mode]) + image
                digest = hashlib.sha1(seed).hexdigest()
                with open(os.path.join(out, digest), "wb") as f:
                    f.write(seed)
                count += 1
    print(f"{count} index seeds in {out}")


if __name__ == "__main__":
    main()
