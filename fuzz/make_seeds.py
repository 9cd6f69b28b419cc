#!/usr/bin/python3
"""Writes the seed corpus of table_fuzzer into OUT_DIR.

Usage: make_seeds.py FIXTURES_DIR OUT_DIR [MAX_LEN]

Seeds come from the tables other programs wrote (FIXTURES_DIR, read here at
run time so that no binary copy lives in the tree) and from a few tiny tables
built below. Each seed has the fuzzer's input layout: an options byte, the
table image's length (LE16), the table image, the memo image. Tables longer
than fits are cut after a whole record; the record count is taken from the
file size, so a cut table is still a table.

The byte layouts come from the engine's layout headers, dbf/table_format.h
and dbf/memo_format.h, whose constants are read here by name (TF.kTypeOffset,
MF.kDbaseBlockSizeOffset): the hand-made tables follow the header that the
engine reads them with.
"""

import hashlib
import os
import re
import struct
import sys

MODE_READ_ONLY = 0
MODE_EXCLUSIVE = 1
MODE_MEMORY = 2
MODE_SHARED = 3
FPT_NAME = 0x04
NO_MEMO = 0x08

TABLE_BUDGET = 40 * 1024  # the rest of MAX_LEN is for the memo image


class Layout:
    """The integer constants of a layout header: `constexpr T kName = value;`,
    where value is a number, a character literal or an expression of
    earlier constants."""

    def __init__(self, header):
        path = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", header)
        with open(path, encoding="utf-8") as f:
            text = f.read()
        for m in re.finditer(r"constexpr\s+[\w:]+\s+(k\w+)\s*=\s*([^;{]+);", text):
            value = re.sub(r"'(.)'", lambda c: str(ord(c.group(1))), m.group(2))
            if not re.fullmatch(r"[\w\s|+*()-]+", value):
                continue
            setattr(self, m.group(1), eval(value, {}, dict(vars(self))))


TF = Layout("dbf/table_format.h")
MF = Layout("dbf/memo_format.h")


def seed(options, table, memo=b""):
    return bytes([options]) + struct.pack("<H", len(table)) + table + memo


def cut_table(table, budget):
    if len(table) <= budget or len(table) < TF.kRecordSizeOffset + 2:
        return table[:budget]
    header_size = struct.unpack_from("<H", table, TF.kHeaderSizeOffset)[0]
    record_size = struct.unpack_from("<H", table, TF.kRecordSizeOffset)[0]
    if record_size == 0 or header_size > budget:
        return table[:budget]
    records = (budget - header_size) // record_size
    return table[: header_size + records * record_size]


# ---- Tiny hand-made tables ------------------------------------------------


def descriptor32(name, letter, size, decimals=0, flags=0, offset=0):
    d = bytearray(TF.kDescriptorSize)
    d[TF.kNameOffset : TF.kNameOffset + len(name)] = name.encode()
    d[TF.kTypeOffset] = ord(letter)
    struct.pack_into("<I", d, TF.kFieldOffsetOffset, offset)
    d[TF.kSizeOffset] = size & 0xFF
    d[TF.kDecimalsOffset] = decimals
    d[TF.kFlagsOffset] = flags
    return bytes(d)


def descriptor48(name, letter, size, decimals=0, autoinc=0):
    d = bytearray(TF.kDescriptorSize7)
    d[TF.kNameOffset : TF.kNameOffset + len(name)] = name.encode()
    d[TF.kTypeOffset7] = ord(letter)
    d[TF.kSizeOffset7] = size
    d[TF.kDecimalsOffset7] = decimals
    struct.pack_into("<I", d, TF.kAutoIncOffset7, autoinc)
    return bytes(d)


def fixed_part(size, version, count, header_size, record_size):
    """The fixed part of a header, dated 2025-01-01."""
    head = bytearray(size)
    head[TF.kVersionOffset] = version
    head[TF.kDateYearOffset] = 125
    head[TF.kDateMonthOffset] = 1
    head[TF.kDateDayOffset] = 1
    struct.pack_into("<I", head, TF.kRecordCountOffset, count)
    struct.pack_into("<H", head, TF.kHeaderSizeOffset, header_size)
    struct.pack_into("<H", head, TF.kRecordSizeOffset, record_size)
    return head


