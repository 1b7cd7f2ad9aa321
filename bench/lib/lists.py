#!/usr/bin/env python3
"""Writes the peers' lists for a game tree that the benchmark did not generate.

  lists.py TREE LISTS/NAME BASE-URL [--count N --link-to DIR]

Writes NAME.paths (relative paths), NAME.sha1 (for sha1sum -c), NAME.curl (url/output pairs for
one curl -K) and NAME.aria2 (an aria2c input file). With --count, only N files spread evenly over
the sorted tree are listed, and hard-linked into DIR so that they can be published as a game.
"""
import argparse
import hashlib
import os
import urllib.parse


def tree_files(tree):
    paths = []
    for folder, dirs, files in os.walk(tree):
        dirs.sort()
        for name in files:
            full = os.path.join(folder, name)
            if os.path.isfile(full) and not os.path.islink(full):
                paths.append(os.path.relpath(full, tree).replace(os.sep, "/"))
    return sorted(paths, key=lambda p: p.encode("utf-8"))


def spread(paths, count):
    """`count` paths taken at even steps, so that the subset has the tree's mix of sizes."""
    if count >= len(paths):
        return paths
    return [paths[i * len(paths) // count] for i in range(count)]


def sha1_of(path):
    digest = hashlib.sha1()
    with open(path, "rb") as data:
        while chunk := data.read(1 << 20):
            digest.update(chunk)
    return digest.hexdigest()


def quoted(text):
    """A string for curl's config file: double quotes, backslash and quote escaped."""
    return '"%s"' % text.replace("\\", "\\\\").replace('"', '\\"')


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tree")
    parser.add_argument("prefix")
    parser.add_argument("base_url")
    parser.add_argument("--count", type=int)
    parser.add_argument("--link-to")
    args = parser.parse_args()

    paths = tree_files(args.tree)
    if args.count:
        paths = spread(paths, args.count)
    if args.link_to:
        for path in paths:
            target = os.path.join(args.link_to, path)
            os.makedirs(os.path.dirname(target), exist_ok=True)
            os.link(os.path.join(args.tree, path), target)

    base = args.base_url.rstrip("/") + "/"
    with open(args.prefix + ".paths", "w") as out:
        out.writelines(path + "\n" for path in paths)
    with open(args.prefix + ".sha1", "w") as out:
        for path in paths:
            out.write("%s  %s\n" % (sha1_of(os.path.join(args.tree, path)), path))
    with open(args.prefix + ".curl", "w") as out:
        for path in paths:
            url = base + urllib.parse.quote(path, safe="/")
            out.write("url = %s\noutput = %s\n" % (quoted(url), quoted(path)))
    with open(args.prefix + ".aria2", "w") as out:
        for path in paths:
            out.write("%s\n  out=%s\n" % (base + urllib.parse.quote(path, safe="/"), path))


if __name__ == "__main__":
    main()
