#!/usr/bin/python3
"""Checks our tables against other DBF programs, in both directions.

  found   every table under fixtures/found/ (written by real dBase and FoxPro
          programs): what `dbftool dump` reads must equal what python3-dbfread
          reads.
  converted  a workspace made by `dbftool init-workspace` and converted by
          `dbftool convert`, with lyrics in UTF-8 (with and without a
          byte-order mark), UTF-16 and the ANSI code page: the songs table
          must hold every text file that fits the limit and the table's code
          page, titles and lyrics character for character (typographic
          punctuation the code page lacks in its plain form), as read by
          dbftool and by python3-dbfread in the table's code page.
  ours    tables written by `dbftool create` + `dbftool append` at every level
          (memos around the block boundaries, deleted records, non-ASCII text
          in a non-ANSI code page) must read back the same with python3-dbfread,
          and with python3-dbf where it reads the level.

Known faults of the peers, allowed for here:
  - python3-dbfread takes the length after FF FF 08 00 in a dBase IV/7 memo
    block as the text length, while real files (and ours) count the 8 header
    bytes in it: it reads 8 bytes too many, so only the prefix is compared.
  - python3-dbf opens no dBase IV (or dBase 7) memo table at all.
  - Neither reads dBase 7 tables (48-byte field descriptors): those are only
    dumped, and what we wrote is compared with what we read.

Usage: peer_check.py DBFTOOL FIXTURES WORKDIR {found|ours|converted}
Prints "N passed, N failed" and exits non-zero on any failure.
"""
import datetime
import decimal
import json
import os
import shutil
import subprocess
import sys
import unicodedata

import dbfread

DBFTOOL, FIXTURES, WORK, WHAT = sys.argv[1:5]
passed = failed = 0


def check(ok, what):
    global passed, failed
    if ok:
        passed += 1
    else:
        failed += 1
        print("FAIL:", what)


def tool(*args, stdin=None):
    r = subprocess.run([DBFTOOL, *args], input=stdin, capture_output=True, text=True)
    if r.returncode != 0:
        raise RuntimeError("dbftool %s: %s" % (" ".join(args), r.stderr.strip()))
    return r.stdout


def dump(path):
    return [json.loads(line) for line in tool("dump", path, "--deleted").splitlines()]


def normalise(value, memo_prefix=None):
    """A dbfread value in the form dbftool dumps it."""
    if isinstance(value, bytes):
        return value.decode("latin-1")
    if isinstance(value, datetime.datetime):
        return value.strftime("%Y-%m-%dT%H:%M:%S")
    if isinstance(value, datetime.date):
        return value.isoformat()
    if isinstance(value, str):
        return value.rstrip(" ")
    if isinstance(value, decimal.Decimal):
        return float(value)
    return value


def same(ours, theirs, memo_prefix):
    if isinstance(ours, str) and isinstance(theirs, str):
        # Trailing blanks of memo texts are padding to some readers.
        ours, theirs = ours.rstrip(" "), theirs.rstrip(" ")
    if isinstance(ours, float) or isinstance(theirs, float):
        return theirs is not None and ours is not None and abs(ours - theirs) <= 1e-9 * max(1, abs(ours))
    if isinstance(ours, str) and isinstance(theirs, str) and len(ours) == len(theirs) and \
            all(a == b or b == "\ufffd" for a, b in zip(ours, theirs)):
        return True  # bytes the peer's codec lacks (holes of the code page)
    if memo_prefix and isinstance(ours, str) and isinstance(theirs, str):
        return theirs.startswith(ours) and len(theirs) <= len(ours) + 8
    return ours == theirs


def compare_with_dbfread(path, encoding, label, expected=None):
    """Our dump of `path` against dbfread's reading (or against `expected`)."""
    info = json.loads(tool("info", path))
    ours = dump(path)
    check(len(ours) == info["record_count"], "%s: dump gives every record" % label)
    if expected is not None:
        for mine, want in zip(ours, expected):
            for name, value in want.items():
                check(same(mine[name], value, False),
                      "%s record %s field %s: read %r, wrote %r" % (label, mine["_recno"], name, mine[name], value))
    if info["level"] == 7:
        return
    table = dbfread.DBF(path, encoding=encoding, load=True, ignore_missing_memofile=True,
                        char_decode_errors="replace")
    theirs = list(table.records) + list(table.deleted)
    live = [r for r in ours if not r["_deleted"]] + [r for r in ours if r["_deleted"]]
    check(len(live) == len(theirs), "%s: %d records, dbfread %d" % (label, len(live), len(theirs)))
    # Memo blocks that start FF FF 08 00 (dBase IV and 7 tables).
    memo_prefix = info["version"] in (0x8B, 0x8C, 0xCB, 0xFB)
    binary = {f["name"] for f in info["fields"] if f["type"] in ("G", "B", "P") and f["size"] != 8}
    for mine, other in zip(live, theirs):
        for name, value in other.items():
            name = name.upper()
            if name.upper() not in mine:
                continue  # a system field
            mine_value = mine[name.upper()]
            if name.upper() in binary:
                continue  # binary memos: dbtool shows them as text of the code page
            other_value = normalise(value)
            # An empty text and an absent one (a memo field without block)
            # are the same to a user.
            if other_value in ("", None) and mine_value in ("", None):
                continue
            check(same(mine_value, other_value, memo_prefix),
                  "%s record %s field %s: ours %r, dbfread %r" %
                  (label, mine["_recno"], name, mine_value, other_value))


