#!/usr/bin/python3
"""Tables passed back and forth between us and other DBF programs.

Each case makes a table with one program, writes to it with the other
(dbftool append after a peer, a peer after dbftool), and then has every
reader that knows the table's level read it back: dbftool, python3-dbfread,
python3-dbf and pgdbf. Every value must be what was
put in, for every reader.

Which readers read what:
  python3-dbf  dBase III (0x03, 0x83), FoxPro 2 (0xF5), Visual FoxPro (0x30,
               0x31); no dBase IV memo tables, no dBase 7.
  dbfread      every level but dBase 7 (48-byte descriptors).
  pgdbf        tables without memos, and FoxPro tables (it fails on dBase
               memo files, and on a FoxPro 2 table with the backlink area
               of Visual FoxPro); no picture (P) fields; general fields
               in a form of its own (not compared). It leaves deleted
               records out.

Known faults of the peers, allowed for here:
  - dbfread takes the length after FF FF 08 00 as the text length, while it
    counts the 8 header bytes: it reads 8 bytes too many of a dBase IV memo,
    so only the start of its text is compared.

Usage: exchange_check.py DBFTOOL FIXTURES WORKDIR
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import datetime
import decimal
import json
import os
import shutil
import subprocess
import sys

import dbf
import dbfread

DBFTOOL, FIXTURES, WORK = sys.argv[1:4]
HERE = os.path.dirname(os.path.abspath(__file__))
passed = failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAIL:", what)


def tool(*args, stdin=None, ok=True):
    r = subprocess.run([DBFTOOL, *args], input=stdin, capture_output=True, text=True)
    if ok and r.returncode != 0:
        raise RuntimeError("dbftool %s: %s" % (" ".join(args), r.stderr.strip()))
    return r


def append(path, records):
    tool("append", path, stdin="".join(json.dumps(r, ensure_ascii=False) + "\n" for r in records))


def fresh(name):
    path = os.path.join(WORK, name + ".dbf")
    for ext in (".dbf", ".dbt", ".fpt", ".cpg"):
        if os.path.exists(path[:-4] + ext):
            os.remove(path[:-4] + ext)
    return path


# ---- Readers: each gives the records in file order as {NAME: value} with
# "_deleted", values as dbftool dumps them, or raises.

def plain(value):
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%S")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, decimal.Decimal):
        return float(value)
    return value


def read_dbftool(path, encoding):
    out = []
    for line in tool("dump", path, "--deleted").stdout.splitlines():
        record = json.loads(line)
        record.pop("_recno")
        out.append(record)
    return out


def read_dbfread(path, encoding):
    table = dbfread.DBF(path, encoding=encoding, load=True)
    return order_by_deleted(path, list(table.records), list(table.deleted))


def deleted_flags(path):
    """The status byte of every record, from the file itself."""
    with open(path, "rb") as f:
        head = f.read(32)
        count = int.from_bytes(head[4:8], "little")
        header = int.from_bytes(head[8:10], "little")
        size = int.from_bytes(head[10:12], "little")
        flags = []
        for n in range(count):
            f.seek(header + n * size)
            flags.append(f.read(1) == b"*")
    return flags


def order_by_deleted(path, live, gone):
    """dbfread keeps live and deleted records apart: the file order comes
    back from the status bytes."""
    live, gone = iter(live), iter(gone)
    out = []
    for deleted in deleted_flags(path):
        r = {k.upper(): plain(v) for k, v in next(gone if deleted else live).items()}
        r["_deleted"] = deleted
        out.append(r)
    return out


def read_python_dbf(path, encoding):
    table = dbf.Table(path, codepage=encoding)
    table.open(dbf.READ_ONLY)
    try:
        names = [n for n in table.field_names]
        out = []
        for rec in table:
            r = {"_deleted": bool(dbf.is_deleted(rec))}
            for n in names:
                v = rec[n]
                if v is None or (hasattr(v, "isoformat") and not v):
                    v = None  # an empty date
                elif hasattr(v, "isoformat") and type(v).__name__ in ("Date", "DateTime"):
                    v = v._date if hasattr(v, "_date") else v
                    v = v._datetime if hasattr(v, "_datetime") else v
                if type(v).__name__ == "Logical":
                    v = None if v is dbf.Unknown else bool(v)
                r[n.upper()] = plain(v)
            out.append(r)
        return out
    finally:
        table.close()


def read_pgdbf(path, encoding):
    memo = [path[:-4] + ext for ext in (".fpt", ".dbt") if os.path.exists(path[:-4] + ext)]
    args = ["pgdbf", "-P", "-s", encoding] + (["-m", memo[0]] if memo else []) + [path]
    r = subprocess.run(args, capture_output=True)
    if r.returncode != 0:
        raise RuntimeError("pgdbf exit status %d: %s" % (r.returncode, r.stderr.decode()[:200]))
    text = r.stdout.decode("utf-8")
    create = text[text.index("CREATE TABLE"):]
    columns = []
    for part in create[create.index("(") + 1:create.index(");")].split(", "):
        if part.split(" ")[0] and not part[0].isdigit():
            columns.append((part.split(" ")[0].upper(), part.split(" ", 1)[1]))
    rows = text[text.index("FROM STDIN\n") + len("FROM STDIN\n"):].split("\n\\.\n")[0]
    out = []
    for line in rows.split("\n") if rows else []:
        r = {"_deleted": False}
        for (name, kind), cell in zip(columns, line.split("\t")):
            r[name] = pg_value(kind, cell)
        out.append(r)
    return out


def pg_value(kind, cell):
    if cell == "\\N":
        return None
    cell = cell.replace("\\r", "\r").replace("\\n", "\n").replace("\\t", "\t") \
        .replace("\\\\", "\\")
    if kind.startswith(("NUMERIC", "DECIMAL", "DOUBLE", "INTEGER", "SMALLINT", "BIGINT")):
        return float(cell)
    if kind.startswith("BOOLEAN"):
        return cell.lower() in ("t", "true")
    if kind.startswith("TIMESTAMP"):
        if cell.startswith("J"):  # a Julian day number and the time
            day, time = cell[1:].split(" ")
            cell = datetime.date.fromordinal(int(day) - 1721425).isoformat() + " " + time
        return cell.replace(" ", "T")[:19]
    return cell


READERS = {
    "dbftool": read_dbftool,
    "dbfread": read_dbfread,
    "python3-dbf": read_python_dbf,
    "pgdbf": read_pgdbf,
}


# ---- Comparing -------------------------------------------------------------

def same(got, want, memo_prefix=False):
    if isinstance(got, str):
        got = got.rstrip(" ")
    if isinstance(want, str):
        want = want.rstrip(" ")
    if got in ("", None) and want in ("", None) and not isinstance(got, (int, float)) \
            and not isinstance(want, (int, float)):
        return True  # no memo, no text: the same to a user
    if isinstance(want, bool) or isinstance(got, bool):
        return got is want or got == want and type(got) is type(want)
    if isinstance(want, (int, float)) and isinstance(got, (int, float)):
        return abs(got - want) <= 1e-9 * max(1, abs(want))
    if memo_prefix and isinstance(got, str) and isinstance(want, str):
        return got.startswith(want) and len(got) <= len(want) + 8
    return got == want


def compare(label, reader, path, encoding, want, memo_fields=(), skip=(), **options):
    try:
        got = READERS[reader](path, encoding, **options)
    except Exception as e:  # a peer that fails on our table is what this looks for
        check(False, "%s: %s fails: %s: %s" % (label, reader, type(e).__name__, e))
        return
    if reader == "pgdbf":
        want = [w for w in want if not w["_deleted"]]
    check(len(got) == len(want), "%s: %s reads %d records, want %d" % (label, reader, len(got), len(want)))
    for n, (g, w) in enumerate(zip(got, want), 1):
        for name, value in w.items():
            if name in skip:
                continue
            prefix = reader == "dbfread" and name in memo_fields and memo_prefix(path)
            check(name in g and same(g[name], value, prefix),
                  "%s: %s record %d %s: %r, want %r" % (label, reader, n, name, g.get(name, "(none)"), value))


def memo_prefix(path):
    with open(path, "rb") as f:
        return f.read(1)[0] in (0x8B, 0x8C, 0xCB, 0xFB)


def read_all(label, path, encoding, want, readers, memo_fields=(), **options):
    for reader in readers:
        compare(label, reader, path, encoding, want, memo_fields, **options.get(reader, {}))


def ends_with_eof(label, path):
    with open(path, "rb") as f:
        data = f.read()
    count = int.from_bytes(data[4:8], "little")
    header = int.from_bytes(data[8:10], "little")
    size = int.from_bytes(data[10:12], "little")
    check(len(data) == header + count * size + 1 and data[-1] == 0x1A,
          "%s: the file is %d bytes ending in %02X, want %d ending in 1A" %
          (label, len(data), data[-1], header + count * size + 1))


# ---- Cases -----------------------------------------------------------------

def python_dbf_append(path, rows):
    table = dbf.Table(path)
    table.open(dbf.READ_WRITE)
    try:
        for row in rows:
            table.append(row)
    finally:
        table.close()


def memo_layout_by_version():
    """A dBase III table with a language driver (python3-dbf), memos from
    both; and xbase64's dBase IV table without one, with our memo."""
    path = fresh("db3_cp1252")
    table = dbf.Table(path, "NAME C(20); NOTES M", dbf_type="db3", codepage="cp1252")
    table.open(dbf.READ_WRITE)
    table.append(("first", "written by python3-dbf, café"))
    table.close()
    append(path, [{"NAME": "second", "NOTES": "appended by us: Grüße\r\nline two"}])
    python_dbf_append(path, [("third", "python3-dbf again")])
    append(path, [{"NAME": "fourth", "NOTES": "us again " * 100}])
    want = [{"_deleted": False, "NAME": n, "NOTES": t} for n, t in (
        ("first", "written by python3-dbf, café"),
        ("second", "appended by us: Grüße\r\nline two"),
        ("third", "python3-dbf again"), ("fourth", "us again " * 100))]
    read_all("db3 cp1252 table (0x83)", path, "cp1252", want,
             ["dbftool", "dbfread", "python3-dbf"], ["NOTES"])

    path = fresh("xb4_types")
    for ext in (".dbf", ".dbt"):
        shutil.copy(os.path.join(FIXTURES, "xbase64", "xb4_types" + ext), path[:-4] + ext)
    with open(os.path.join(FIXTURES, "xbase64", "xb4_types.expected.json")) as f:
        expected = json.load(f)
    want = [typed(expected["fields"], r) for r in expected["records"]]
    ours = {"_deleted": False, "NAME": "ours", "QTY": 5, "PRICE": 1.5, "RATIO": 0.25,
            "BORN": "2024-02-29", "OK": True, "LYRIC": "appended by us\r\n" * 40}
    append(path, [ours])
    want.append(ours)
    read_all("xbase64 dBase IV table (0x8B, language byte 0)", path, "ascii", want,
             ["dbftool", "dbfread"], ["LYRIC"])