def table32(version, lang_id, fields, records, foxpro=False):
    """fields: (name, letter, size, decimals, flags); records: bytes images."""
    record_size = TF.kStatusSize + sum(f[2] for f in fields)
    descriptors = b""
    offset = TF.kStatusSize
    for name, letter, size, decimals, flags in fields:
        descriptors += descriptor32(name, letter, size, decimals, flags, offset)
        offset += size
    backlink = bytes(TF.kFoxProBacklinkSize) if foxpro else b""
    header_size = TF.kFixedPart + len(descriptors) + 1 + len(backlink)
    head = fixed_part(TF.kFixedPart, version, len(records), header_size, record_size)
    head[TF.kLangIdOffset] = lang_id
    body = bytes(head) + descriptors + bytes([TF.kTerminator]) + backlink
    return body + b"".join(records) + bytes([TF.kEndOfFile])


def dbt3(memos):
    """dBase III memo file: 512-byte blocks, memos end with 1A 1A."""
    block = MF.kDefaultBlockSize
    blocks = [bytearray(MF.kFileHeaderSize)]
    numbers = []
    for text in memos:
        numbers.append(len(blocks))
        data = text + bytes([MF.kEndOfMemo]) * MF.kDbase3TerminatorSize
        data += bytes([MF.kBlank]) * (-len(data) % block)
        blocks += [data[i : i + block] for i in range(0, len(data), block)]
    struct.pack_into("<I", blocks[0], MF.kNextFreeOffset, len(blocks))
    blocks[0][MF.kDbaseVersionOffset] = MF.kDbase3Version
    return b"".join(bytes(b) for b in blocks), numbers


