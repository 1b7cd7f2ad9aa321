#!/usr/bin/env python3
"""Notes, with the time, what happens to the updater's own files at the top of a game folder
(inotify, no recursion: the game's files in subfolders cost the updater nothing).

  watch.py GAME-DIRECTORY OUTPUT

Writes "ready" to OUTPUT.ready once it watches, then one line per event until SIGTERM:
"<epoch seconds> <event> <name>", for names that start with "updatefile.".
"""
import ctypes
import os
import signal
import struct
import sys
import time

IN_ACCESS = 0x1
IN_MODIFY = 0x2
IN_CLOSE_WRITE = 0x8
IN_CLOSE_NOWRITE = 0x10
IN_OPEN = 0x20
IN_MOVED_TO = 0x80
IN_CREATE = 0x100
IN_DELETE = 0x200
NAMES = [(IN_OPEN, "open"), (IN_CREATE, "create"), (IN_CLOSE_WRITE, "close-write"),
         (IN_CLOSE_NOWRITE, "close"), (IN_MOVED_TO, "moved-to"), (IN_DELETE, "delete")]
MASK = IN_OPEN | IN_CREATE | IN_CLOSE_WRITE | IN_CLOSE_NOWRITE | IN_MOVED_TO | IN_DELETE
HEADER = struct.Struct("iIII")


def main():
    folder, output = sys.argv[1:3]
    libc = ctypes.CDLL(None, use_errno=True)
    fd = libc.inotify_init()
    if fd < 0 or libc.inotify_add_watch(fd, os.fsencode(folder), MASK) < 0:
        sys.exit("inotify: %s" % os.strerror(ctypes.get_errno()))
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    with open(output, "w", buffering=1) as out:
        with open(output + ".ready", "w") as ready:
            ready.write("ready\n")
        while True:
            data = os.read(fd, 65536)
            now = time.time()
            offset = 0
            while offset < len(data):
                _, mask, _, length = HEADER.unpack_from(data, offset)
                name = data[offset + HEADER.size: offset + HEADER.size + length]
                name = name.rstrip(b"\0").decode("utf-8", "replace")
                offset += HEADER.size + length
                if not name.startswith("updatefile."):
                    continue
                for bit, label in NAMES:
                    if mask & bit:
                        out.write("%.6f %s %s\n" % (now, label, name))


if __name__ == "__main__":
    main()
