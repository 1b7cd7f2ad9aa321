#!/usr/bin/env python3
"""Generates the data of the whole-update benchmark and its mirror tree.

For every case it writes, under ROOT:
  game/<case>/<path>                 the game as players should have it
  lists/<case>.paths                 the relative paths, one a line, with slashes
  lists/<case>.sha1                  "digest  path" lines for sha1sum -c
  lists/<case>.curl                  url/output pairs for one curl invocation
  old/<case>/<path>                  for the archive layout: the player's older copy
  lists/<case>.changed               for the archive layout: bytes that differ from the older copy
and with --mirror, for want of the publishing tool, the mirror tree that nginx serves:
  www/<case>/update/updatefile.comp  the zlib-compressed manifest
  www/<case>/update/files/<path>     the game files (hard links to game/<case>)

Contents come from a random pool sliced at a different offset for each file, with the file's
number in front, so that every file is distinct and generating gigabytes stays fast.
"""
import argparse
import hashlib
import os
import random
import zlib
from xml.sax.saxutils import quoteattr

KIB = 1024
MIB = 1024 * KIB
GIB = 1024 * MIB

POOL_SIZE = 64 * MIB
CHUNK = 8 * MIB


class Pool:
    def __init__(self, seed):
        rng = random.Random(seed)
        self.data = os.urandom(POOL_SIZE)
        self.rng = rng
        # Doubled so that any slice of up to POOL_SIZE bytes is one memoryview, without wrapping.
        self.view = memoryview(self.data + self.data)

    def write(self, path, size, number):
        """Writes `size` bytes to `path`; returns the SHA-1 hex digest of what it wrote."""
        digest = hashlib.sha1()
        header = b"%016d" % number
        offset = self.rng.randrange(POOL_SIZE)
        with open(path, "wb") as out:
            first = header[:size]
            out.write(first)
            digest.update(first)
            left = size - len(first)
            while left > 0:
                n = min(left, CHUNK, POOL_SIZE)
                piece = self.view[offset : offset + n]
                out.write(piece)
                digest.update(piece)
                offset = (offset + n) % POOL_SIZE
                left -= n
        return digest.hexdigest()


def game_sizes(count, total, smallest, largest):
    """`count` sizes from `smallest` to `largest`, skewed towards small files, summing to `total`.

    size(i) = smallest * (largest / smallest) ** ((i / (count - 1)) ** p), with p found by
    bisection; the rounding remainder goes to the second-largest file.
    """
    ratio = largest / smallest

    def sizes_for(p):
        return [int(smallest * ratio ** ((i / (count - 1)) ** p)) for i in range(count)]

    low, high = 0.1, 50.0
    for _ in range(100):
        mid = (low + high) / 2
        if sum(sizes_for(mid)) > total:
            low = mid
        else:
            high = mid
    sizes = sizes_for(high)
    sizes[-2] += total - sum(sizes)
    assert smallest <= sizes[-2] <= largest and sum(sizes) == total
    return sizes


def layout_game():
    """400 files, 2 GiB, 1 KiB to 200 MiB, spread over nested directories."""
    sizes = game_sizes(400, 2 * GIB, 1 * KIB, 200 * MIB)
    rng = random.Random(7)
    rng.shuffle(sizes)
    dirs = [""] + ["data/"] + ["data/maps/", "data/sounds/", "data/textures/", "bin/"]
    dirs += ["data/maps/zone%02d/" % i for i in range(12)]
    dirs += ["data/textures/set%02d/" % i for i in range(6)]
    return [(dirs[i % len(dirs)] + "file%03d.dat" % i, size) for i, size in enumerate(sizes)]


def layout_small():
    """5,000 files of 4 KiB in 50 directories."""
    return [("pack%02d/small%04d.bin" % (i % 50, i), 4 * KIB) for i in range(5000)]


def layout_big():
    """One file of 1 GiB."""
    return [("big.bin", 1 * GIB)]


def layout_resume():
    """One file of 512 MiB, for a download killed half-way."""
    return [("resume.bin", 512 * MIB)]


def layout_many():
    """200,000 small files (64 bytes to 2 KiB) in 200 directories."""
    rng = random.Random(5)
    return [("d%03d/e%06d.txt" % (i % 200, i), rng.randint(64, 2 * KIB)) for i in range(200000)]


LAYOUTS = {
    "game": layout_game,
    "small": layout_small,
    "big": layout_big,
    "many": layout_many,
    "resume": layout_resume,
    "archive": None,
}

ARCHIVE_SIZE = 1 * GIB
ARCHIVE_INSERT = 4 * KIB


