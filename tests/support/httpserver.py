#!/usr/bin/env python3
"""Loopback HTTP/1.1 server for the updater's tests.

Serves a directory and records every request. A JSON rules file, read afresh for every
request, can make chosen URLs misbehave:

    {"/s1/update/files/a.dat": {"action": "404"},
     "/s2/*": {"action": "500", "times": 2}}

A key names a decoded URL path; a key ending in "*" matches every path with that prefix.
Actions: "404", "500", "cut" (headers announce the whole file, half the body is sent, then
the connection is closed), "stall" (headers and half the body, then silence for "seconds",
default 60), "bytes" (answer 200 with the text of "data", or the bytes of the base64 text
"base64", instead of the file). With "times"
the rule applies to the first n matching requests only; later ones are served normally.
Any other status code works like "404" ("503", "403"...). "ranges" answers a
"Range: bytes=A-B" or "bytes=A-" request with 206 and that range, unless an If-Range differs from
the file's ETag (every file answer carries one), and so does any action with "ranges": true
("cut" of a range, or of a multipart answer); without it the server ignores Range. A request for several ranges
("bytes=A-B,C-D") gets them as multipart/byteranges, or the whole file with "multipart": false
(a server that answers one range at a time only); "short" answers each range, or each part,
with its first byte only. A rule
whose "times" are used up lets the next rule that matches the path apply. "reset" sends the headers and half
the body, then resets the connection (RST). "long" announces half the file's length in
Content-Length and sends the whole file on a connection that stays open. "redirect" answers
302 to the same URL, for ever. "endless" answers 200 without a length and sends zero bytes
until the client goes away. "drip" sends the headers, then one byte of the file every
"interval" seconds (default 0.1). "gzip-bomb" answers 200 with "Content-Encoding: gzip" and a
body that unpacks to "megabytes" MiB of zeros (default 4096). "at" (a fraction of the body, 0 to 1) moves the point where
"cut", "stall" and "reset" act: 0 acts right after the headers. The file's body can come in
other framings: "chunked" (Transfer-Encoding: chunked, "size" bytes a chunk, default 1000),
"until-close" (no length; the end of the connection ends the body), "http10" (an HTTP/1.0
answer with its length), "then-close" (a normal answer, then the server closes the connection
that it announced as kept). "moved" answers 302 to "location". "raw" sends the text of "data" as the whole answer, status line and all, then
closes the connection. "endless-headers" sends header
fields until the client goes away. "peer" answers with the client's port number, which tells
whether two requests came over one connection; "drop" closes the connection without answer;
"silent" reads the request and answers nothing for "seconds" (default 60), then closes.
Any rule may name, in "file", another file below the root to serve in the path's place.

Usage: httpserver.py --root DIR --log FILE [--rules FILE] [--cert PEM --key PEM]
With --cert and --key it speaks HTTPS. The chosen port is printed on the first line of stdout.
"""

import argparse
import base64
import http.server
import json
import os
import re
import socket
import socketserver
import ssl
import struct
import sys
import threading
import time
import urllib.parse
import zlib