def typed(fields, record):
    """An .expected.json record with typed values."""
    out = {"_deleted": record["_deleted"]}
    for name, letter, _, _ in fields:
        v = record[name]
        if v is not None and letter in "NFIBYO+":
            v = float(v)
        elif v is not None and letter == "L":
            v = v == "T"
        out[name] = v
    return out


def empty_memos():
    """Memos set to an empty text, at the levels whose memo pointers are
    text, next to memos with text, written by us and by python3-dbf."""
    for level, readers in ((3, ["dbftool", "dbfread", "python3-dbf"]),
                           (4, ["dbftool", "dbfread"]),
                           (25, ["dbftool", "dbfread", "python3-dbf", "pgdbf"])):
        path = fresh("empty_memo_%d" % level)
        tool("create", path, "--level", str(level), "NAME:C:10", "NOTES:M")
        ours = [{"_deleted": False, "NAME": "empty", "NOTES": ""},
                {"_deleted": False, "NAME": "text", "NOTES": "some text"},
                {"_deleted": False, "NAME": "none", "NOTES": None},
                {"_deleted": True, "NAME": "gone", "NOTES": ""}]
        append(path, ours)
        want = list(ours)
        if "python3-dbf" in readers:
            python_dbf_append(path, [("theirs", "")])
            append(path, [{"NAME": "after", "NOTES": ""}])
            want += [{"_deleted": False, "NAME": "theirs", "NOTES": ""},
                     {"_deleted": False, "NAME": "after", "NOTES": ""}]
        read_all("empty memos, level %d" % level, path, "ascii", want, readers, ["NOTES"])


