#!/usr/bin/env python3
"""Writes the package type into a built executable: the bytes after the
slot's tag (context/package_type.h), NUL-padded. Used by the packaging step
only, so a build from the source tree carries no type.
Usage: mark_package_type.py EXECUTABLE TYPE"""

import re
import sys

TAG = b"velorin-package-type:"
ROOM = 16  # kPackageTypeRoom: the type, its NUL and the padding


def main():
    path, kind = sys.argv[1], sys.argv[2].encode()
    if not re.fullmatch(rb"[a-z0-9]+", kind) or len(kind) >= ROOM:
        sys.exit("package type must be a short lower-case word: %r" % kind)
    data = bytearray(open(path, "rb").read())
    # After the tag the slot holds nothing or an earlier type, then NULs
    # to its end.
    room = re.compile(rb"[a-z0-9]*\0+")
    slots = [m.end() for m in re.finditer(re.escape(TAG), data)
             if m.end() + ROOM <= len(data) and room.fullmatch(data, m.end(), m.end() + ROOM)]
    if len(slots) != 1:
        sys.exit("%s: expected one package-type slot, found %d" % (path, len(slots)))
    start = slots[0]
    data[start:start + ROOM] = kind.ljust(ROOM, b"\0")
    with open(path, "r+b") as f:
        f.write(data)


if __name__ == "__main__":
    main()