CHUNK = 1 << 20


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    disable_nagle_algorithm = True

    def log_message(self, format, *args):  # keep stderr quiet
        pass

    def do_GET(self):
        path = urllib.parse.unquote(urllib.parse.urlsplit(self.path).path)
        self.server.record("GET " + self.path)
        rule = self.server.rule_for(path)
        action = rule.get("action") if rule else None
        if action and action.isdigit():
            self.send_text(int(action), b"error\n")
            return
        if action in ("redirect", "moved"):
            self.send_response(302)
            self.send_header("Location", self.path if action == "redirect" else rule["location"])
            self.send_header("Content-Length", "0")
            self.end_headers()
            return
        if action == "endless":
            self.send_endless()
            return
        if action == "raw":
            self.wfile.write(rule.get("data", "").encode("latin-1"))
            self.wfile.flush()
            self.close_connection = True
            return
        if action == "gzip-bomb":
            self.send_gzip_bomb(int(rule.get("megabytes", 4096)))
            return
        if action == "endless-headers":
            self.send_endless_headers()
            return
        if action == "drop":
            self.close_connection = True
            return
        if action == "silent":
            time.sleep(float(rule.get("seconds", 60)))
            self.close_connection = True
            return
        if action == "peer":
            self.send_text(200, str(self.client_address[1]).encode("ascii"))
            return
        if action == "bytes":
            if "base64" in rule:
                self.send_text(200, base64.b64decode(rule["base64"]))
            else:
                self.send_text(200, rule.get("data", "").encode("utf-8"))
            return
        # "file" serves another file of the root in its place (a stale mirror's copy).
        local = os.path.join(self.server.root, (rule or {}).get("file", path).lstrip("/"))
        if not os.path.isfile(local):
            self.send_text(404, b"not found\n")
            return
        size = os.path.getsize(local)
        if action in ("chunked", "until-close", "http10", "then-close"):
            with open(local, "rb") as body:
                self.send_framed(action, body.read(), int(rule.get("size", 1000)))
            return
        etag = '"%x-%x"' % (size, os.stat(local).st_mtime_ns)
        answers_ranges = action == "ranges" or (rule or {}).get("ranges")
        if answers_ranges and (rule or {}).get("multipart", True):
            several = self.wanted_ranges(size, etag)
            if several:
                self.send_multipart(local, size, several, (rule or {}).get("short"),
                                    action == "cut")
                return
        start, end = self.wanted_range(size, etag) if answers_ranges else (0, size)
        if (rule or {}).get("short") and (start, end) != (0, size):
            end = start + 1  # a server that answers every range with its first byte only
        self.send_response(200 if (start, end) == (0, size) else 206)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("ETag", etag)
        length = end - start
        if (start, end) != (0, size):
            self.send_header("Content-Range", "bytes %d-%d/%d" % (start, end - 1, size))
        self.send_header("Content-Length", str(length // 2 if action == "long" else length))
        self.end_headers()
        broken = action in ("cut", "stall", "reset")
        limit = int(length * float(rule.get("at", 0.5))) if broken else length
        if action == "drip":
            self.send_drip(local, float(rule.get("interval", 0.1)))
            return
        with open(local, "rb") as body:
            body.seek(start)
            sent = 0
            while sent < limit:
                chunk = body.read(min(CHUNK, limit - sent))
                if not chunk:
                    break
                self.wfile.write(chunk)
                sent += len(chunk)
        self.wfile.flush()
        if action == "stall":
            time.sleep(float(rule.get("seconds", 60)))
        if action in ("cut", "stall"):
            self.close_connection = True
        if action == "reset":
            # A zero linger time makes close send RST instead of FIN.
            self.connection.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
            self.connection.close()
            self.close_connection = True

    def wanted_range(self, size, etag):
        """The one range asked for, as (start, end), or the whole file; If-Range must name
        the file's ETag."""
        asked = re.fullmatch(r"bytes=(\d+)-(\d*)", self.headers.get("Range", ""))
        condition = self.headers.get("If-Range")
        if not asked or (condition is not None and condition != etag):
            return 0, size
        start = int(asked.group(1))
        end = min(size, int(asked.group(2)) + 1) if asked.group(2) else size
        return (start, end) if start < end else (0, size)

    def wanted_ranges(self, size, etag):
        """Several ranges asked for, as [(start, end)], or None."""
        asked = re.fullmatch(r"bytes=(\d+-\d+(?:,\d+-\d+)+)", self.headers.get("Range", ""))
        condition = self.headers.get("If-Range")
        if not asked or (condition is not None and condition != etag):
            return None
        ranges = []
        for part in asked.group(1).split(","):
            start, last = (int(n) for n in part.split("-"))
            if start > last or start >= size:
                return None
            ranges.append((start, min(size, last + 1)))
        return ranges

    def send_multipart(self, local, size, ranges, short, cut=False):
        boundary = "zey-test-boundary"
        body = b""
        with open(local, "rb") as f:
            for start, end in ranges:
                if short:
                    end = start + 1
                f.seek(start)
                body += ("\r\n--%s\r\nContent-Type: application/octet-stream\r\n"
                         "Content-Range: bytes %d-%d/%d\r\n\r\n"
                         % (boundary, start, end - 1, size)).encode("ascii")
                body += f.read(end - start)
        body += ("\r\n--%s--\r\n" % boundary).encode("ascii")
        self.send_response(206)
        self.send_header("Content-Type", "multipart/byteranges; boundary=" + boundary)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body[:len(body) // 2] if cut else body)
        if cut:
            self.close_connection = True

    def send_framed(self, action, data, size):
        if action == "http10":
            self.protocol_version = "HTTP/1.0"
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        if action == "chunked":
            self.send_header("Transfer-Encoding", "chunked")
        elif action != "until-close":
            self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        if action == "chunked":
            for start in range(0, len(data), size):
                piece = data[start:start + size]
                self.wfile.write(b"%x;ext=1\r\n" % len(piece) + piece + b"\r\n")
            self.wfile.write(b"0\r\nTrailer-Field: x\r\n\r\n")
        else:
            self.wfile.write(data)
        self.wfile.flush()
        if action != "chunked":
            self.close_connection = True

    def send_endless_headers(self):
        self.send_response(200)
        try:
            self.flush_headers()  # the status line first, then the fields without end
            for n in range(10 ** 9):
                self.wfile.write(b"X-Filler-%d: %s\r\n" % (n, b"f" * 100))
        except OSError:
            pass
        self.close_connection = True

    def send_endless(self):
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Connection", "close")
        self.end_headers()
        self.close_connection = True
        zeros = bytes(CHUNK)
        try:
            while True:
                self.wfile.write(zeros)
        except OSError:
            pass

    def send_drip(self, local, interval):
        self.close_connection = True
        try:
            with open(local, "rb") as body:
                for byte in iter(lambda: body.read(1), b""):
                    self.wfile.write(byte)
                    self.wfile.flush()
                    time.sleep(interval)
        except OSError:
            pass

    def send_gzip_bomb(self, megabytes):
        # After a full flush the compressor forgets its history, so every further MiB of zeros
        # packs into the same bytes: a body of gigabytes costs a few milliseconds to make.
        zeros = bytes(1 << 20)
        packer = zlib.compressobj(9, zlib.DEFLATED, 31)
        first = packer.compress(zeros) + packer.flush(zlib.Z_FULL_FLUSH)
        repeated = packer.compress(zeros) + packer.flush(zlib.Z_FULL_FLUSH)
        body = first + repeated * (megabytes - 2) + packer.compress(zeros) + packer.flush()
        self.send_response(200)
        self.send_header("Content-Type", "application/octet-stream")
        self.send_header("Content-Encoding", "gzip")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        try:
            self.wfile.write(body)
        except OSError:
            self.close_connection = True

    def send_text(self, status, data):
        self.send_response(status)
        self.send_header("Content-Type", "text/plain")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)


class Server(socketserver.ThreadingMixIn, http.server.HTTPServer):
    daemon_threads = True

    def __init__(self, root, log, rules):
        super().__init__(("127.0.0.1", 0), Handler)
        self.root = root
        self.log_path = log
        self.rules_path = rules
        self.lock = threading.Lock()
        self.hits = {}

    def record(self, line):
        with self.lock, open(self.log_path, "a", encoding="utf-8") as log:
            log.write(line + "\n")

    def rule_for(self, path):
        if not self.rules_path or not os.path.exists(self.rules_path):
            return None
        with open(self.rules_path, encoding="utf-8") as f:
            rules = json.load(f)
        for key, rule in rules.items():
            matches = path.startswith(key[:-1]) if key.endswith("*") else path == key
            if not matches:
                continue
            with self.lock:
                count = self.hits.get(key, 0)
                self.hits[key] = count + 1
            if "times" in rule and count >= int(rule["times"]):
                continue  # used up: the next rule for the path, if any, applies
            return rule
        return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--root", required=True)
    parser.add_argument("--log", required=True)
    parser.add_argument("--rules")
    parser.add_argument("--cert")
    parser.add_argument("--key")
    args = parser.parse_args()
    server = Server(os.path.abspath(args.root), args.log, args.rules)
    if args.cert:
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)
        # The handshake runs in the request's own thread, so a client that refuses the
        # certificate does not hold up the others.
        server.socket = context.wrap_socket(server.socket, server_side=True,
                                            do_handshake_on_connect=False)
    print(server.server_address[1], flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