def end_of_file_byte():
    """The file ends with 0x1A behind the last record after every writer,
    ours after python3-dbf's and the other way round."""
    path = fresh("eof")
    tool("create", path, "--level", "3", "NAME:C:10", "QTY:N:5")
    append(path, [{"NAME": "a", "QTY": 1}])
    ends_with_eof("after dbftool append", path)
    python_dbf_append(path, [("b", 2)])
    ends_with_eof("after python3-dbf", path)
    append(path, [{"NAME": "c", "QTY": 3}, {"NAME": "d", "QTY": 4}])
    ends_with_eof("after dbftool append to python3-dbf's", path)
    tool("append", path, stdin='{"NAME": "e", "QTY": 5}\n{"NAME": "too long a name"}\n', ok=False)
    ends_with_eof("after an append that a bad line stops", path)
    want = [{"_deleted": False, "NAME": n, "QTY": q} for n, q in
            (("a", 1), ("b", 2), ("c", 3), ("d", 4), ("e", 5))]
    read_all("end-of-file byte", path, "ascii", want,
             ["dbftool", "dbfread", "python3-dbf", "pgdbf"])


def visual_foxpro_fields():
    """A level-25 table with Visual FoxPro fields, written by us, then by
    python3-dbf, then by us again; and the same with only FoxPro 2 fields."""
    path = fresh("vfp_ours")
    # pgdbf shows a double with the decimals of its descriptor: 3 here.
    tool("create", path, "--level", "25", "--code-page", "1252", "NAME:C:20", "STAMP:T", "CASH:Y",
         "NOTES:M", "PIC:G", "RATE:B:8:3", "QTY:N:6")
    ours = [{"_deleted": False, "NAME": "first", "STAMP": "2024-02-29T13:45:10", "CASH": 12.3456,
             "NOTES": "a memo, café", "PIC": "binary-ish", "RATE": 0.125, "QTY": 7},
            {"_deleted": False, "NAME": "second", "STAMP": "1999-12-31T23:59:59", "CASH": -1.5,
             "NOTES": "x" * 600, "PIC": "p" * 70, "RATE": -2.5e10, "QTY": -3}]
    append(path, ours)
    python_dbf_append(path, [("python3-dbf", datetime.datetime(2001, 2, 3, 4, 5, 6),
                              decimal.Decimal("7.5"), "its memo", b"its picture", 3.75, 11)])
    theirs = {"_deleted": False, "NAME": "python3-dbf", "STAMP": "2001-02-03T04:05:06", "CASH": 7.5,
              "NOTES": "its memo", "PIC": "its picture", "RATE": 3.75, "QTY": 11}
    last = dict(ours[0], NAME="third")
    append(path, [last])
    want = ours + [theirs, last]
    read_all("Visual FoxPro table (0x30)", path, "cp1252", want,
             ["dbftool", "dbfread", "python3-dbf", "pgdbf"],
             pgdbf={"skip": ("PIC",)})

    path = fresh("fp_ours")
    tool("create", path, "--level", "25", "--code-page", "1252", "NAME:C:20", "NOTES:M", "PIC:G")
    ours = [{"_deleted": False, "NAME": "first", "NOTES": "a memo", "PIC": "general"}]
    append(path, ours)
    python_dbf_append(path, [("python3-dbf", "its memo", b"its general")])
    want = ours + [{"_deleted": False, "NAME": "python3-dbf", "NOTES": "its memo",
                    "PIC": "its general"}]
    read_all("FoxPro 2 table (0xF5) with a general field", path, "cp1252", want,
             ["dbftool", "dbfread", "python3-dbf", "pgdbf"],
             pgdbf={"skip": ("PIC",)})


