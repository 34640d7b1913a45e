#!/usr/bin/env python3
"""Runs the marker tool (its path is the argument) on made-up executables:
it must fill the one slot, accept a slot marked before, and refuse a file
with no slot, with two, or a tag whose room holds other bytes (as the tag's
text may stand elsewhere in an executable)."""

import subprocess
import sys
import tempfile

TOOL = sys.argv[1]
TAG = b"velorin-package-type:"
ROOM = 16
EMPTY = TAG + bytes(ROOM)


def slot(kind):
    return TAG + kind.ljust(ROOM, b"\0")


# name, file content, type asked for, content after (None: refused)
CASES = [
    ("one empty slot", b"\x7fELF" + EMPTY + b"tail", b"deb", b"\x7fELF" + slot(b"deb") + b"tail"),
    ("a slot marked before", b"head" + slot(b"rpm") + b"tail", b"deb", b"head" + slot(b"deb") + b"tail"),
    ("the tag's text elsewhere, then the slot", TAG + b"\0x" + b"." * 20 + EMPTY, b"deb",
     TAG + b"\0x" + b"." * 20 + slot(b"deb")),
    ("no slot", b"\x7fELF" + b"\0" * 64, b"deb", None),
    ("two slots", EMPTY + b"gap" + EMPTY, b"deb", None),
    ("a slot cut short by the file's end", TAG + bytes(ROOM - 1), b"deb", None),
    ("a type that does not fit", EMPTY, b"x" * ROOM, None),
    ("a type that is not a word", EMPTY, b"de b", None),
]

failed = 0
for name, before, kind, after in CASES:
    with tempfile.NamedTemporaryFile() as f:
        f.write(before)
        f.flush()
        run = subprocess.run([sys.executable, TOOL, f.name, kind], capture_output=True, timeout=30)
        with open(f.name, "rb") as g:
            now = g.read()
        want = before if after is None else after
        ok = (run.returncode == 0) == (after is not None) and now == want
        if not ok:
            failed += 1
            print("FAIL %s: exit %d, %r" % (name, run.returncode, run.stderr.decode(errors="replace")))
print("%d of %d cases failed" % (failed, len(CASES)) if failed else "all cases passed")
sys.exit(1 if failed else 0)