def write_archive(root, case, pool, block):
    """A 1 GiB archive and the player's older copy of it: the new one is the old one with
    4 KiB inserted a third of the way in and 1% of its blocks (of `block` bytes, at the new
    file's block boundaries) rewritten. Returns (path, size, digest, changed bytes)."""
    old_dir = os.path.join(root, "old", case)
    game = os.path.join(root, "game", case)
    os.makedirs(old_dir, exist_ok=True)
    os.makedirs(game, exist_ok=True)
    name = "data.pak"
    old_path = os.path.join(old_dir, name)
    new_path = os.path.join(game, name)
    pool.write(old_path, ARCHIVE_SIZE - ARCHIVE_INSERT, 0)

    rng = random.Random(11)
    insert_at = (ARCHIVE_SIZE // 3) // block * block
    with open(old_path, "rb") as old, open(new_path, "wb") as new:
        copy_stream(old, new, insert_at)
        new.write(rng.randbytes(ARCHIVE_INSERT))
        copy_stream(old, new, ARCHIVE_SIZE)
    blocks = ARCHIVE_SIZE // block
    rewritten = rng.sample(range(blocks), blocks // 100)
    with open(new_path, "r+b") as new:
        for index in sorted(rewritten):
            new.seek(index * block)
            new.write(rng.randbytes(block))
    digest = hashlib.sha1()
    with open(new_path, "rb") as new:
        while chunk := new.read(CHUNK):
            digest.update(chunk)
    return name, ARCHIVE_SIZE, digest.hexdigest(), len(rewritten) * block + ARCHIVE_INSERT


def copy_stream(source, target, limit):
    """Copies from source to target until target holds `limit` bytes or source ends."""
    while target.tell() < limit:
        chunk = source.read(min(CHUNK, limit - target.tell()))
        if not chunk:
            break
        target.write(chunk)


def manifest_xml(entries):
    """The manifest: flat Directory elements under Root, each followed by its files."""
    by_dir = {}
    for path, size, digest in entries:
        folder, _, name = path.rpartition("/")
        by_dir.setdefault(folder, []).append((name, size, digest))
    lines = ['<?xml version="1.0" encoding="UTF-8"?>', "<Root>"]
    for folder in sorted(by_dir):
        indent = "  "
        if folder:
            lines.append("  <Directory Name=%s>" % quoteattr(folder.replace("/", "\\") + "\\"))
            indent = "    "
        for name, size, digest in by_dir[folder]:
            lines.append(
                "%s<File Name=%s Key=\"%s\" Size=\"%d\"/>"
                % (indent, quoteattr(name), digest.upper(), size)
            )
        if folder:
            lines.append("  </Directory>")
    lines.append("</Root>")
    return ("\n".join(lines) + "\n").encode("utf-8")


def make_folders(root, paths):
    for folder in sorted({os.path.dirname(os.path.join(root, path)) for path in paths}):
        os.makedirs(folder, exist_ok=True)


def write_mirror(root, case, game, entries):
    update = os.path.join(root, "www", case, "update")
    files = os.path.join(update, "files")
    make_folders(files, [path for path, _, _ in entries])
    for path, _, _ in entries:
        os.link(os.path.join(game, path), os.path.join(files, path))
    with open(os.path.join(update, "updatefile.comp"), "wb") as out:
        out.write(zlib.compress(manifest_xml(entries), 6))


def generate(root, case, layout, port, pool, mirror, block):
    game = os.path.join(root, "game", case)
    lists = os.path.join(root, "lists")
    os.makedirs(lists, exist_ok=True)
    if layout == "archive":
        path, size, digest, changed = write_archive(root, case, pool, block)
        entries = [(path, size, digest)]
        with open(os.path.join(lists, case + ".changed"), "w") as out:
            out.write("%d\n" % changed)
    else:
        files = LAYOUTS[layout]()
        make_folders(game, [path for path, _ in files])
        entries = [
            (path, size, pool.write(os.path.join(game, path), size, number))
            for number, (path, size) in enumerate(files)
        ]
    if mirror:
        write_mirror(root, case, game, entries)
    base = "http://127.0.0.1:%d/%s/update/files/" % (port, case)
    with open(os.path.join(lists, case + ".paths"), "w") as out:
        out.writelines(path + "\n" for path, _, _ in entries)
    with open(os.path.join(lists, case + ".sha1"), "w") as out:
        out.writelines("%s  %s\n" % (digest, path) for path, _, digest in entries)
    with open(os.path.join(lists, case + ".curl"), "w") as out:
        for path, _, _ in entries:
            out.write('url = "%s%s"\noutput = "%s"\n' % (base, path, path))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("root")
    parser.add_argument("--port", type=int, required=True)
    parser.add_argument(
        "--case",
        action="append",
        required=True,
        metavar="NAME=LAYOUT",
        help="case folder and layout (%s)" % ", ".join(LAYOUTS),
    )
    parser.add_argument(
        "--mirror", action="store_true", help="write the mirror tree too (no publishing tool)"
    )
    parser.add_argument(
        "--block",
        type=int,
        default=4 * KIB,
        help="block of the archive's rewrites: the block map's block for a 1 GiB file",
    )
    args = parser.parse_args()
    pool = Pool(seed=1)
    for item in args.case:
        case, _, layout = item.partition("=")
        generate(args.root, case, layout, args.port, pool, args.mirror, args.block)


if __name__ == "__main__":
    main()