LEVEL_TYPES = {
    3: "CNDLM",
    4: "CNFDLMBG",
    7: "CNFDLMBGI+O@",
    25: "CNFDLMGBITY+O",
}


def types_per_level():
    """Types a level does not define are refused, naming field, type and
    level; the ones it defines make tables the peers read."""
    for level, letters in LEVEL_TYPES.items():
        for letter in "CNFDLMBGI+O@TY":
            if letter in letters:
                continue
            field = "X:%s" % letter + {"C": ":5", "N": ":5", "F": ":10:2"}.get(letter, "")
            r = tool("create", fresh("refused"), "--level", str(level), "A:C:5", field, ok=False)
            check(r.returncode != 0 and "\"X\"" in r.stderr and letter in r.stderr and
                  str(level) in r.stderr,
                  "level %d type %s: %s" % (level, letter, (r.stderr or "created").strip()))
    path = fresh("level3")
    tool("create", path, "--level", "3", "NAME:C:10", "QTY:N:5", "BORN:D", "OK:L", "NOTES:M")
    row = {"_deleted": False, "NAME": "x", "QTY": -5, "BORN": "2024-02-29", "OK": True,
           "NOTES": "memo"}
    append(path, [row])
    read_all("level 3 types", path, "ascii", [row],
             ["dbftool", "dbfread", "python3-dbf"], ["NOTES"])
    path = fresh("level4")
    tool("create", path, "--level", "4", "NAME:C:10", "QTY:N:5", "RATIO:F:10:3", "BORN:D", "OK:L",
         "NOTES:M")
    row = {"_deleted": False, "NAME": "x", "QTY": -5, "RATIO": 2.125, "BORN": "2024-02-29",
           "OK": False, "NOTES": "memo"}
    append(path, [row])
    read_all("level 4 types", path, "ascii", [row], ["dbftool", "dbfread"], ["NOTES"])
    path = fresh("level25")
    tool("create", path, "--level", "25", "NAME:C:10", "CNT:I", "RATIO:B:8:3", "NOTES:M")
    row = {"_deleted": False, "NAME": "x", "CNT": -5, "RATIO": 2.125, "NOTES": "memo"}
    append(path, [row])
    read_all("level 25 types", path, "ascii", [row],
             ["dbftool", "dbfread", "python3-dbf", "pgdbf"])