def found():
    folder = os.path.join(FIXTURES, "found", "sample_tables")
    for name in sorted(os.listdir(folder)):
        if not name.endswith(".dbf"):
            continue
        path = os.path.join(folder, name)
        code_page = json.loads(tool("info", path))["code_page"]
        compare_with_dbfread(path, "cp%d" % code_page, name)


MEMO_SIZES = [0, 1, 503, 504, 505, 510, 511, 512, 1016, 1024, 5000]


def records(text):
    out = []
    for i, size in enumerate(MEMO_SIZES):
        body = (text * (size // len(text) + 1))[:size]
        out.append({"TITLE": "%s %d" % (text[:12], size), "LYRICS": body, "QTY": i * 7 - 20,
                    "PRICE": round(i * 1.25 - 3, 2), "BORN": "2024-02-%02d" % (i + 1),
                    "OK": i % 2 == 0, "_deleted": i % 4 == 3})
    return out


def ours():
    os.makedirs(WORK, exist_ok=True)
    cases = [
        (3, 0, "ascii", "Amazing grace, how sweet\r\n"),
        (4, 0, "ascii", "Amazing grace, how sweet\r\n"),
        (4, 866, "cp866", "Песня: ёлочка ░▒▓ ─│┼\r\n"),
        (7, 1251, "cp1251", "Привет, мир! Ёё №\r\n"),
        (25, 1252, "cp1252", "Grüß Gott, café\r\n"),
        (25, 866, "cp866", "Песня: ёлочка\r\n"),
    ]
    for level, code_page, encoding, text in cases:
        label = "level %d cp %d" % (level, code_page)
        path = os.path.join(WORK, "ours_%d_%d.dbf" % (level, code_page))
        for ext in (".dbf", ".dbt", ".fpt"):
            if os.path.exists(path[:-4] + ext):
                os.remove(path[:-4] + ext)
        args = ["create", path, "--level", str(level)]
        if code_page:
            args += ["--code-page", str(code_page)]
        tool(*args, "TITLE:C:40", "LYRICS:M", "QTY:N:6", "PRICE:N:10:2", "BORN:D", "OK:L")
        wrote = records(text)
        tool("append", path, stdin="".join(json.dumps(r, ensure_ascii=False) + "\n" for r in wrote))
        back = dump(path)
        check(len(back) == len(wrote), label + ": record count")
        expected = [dict(r) for r in wrote]
        compare_with_dbfread(path, encoding if code_page or level != 3 else "ascii", label, expected)
        if level in (3, 25):
            compare_with_python_dbf(path, encoding, label, wrote)


def compare_with_python_dbf(path, encoding, label, wrote):
    import dbf
    table = dbf.Table(path, codepage=None)
    table.open(dbf.READ_ONLY)
    try:
        check(len(table) == len(wrote), label + ": python3-dbf record count")
        for rec, want in zip(table, wrote):
            check(dbf.is_deleted(rec) == want["_deleted"], label + ": python3-dbf deleted flag")
            check(rec.title.rstrip() == want["TITLE"], "%s: python3-dbf TITLE %r" % (label, rec.title))
            check(rec.lyrics == want["LYRICS"], "%s: python3-dbf LYRICS of %s" % (label, want["TITLE"]))
            check(rec.qty == want["QTY"], "%s: python3-dbf QTY %r" % (label, rec.qty))
            check(abs(rec.price - want["PRICE"]) < 1e-9, "%s: python3-dbf PRICE %r" % (label, rec.price))
            check(rec.born.isoformat() == want["BORN"], "%s: python3-dbf BORN %r" % (label, rec.born))
            check(bool(rec.ok) == want["OK"], "%s: python3-dbf OK %r" % (label, rec.ok))
    finally:
        table.close()


# The plain forms the converter gives typographic punctuation that the
# table's code page lacks (the README's table).
PLAIN = {}
for chars, plain in (("\u2018\u2019\u201a\u201b\u2032\u2039\u203a\u02bc", "'"),
                     ("\u201c\u201d\u201e\u201f\u2033\u00ab\u00bb", '"'),
                     ("\u2010\u2011\u2012\u2013\u2212", "-"), ("\u2014\u2015", "--"),
                     ("\u2026", "..."),
                     ("\u00a0\u2002\u2003\u2004\u2005\u2006\u2007\u2008\u2009\u200a\u202f\u205f\u3000", " "),
                     ("\u00ad\u200b\u2060\ufeff", "")):
    for c in chars:
        PLAIN[c] = plain


def lyric_text(data, ansi, table):
    """A lyric file's text as the converter stores it, or None when the
    file is moved aside for characters the table cannot hold: the encoding
    from a byte-order mark, else UTF-8 when valid and not plain ASCII, else
    the ANSI code page; cut at the first NUL, CR LF line breaks, composed."""
    if data.startswith(b"\xef\xbb\xbf"):
        text = data[3:].decode("utf-8", "replace")
    elif data.startswith(b"\xff\xfe"):
        text = data[2:].decode("utf-16-le", "replace")
    elif data.startswith(b"\xfe\xff"):
        text = data[2:].decode("utf-16-be", "replace")
    else:
        try:
            text = data.decode("utf-8") if any(b >= 0x80 for b in data) else data.decode(ansi)
        except UnicodeDecodeError:
            text = data.decode(ansi, "replace")
    text = text.split("\0")[0]
    text = text.replace("\r\n", "\n").replace("\r", "\n").replace("\n", "\r\n")
    text = unicodedata.normalize("NFC", text)
    out = []
    for ch in text:
        try:
            ch.encode(ansi)
            ch.encode(table)
            out.append(ch)
        except UnicodeEncodeError:
            if ch not in PLAIN:
                return None
            out.append(PLAIN[ch])
    return "".join(out)


def converted():
    root = os.path.join(WORK, "workspace")
    shutil.rmtree(root, ignore_errors=True)
    tool("init-workspace", root)
    ansi = "cp%d" % json.loads(tool("system"))["ansi_code_page"]
    table_path = os.path.join(root, "converted2db", "songs.dbf")
    table = "cp%d" % json.loads(tool("info", os.path.join(root, "Database", "songs.dbf")))["code_page"]
    inbox = os.path.join(root, "files2convert")
    extra = {
        # In the ANSI code page, as before.
        "Grüß Gott.hymn.txt": "Grüß Gott, café\nzweite Zeile\r\nEnde\r".encode(ansi),
        "empty.txt": b"",
        "nul.txt": b"before\0after",
        # UTF-8 lyrics, with and without a byte-order mark, and UTF-16.
        "Café au lait.txt": "Café au lait\nÀ bientôt, señor\n".encode("utf-8"),
        "St. Louis Blues.txt": "I hate to see\u2026 the evening sun go down".encode("utf-8"),
        "Curly.txt": "“Hi” — it’s a\u00a0song – isn’t it?".encode("utf-8"),
        "Bom.txt": b"\xef\xbb\xbf" + "Crème brûlée\r\n".encode("utf-8"),
        "Wide.txt": b"\xff\xfe" + "Noël, Ça va\n".encode("utf-16-le"),
        "Decomposed.txt": "Cafe\u0301".encode("utf-8"),
        "Калинка.txt": "Калинка".encode("utf-8"),
        "Russian text.txt": "Ой, люли".encode("utf-8"),
    }
    for name, data in extra.items():
        with open(os.path.join(inbox, name), "wb") as f:
            f.write(data)
    expected = {}
    moved = set()
    for name in os.listdir(inbox):
        with open(os.path.join(inbox, name), "rb") as f:
            text = lyric_text(f.read(), ansi, table)
        title = lyric_text(name.rsplit(".", 1)[0].encode("utf-8"), ansi, table)
        if text is None or title is None or len(text.encode(ansi)) > 8000:
            moved.add(name)
        else:
            expected[title] = text
    tool("convert", root)
    got = {r["TITLE_1"].rstrip(" "): r["LYRICS"] or "" for r in dump(table_path) if not r["_deleted"]}
    check(sorted(got) == sorted(expected),
          "converted: dump %r, files %r" % (sorted(got), sorted(expected)))
    for title, text in expected.items():
        check(got.get(title) == text, "converted: lyrics of %r: %r, want %r" % (title, got.get(title), text))
    check(set(os.listdir(os.path.join(root, "notConverted"))) == moved,
          "converted: moved %r, want %r" % (sorted(os.listdir(os.path.join(root, "notConverted"))), sorted(moved)))
    # Character for character as another program reads the table in its
    # code page (dbfread reads 8 bytes too many of a dBase IV memo: only the
    # start is compared).
    theirs = {r["TITLE_1"].rstrip(" "): (r["LYRICS"] or "")
              for r in dbfread.DBF(table_path, encoding=table, load=True)}
    check(sorted(theirs) == sorted(expected), "converted: dbfread titles %r" % sorted(theirs))
    for title, text in expected.items():
        check(theirs.get(title, "").startswith(text) and len(theirs.get(title, "")) <= len(text) + 8,
              "converted: dbfread lyrics of %r: %r, want %r" % (title, theirs.get(title), text))
    compare_with_dbfread(table_path, table, "converted")


try:
    {"found": found, "ours": ours, "converted": converted}[WHAT]()
except Exception as e:  # a crash of a peer or of dbftool is a failure too
    import traceback
    traceback.print_exc()
    failed += 1
    print("FAIL:", type(e).__name__, e)
print("%d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
