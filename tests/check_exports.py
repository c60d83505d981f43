#!/usr/bin/env python3
"""Compares what each shared library exports (nm -D) with the list it is meant to export.

Usage: check_exports.py NM BIN_DIR EXPECT_DIR [--write]
For every EXPECT_DIR/<Library>.txt, the demangled dynamic symbols of BIN_DIR/lib<Library>.so
that belong to our own namespaces must equal the file's lines. The platform layer (ketu::) is
exported by its own library, KetuOs, only: any other library that exports a ketu:: name carries
a copy of it, and no other library may hold platform code or data of its own (its state would
exist twice). --write regenerates the lists.
"""
import pathlib
import subprocess
import sys

OWN_PREFIXES = ("ZRPW::", "nodepick::", "agora::")
PLATFORM_PREFIX = "ketu::"
PLATFORM_LIBRARY = "KetuOs"
DECORATIONS = ("typeinfo for ", "typeinfo name for ", "vtable for ", "VTT for ",
               "non-virtual thunk to ", "virtual thunk to ", "guard variable for ")


def own_name(name):
    bare = name
    for d in DECORATIONS:
        if bare.startswith(d):
            bare = bare[len(d):]
            break
    return bare


def exported(nm, library, platform):
    out = subprocess.run([nm, "-D", "--defined-only", "-C", str(library)], check=True,
                         capture_output=True, text=True).stdout
    ours, leaked = set(), set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) < 3:
            continue
        name = parts[2]
        bare = own_name(name)
        if bare.startswith(OWN_PREFIXES) or (platform and bare.startswith(PLATFORM_PREFIX)):
            ours.add(name)
        elif bare.startswith(PLATFORM_PREFIX):
            leaked.add(name)
    return ours, leaked


def symbols(nm, library, types):
    """Demangled names of the full symbol table whose nm type letter is in `types`."""
    out = subprocess.run([nm, "--defined-only", "-C", str(library)], check=False,
                         capture_output=True, text=True).stdout
    names = set()
    for line in out.splitlines():
        parts = line.split(" ", 2)
        if len(parts) == 3 and parts[1] in types:
            names.add(parts[2])
    return names


def platform_marks(nm, platform_library, exported_names):
    """What only a copy of the platform library holds: its exported functions and its data."""
    state = {n for n in symbols(nm, platform_library, set("BbDd"))
             if own_name(n).startswith(PLATFORM_PREFIX)}
    return exported_names | state


def platform_copy(nm, library, marks):
    """Platform functions or data compiled into the library itself: a copy of the platform
    library whose state would exist twice in a process (inline functions and constants of its
    headers do not count)."""
    return symbols(nm, library, set("TtBbDd")) & marks


def main():
    nm, bin_dir, expect_dir = sys.argv[1:4]
    write = "--write" in sys.argv[4:]
    failed = False
    platform_library = pathlib.Path(bin_dir) / f"lib{PLATFORM_LIBRARY}.so"
    marks = set()
    if platform_library.exists():
        marks = platform_marks(nm, platform_library, exported(nm, platform_library, True)[0])
    for expect in sorted(pathlib.Path(expect_dir).glob("*.txt")):
        library = pathlib.Path(bin_dir) / f"lib{expect.stem}.so"
        if not library.exists():
            print(f"{library}: missing")
            failed = True
            continue
        platform = expect.stem == PLATFORM_LIBRARY
        ours, leaked = exported(nm, library, platform)
        copied = set() if platform else platform_copy(nm, library, marks) - leaked
        if write:
            expect.write_text("".join(s + "\n" for s in sorted(ours)))
            continue
        wanted = {l for l in expect.read_text().splitlines() if l and not l.startswith("#")}
        for s in sorted(wanted - ours):
            print(f"{library.name}: not exported: {s}")
        for s in sorted(ours - wanted):
            print(f"{library.name}: exported but not listed: {s}")
        for s in sorted(leaked):
            print(f"{library.name}: platform symbol leaked: {s}")
        if copied:
            print(f"{library.name}: carries its own copy of the platform library "
                  f"({len(copied)} symbols, e.g. {sorted(copied)[0]})")
        if wanted != ours or leaked or copied:
            failed = True
        else:
            print(f"{library.name}: {len(ours)} symbols as listed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
