#!/usr/bin/env python3
"""The layers of the sources, checked on every include line and every link.

Usage: check_layers.py SOURCE_ROOT

The modules, bottom-up; each may use only the modules before it:

    platform -> vocabulary -> dbf -> expr -> index -> recordset -> dataset
             -> controls -> data -> app -> tools

A file in a module's folder (or below it) may include "other/header.h"
only when `other` is the module itself or comes before it, and a module's
CMakeLists.txt may link (tessivo_module(name modules...)) only modules
before it. The programs and tests on top (bench/, fuzz/, tests/) may
include every module but not each other. Every quoted include names its
folder ("dbf/dbf_file.h"). A top folder that holds C++ sources and is none
of these fails the check: a new module takes its place in LAYERS first.

The build holds modules to the same order (each library sees only its own
and its links' headers); this check also covers headers that no source of
their module includes, and says which edge is wrong. Exit status 1 and
one line per wrong edge when anything is out of order.
"""
import os
import re
import sys
import tempfile

LAYERS = ["platform", "vocabulary", "dbf", "expr", "index", "recordset", "dataset",
          "controls", "data", "app", "tools"]
ABOVE = ["bench", "fuzz", "tests"]
# Folders without C++ sources of ours.
OTHER = {"docs", "scripts", ".git", ".ci"}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]*)"')
MODULE_CALL = re.compile(r"tessivo_module\(\s*([A-Za-z_]+)([^)]*)\)")
SOURCE_SUFFIXES = (".h", ".cpp")


def rank(folder):
    return LAYERS.index(folder) if folder in LAYERS else None


def is_build_dir(path):
    return os.path.exists(os.path.join(path, "CMakeCache.txt"))


def sources(top):
    for dirpath, dirnames, filenames in os.walk(top):
        dirnames[:] = sorted(d for d in dirnames if not is_build_dir(os.path.join(dirpath, d)))
        for name in sorted(filenames):
            if name.endswith(SOURCE_SUFFIXES):
                yield os.path.join(dirpath, name)


def allowed(folder, target):
    """Whether a file of `folder` may include a header of `target`."""
    if target == folder:
        return True
    if folder in ABOVE:
        return target in LAYERS
    return rank(target) is not None and rank(target) < rank(folder)


def check(root):
    problems = []
    tops = sorted(d for d in os.listdir(root)
                  if os.path.isdir(os.path.join(root, d)) and d not in OTHER
                  and not is_build_dir(os.path.join(root, d)))
    for folder in tops:
        files = list(sources(os.path.join(root, folder)))
        if not files:
            continue
        if folder not in LAYERS and folder not in ABOVE:
            problems.append("%s/: C++ sources in a folder that is no module of the layer order "
                            "(add it to LAYERS in tests/check_layers.py)" % folder)
            continue
        for path in files:
            shown = os.path.relpath(path, root)
            with open(path, encoding="utf-8", errors="replace") as f:
                for line_no, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    target = m.group(1).split("/")[0] if "/" in m.group(1) else None
                    if target is None:
                        problems.append('%s:%d: "%s" names no module folder' %
                                        (shown, line_no, m.group(1)))
                    elif not allowed(folder, target):
                        problems.append("%s:%d: %s includes %s, but %s is not below %s" %
                                        (shown, line_no, folder, m.group(1), target, folder))
        if folder in LAYERS:
            cmake = os.path.join(root, folder, "CMakeLists.txt")
            if os.path.exists(cmake):
                with open(cmake, encoding="utf-8") as f:
                    for m in MODULE_CALL.finditer(f.read()):
                        for used in m.group(2).split():
                            if used in LAYERS and not allowed(folder, used):
                                problems.append("%s/CMakeLists.txt: %s links %s, which is not "
                                                "below it" % (folder, m.group(1), used))
    return problems


def self_test():
    """The check finds an upward include in a tree made for it: a check that
    passes everything would pass the real tree too."""
    with tempfile.TemporaryDirectory() as root:
        for folder, text in (("recordset", '#include "dbf/field_def.h"\n'),
                             ("dbf", '#include "platform/file.h"\n#include "recordset/fields.h"\n')):
            os.mkdir(os.path.join(root, folder))
            with open(os.path.join(root, folder, "a.h"), "w") as f:
                f.write(text)
        found = check(root)
        expected = ['dbf/a.h:2: dbf includes recordset/fields.h, but recordset is not below dbf']
        if found != expected:
            sys.exit("the check itself is broken: found %r in a tree with one wrong edge" % found)


def main():
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    self_test()
    problems = check(sys.argv[1])
    for p in problems:
        print(p)
    if problems:
        print("order, bottom-up: " + " -> ".join(LAYERS))
        sys.exit(1)
    print("every include and link follows the layer order")


if __name__ == "__main__":
    main()