def asterisks():
    """GDAL writes a number it has no value for as asterisks (and a date as
    zeros): no value for every reader, also beside records of ours and of
    python3-dbf."""
    path = fresh("measures")
    shutil.copy(os.path.join(FIXTURES, "gdal", "measures.dbf"), path)
    with open(os.path.join(FIXTURES, "gdal", "measures.expected.json")) as f:
        expected = json.load(f)
    want = [typed(expected["fields"], r) for r in expected["records"]]
    ours = {"_deleted": False, "STATION": "East pier", "DEPTH": None, "TEMP": 5.75,
            "TAKEN": "2024-03-03"}
    append(path, [ours])
    python_dbf_append(path, [("West pier", None, 8.5, datetime.date(2024, 3, 4))])
    want += [ours, {"_deleted": False, "STATION": "West pier", "DEPTH": None, "TEMP": 8.5,
                    "TAKEN": "2024-03-04"}]
    # pgdbf passes the asterisks through as the number's text.
    read_all("GDAL table with asterisks", path, "cp1252", want,
             ["dbftool", "dbfread", "python3-dbf"])


CASES = [
    ("memo layout by version byte", memo_layout_by_version),
    ("Visual FoxPro fields", visual_foxpro_fields),
    ("empty memos", empty_memos),
    ("end-of-file byte", end_of_file_byte),
    ("types per level", types_per_level),
    ("asterisks", asterisks),
]

if __name__ == "__main__":
    os.makedirs(WORK, exist_ok=True)
    for name, case in CASES:
        try:
            case()
        except Exception as e:  # a crash of a peer or of dbftool is a failure too
            import traceback
            traceback.print_exc()
            check(False, "%s: %s: %s" % (name, type(e).__name__, e))
    print("%d passed, %d failed" % (passed, failed))
    sys.exit(1 if failed else 0)