def dbt4(memos, block=MF.kDefaultBlockSize):
    """dBase IV memo file: FF FF 08 00, LE32 length + 8, data."""
    first = max(1, MF.kFileHeaderSize // block)
    out = bytearray(first * block)
    numbers = []
    for text in memos:
        numbers.append(len(out) // block)
        data = (b"\xff\xff\x08\x00" + struct.pack("<I", len(text) + MF.kMemoHeaderSize) +
                text)
        out += data + bytes([MF.kBlank]) * (-len(data) % block)
    struct.pack_into("<I", out, MF.kNextFreeOffset, len(out) // block)
    struct.pack_into("<H", out, MF.kDbaseBlockSizeOffset, block)
    return bytes(out), numbers


def fpt(memos, block=64):
    """FoxPro memo file: big-endian header, BE32 type and length per memo."""
    first = (MF.kFileHeaderSize + block - 1) // block
    out = bytearray(first * block)
    numbers = []
    for text in memos:
        numbers.append(len(out) // block)
        data = struct.pack(">II", MF.kFoxTextType, len(text)) + text
        out += data + bytes([MF.kBlank]) * (-len(data) % block)
    struct.pack_into(">I", out, MF.kNextFreeOffset, len(out) // block)
    struct.pack_into(">H", out, MF.kFoxBlockSizeOffset, block)
    return bytes(out), numbers


def hand_made():
    seeds = {}
    # dBase III: character, numeric, date, logical; one live, one deleted.
    fields = [("NAME", "C", 8, 0, 0), ("QTY", "N", 5, 2, 0), ("DAY", "D", 8, 0, 0),
              ("OK", "L", 1, 0, 0)]
    recs = [b" Amazing 12.5020250101T", b"*Grace   -3.00        ?"]
    seeds["db3_plain"] = seed(MODE_READ_ONLY | NO_MEMO, table32(TF.kVersionDbase, 0, fields, recs))

    # dBase III with a memo.
    memo, numbers = dbt3([b"first verse\r\nsecond", b"x" * 700])
    fields = [("TITLE", "C", 6, 0, 0), ("LYRICS", "M", 10, 0, 0)]
    recs = [b" Hymn 1%10d" % numbers[0], b" Hymn 2%10d" % numbers[1], b" Blank           "]
    t = table32(TF.kVersionDbase | TF.kVersionMemo, 0, fields, recs)
    seeds["db3_memo"] = seed(MODE_READ_ONLY, t, memo)
    seeds["db3_memo_write"] = seed(MODE_EXCLUSIVE, t, memo)
    seeds["db3_memo_shared"] = seed(MODE_SHARED, t, memo)

    # dBase IV with a memo in 512- and 1024-byte blocks, language driver 0x57.
    for block in (512, 1024):
        memo, numbers = dbt4([b"refrain", b"y" * 1500], block)
        fields = [("TITLE", "C", 6, 0, 0), ("LYRICS", "M", 10, 0, 0), ("N", "F", 8, 3, 0)]
        recs = [b" Hymn 1%10d   1.500" % numbers[0], b" Hymn 2%10d  -2.000" % numbers[1]]
        t = table32(TF.kVersionDbase | TF.kVersionDbase4Memo, 0x57, fields, recs)
        seeds["db4_memo_%d" % block] = seed(MODE_READ_ONLY, t, memo)
        seeds["db4_memo_%d_write" % block] = seed(MODE_EXCLUSIVE, t, memo)

    # FoxPro 2 with a memo in 64-byte blocks; Visual FoxPro with binary
    # fields, a 4-byte memo reference and null flags.
    memo, numbers = fpt([b"fox memo", b"z" * 300])
    fields = [("TITLE", "C", 6, 0, 0), ("NOTES", "M", 10, 0, 0)]
    recs = [b" Fox  1%10d" % numbers[0], b" Fox  2%10d" % numbers[1]]
    t = table32(TF.kVersionFoxProMemo, 0x03, fields, recs, foxpro=True)
    seeds["fox_memo"] = seed(MODE_READ_ONLY | FPT_NAME, t, memo)
    seeds["fox_memo_write"] = seed(MODE_EXCLUSIVE | FPT_NAME, t, memo)
    seeds["fox_memo_shared"] = seed(MODE_SHARED | FPT_NAME, t, memo)

    fields = [("ID", "I", 4, 0, 0), ("PRICE", "Y", 8, 4, 0), ("WHEN", "T", 8, 0, 2),
              ("RATE", "B", 8, 2, 2), ("NOTES", "M", 4, 0, 2), ("_NullFlags", "0", 1, 0, 5)]
    rec1 = (b" " + struct.pack("<i", 7) + struct.pack("<q", 125000) +
            struct.pack("<ii", 2460000, 3600000) + struct.pack("<d", 2.5) +
            struct.pack("<i", numbers[0]) + b"\x00")
    rec2 = b" " + bytes(4 + 8 + 8 + 8 + 4) + b"\x07"
    t = table32(TF.kVersionVisualFoxPro, 0x03, fields, [rec1, rec2], foxpro=True)
    seeds["vfp_binary"] = seed(MODE_READ_ONLY | FPT_NAME, t, memo)
    seeds["vfp_binary_write"] = seed(MODE_EXCLUSIVE | FPT_NAME, t, memo)
    seeds["vfp_binary_memory"] = seed(MODE_MEMORY | FPT_NAME, t, memo)

    # dBase 7: 48-byte descriptors, autoincrement, binary fields, a
    # language-driver name and a field properties block with a default.
    descriptors = (descriptor48("ID", "+", 4, 0, 3) + descriptor48("NAME", "C", 10) +
                   descriptor48("WHEN", "@", 8) + descriptor48("AMOUNT", "O", 8) +
                   descriptor48("LYRICS", "M", 10))
    record_size = 1 + 4 + 10 + 8 + 8 + 10
    props_at = TF.kFixedPart7 + len(descriptors) + 1
    # Properties: the block header, then one entry (a default for field 2)
    # and its data; distances count from the block's start.
    head = bytearray(TF.kPropertiesHeaderSize)
    struct.pack_into("<H", head, TF.kPropertyCountOffset, 1)
    struct.pack_into("<H", head, TF.kPropertyFirstOffset, TF.kPropertiesHeaderSize)
    entry = bytearray(TF.kPropertyEntrySize)
    struct.pack_into("<H", entry, TF.kPropertyFieldOffset, 2)
    entry[TF.kPropertyKindOffset] = TF.kPropertyDefault
    struct.pack_into("<H", entry, TF.kPropertyDataOffset,
                     TF.kPropertiesHeaderSize + TF.kPropertyEntrySize)
    struct.pack_into("<H", entry, TF.kPropertyLengthOffset, 7)
    props = bytes(head) + bytes(entry) + b"default"
    header_size = props_at + len(props)
    head = fixed_part(TF.kFixedPart7, TF.kVersionDbase7 | TF.kVersionDbase4Memo, 1, header_size,
                      record_size)
    name = b"DBWINUS0"
    head[TF.kLangNameOffset : TF.kLangNameOffset + len(name)] = name
    memo, numbers = dbt4([b"seven"], 512)
    rec = (b" " + struct.pack(">I", 1 ^ 0x80000000) + b"Level 7   " +
           struct.pack(">d", 63_000_000_000_000.0) +
           struct.pack(">Q", struct.unpack(">Q", struct.pack(">d", 1.5))[0] | (1 << 63)) +
           b"%10d" % numbers[0])
    t = bytes(head) + descriptors + bytes([TF.kTerminator]) + props + rec + bytes([TF.kEndOfFile])
    seeds["db7_props"] = seed(MODE_READ_ONLY, t, memo)
    seeds["db7_props_write"] = seed(MODE_EXCLUSIVE, t, memo)
    seeds["db7_props_shared"] = seed(MODE_SHARED, t, memo)

    # A dBase IV table with a _DBASELOCK field and a wrong record count.
    fields = [("_DBASELOCK", "C", 16, 0, 0), ("A", "N", 3, 0, 0)]
    t = bytearray(table32(TF.kVersionDbase, 0x57, fields, [b" " + bytes(16) + b" 42"]))
    struct.pack_into("<I", t, TF.kRecordCountOffset, 9)
    seeds["db4_lock_count"] = seed(MODE_EXCLUSIVE | NO_MEMO, bytes(t))
    return seeds


# ---- Fixtures -------------------------------------------------------------


def from_fixtures(fixtures, max_len):
    seeds = {}
    for folder in ("pydbf", "xbase64", os.path.join("found", "sample_tables")):
        path = os.path.join(fixtures, folder)
        if not os.path.isdir(path):
            sys.exit("make_seeds.py: fixture folder missing: %s" % path)
        for name in sorted(os.listdir(path)):
            stem, ext = os.path.splitext(name)
            if ext.lower() != ".dbf":
                continue
            with open(os.path.join(path, name), "rb") as f:
                table = cut_table(f.read(), TABLE_BUDGET)
            memo, naming = b"", NO_MEMO
            for memo_ext, flag in ((".dbt", 0), (".fpt", FPT_NAME)):
                memo_path = os.path.join(path, stem + memo_ext)
                if os.path.exists(memo_path):
                    with open(memo_path, "rb") as f:
                        memo = f.read()
                    naming = flag
            memo = memo[: max(0, max_len - 3 - len(table))]
            for mode in (MODE_READ_ONLY, MODE_EXCLUSIVE, MODE_MEMORY, MODE_SHARED):
                seeds["%s_%d" % (stem, mode)] = seed(mode | naming, table, memo)
    return seeds


def main():
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    fixtures, out = sys.argv[1], sys.argv[2]
    max_len = int(sys.argv[3]) if len(sys.argv) > 3 else 65536
    os.makedirs(out, exist_ok=True)
    seeds = hand_made()
    seeds.update(from_fixtures(fixtures, max_len))
    for name, data in seeds.items():
        data = data[:max_len]
        digest = hashlib.sha1(data).hexdigest()[:12]
        with open(os.path.join(out, "seed-%s-%s" % (name, digest)), "wb") as f:
            f.write(data)
    print("%d seeds in %s" % (len(seeds), out))


if __name__ == "__main__":
    main()
