#!/usr/bin/env python3
"""Sends unreadable input to every declared route of a running station and counts the answers.

    python3 bench/fuzz_routes.py http://127.0.0.1:18120 <admin token> [--workers 8]

Starts nothing: the station must already run (tests/fixtures station_fixture, or the program).
The routes are read from the server's source (src/core/server/api_server_*.cpp), as declared.
Each route gets, with the admin token: unreadable path ids, unreadable query values, bodies
that are no JSON object ([] and others), an empty object (missing fields) and objects whose
fields have the wrong type. Every write carries an Idempotency-Key of its own, and every fifth
is sent again with the same key (a retry); every other request comes as a caller behind a
forwarder (X-Forwarded-For: outside addresses, a station's own address, lists, junk). Prints the
counts by status, the number of 500 answers and of refusals without a message, and the route
patterns of both. Loopback only: each worker sends from its own 127.0.0.x address, so the
station's per-address rate limit does not end the run.
"""

import argparse
import collections
import http.client
import json
import pathlib
import re
import sys
import urllib.parse
from concurrent.futures import ThreadPoolExecutor

from loopback_load import LoopbackLoad

ROUTE_RE = re.compile(r'\{\s*"(GET|POST|PUT|DELETE)",\s*"(/[^"]*)"')
FIELD_RE = re.compile(r'QStringLiteral\("([a-z][a-z0-9_]*)"\)')
# The event stream never ends: it is not a route a request can be counted on.
SKIPPED = {("GET", "/api/events")}

BAD_IDS = ["abc", "1.5", "-", "1e3", "0x10", "99999999999999999999", "%20", "1%2F2", "--1", "+"]
BAD_QUERY = ["abc", "1.5", "", "-", "99999999999999999999", "[]"]
QUERY_KEYS = ["id", "order_id", "table_id", "dish_id", "page", "pageSize", "limit", "date",
              "start", "end", "year", "month", "token", "amount", "full"]
NON_OBJECTS = [b"[]", b"[{}]", b'"text"', b"123", b"null", b"true", b"{", b"", b"\xff\xfe"]
WRONG_VALUES = ["abc", [], {}, True, 1.5, -1, None, 1e308, "", [1, 2]]
# What a forwarder may say of its caller: outside addresses, a client station's own address,
# a list (the last entry counts), a v6 address with a port, and junk.
FORWARDED = ["203.0.113.%d", "127.0.0.%d", "10.0.0.5, 198.51.100.%d", "[2001:db8::%x]:4711", "junk%d"]


def declared_routes(source: pathlib.Path):
    routes = []
    for path in sorted(source.glob("api_server_*.cpp")):
        for method, pattern in ROUTE_RE.findall(path.read_text(encoding="utf-8")):
            if (method, pattern) not in SKIPPED:
                routes.append((method, pattern))
    return routes


def field_names(source: pathlib.Path):
    names = set()
    for path in sorted(source.glob("api_server_*.cpp")):
        names.update(FIELD_RE.findall(path.read_text(encoding="utf-8")))
    return sorted(n for n in names if len(n) <= 24)


def with_params(pattern: str, value: str) -> str:
    return re.sub(r"<[^>]+>", value, pattern)


def requests_for(method, pattern, fields):
    """(path, body bytes or None) pairs for one route."""
    out = []
    if "<" in pattern:
        for bad in BAD_IDS:
            out.append((with_params(pattern, bad), None if method == "GET" else b"{}"))
    base = with_params(pattern, "1")
    for key in QUERY_KEYS:
        for bad in BAD_QUERY:
            out.append((base + "?" + key + "=" + urllib.parse.quote(bad), None))
    if method != "GET":
        for body in NON_OBJECTS:
            out.append((base, body))
        out.append((base, b"{}"))
        for value in WRONG_VALUES:
            out.append((base, json.dumps({f: value for f in fields}).encode()))
        for f in fields:
            for value in ("abc", []):
                out.append((base, json.dumps({f: value}).encode()))
    return out


class Fuzzer(LoopbackLoad):
    def __init__(self, base, token, workers):
        super().__init__(base, token, workers)
        self.next_source = 2
        self.failed = collections.Counter()  # route pattern -> 500 answers
        self.silent = collections.Counter()  # route pattern -> refusals without a message
        self.examples = {}
        self.errors = collections.Counter()
        self.keyed = 0  # writes sent with an Idempotency-Key
        self.retried = 0  # of them, sent again with the same key
        self.replayed = 0  # answers marked Idempotent-Replayed
        self.forwarded = 0  # requests sent as a forwarded caller

    def connection(self, fresh=False):
        conn = getattr(self.local, "conn", None)
        if conn is None or fresh:
            if conn is not None:
                conn.close()
            source = getattr(self.local, "source", None)
            if source is None:
                with self.lock:
                    source = "127.0.0.%d" % self.next_source
                    self.next_source = self.next_source + 1 if self.next_source < 254 else 2
                self.local.source = source
            conn = http.client.HTTPConnection(self.host, self.port, timeout=20,
                                              source_address=(source, 0))
            self.local.conn = conn
        return conn

    def rotate_source(self):
        # A worker that met the rate limit moves on to another loopback address.
        with self.lock:
            self.local.source = "127.0.0.%d" % self.next_source
            self.next_source = self.next_source + 1 if self.next_source < 254 else 2
        self.connection(fresh=True)

    def send(self, index, method, pattern, path, body):
        headers = {"Authorization": "Bearer " + self.token}
        if body is not None:
            headers["Content-Type"] = "application/json"
        if index % 2 == 1:
            form = FORWARDED[(index // 2) % len(FORWARDED)]
            headers["X-Forwarded-For"] = form % ((index // 10) % 250 + 1)
        write = method != "GET"
        if write:
            headers["Idempotency-Key"] = "fuzz-%d" % index
        self.send_once(method, pattern, path, body, headers)
        if write and index % 5 == 0:
            with self.lock:
                self.retried += 1
            self.send_once(method, pattern, path, body, headers)

    def send_once(self, method, pattern, path, body, headers):
        with self.lock:
            self.keyed += "Idempotency-Key" in headers
            self.forwarded += "X-Forwarded-For" in headers
        for attempt in range(3):
            try:
                conn = self.connection(fresh=attempt > 0)
                conn.request(method, path, body=body, headers=headers)
                response = conn.getresponse()
                data = response.read()
                if response.getheader("Connection", "").lower() == "close":
                    self.connection(fresh=True)
                # "请求过于..." of the rate limit: sent again from another address. Not so for a
                # forwarded caller, whose window goes by what its forwarder names (all junk
                # shares one): its refusal is counted as an answer.
                if (response.status == 429 and "X-Forwarded-For" not in headers
                        and b"\xe8\xaf\xb7\xe6\xb1\x82\xe8\xbf\x87\xe4\xba\x8e" in data):
                    self.rotate_source()
                    last = "rate limit"
                    continue
                if response.getheader("Idempotent-Replayed"):
                    with self.lock:
                        self.replayed += 1
                self.count(method, pattern, path, body, response.status, data)
                return
            except (OSError, http.client.HTTPException) as e:
                last = type(e).__name__
        with self.lock:
            self.total += 1
            self.errors[last] += 1

    def count(self, method, pattern, path, body, status, data):
        message = None
        try:
            doc = json.loads(data.decode("utf-8"))
            if isinstance(doc, dict):
                message = doc.get("message")
                if message is None and isinstance(doc.get("msg"), str):
                    message = doc.get("msg")
        except (UnicodeDecodeError, ValueError):
            message = data.decode("utf-8", "replace").strip()
        route = method + " " + pattern
        with self.lock:
            self.total += 1
            self.by_status[status] += 1
            if status >= 500 and status != 503:
                self.failed[route] += 1
                self.examples.setdefault(route, (path, body, status, data[:160]))
            if status >= 400 and not (isinstance(message, str) and message.strip()):
                self.silent[route] += 1
                self.examples.setdefault(route, (path, body, status, data[:160]))

    def run(self, routes, fields):
        jobs = []
        for method, pattern in routes:
            for path, body in requests_for(method, pattern, fields):
                jobs.append((len(jobs), method, pattern, path, body))
        with ThreadPoolExecutor(max_workers=self.workers) as pool:
            for _ in pool.map(lambda job: self.send(*job), jobs):
                pass

    def report(self, routes):
        print("routes: %d (skipped: %s)" % (len(routes), ", ".join(" ".join(r) for r in sorted(SKIPPED))))
        print("requests: %d (writes with a retry key: %d, of them retries: %d, answered as replays: %d; "
              "forwarded callers: %d)" % (self.total, self.keyed, self.retried, self.replayed, self.forwarded))
        print("by status: " + ", ".join("%d=%d" % kv for kv in sorted(self.by_status.items())))
        if self.errors:
            print("no answer: " + ", ".join("%s=%d" % kv for kv in sorted(self.errors.items())))
        print("500 answers: %d over %d route patterns" % (sum(self.failed.values()), len(self.failed)))
        for route, n in sorted(self.failed.items()):
            print("  500  %-45s %d" % (route, n))
        print("refusals without a message: %d over %d route patterns"
              % (sum(self.silent.values()), len(self.silent)))
        for route, n in sorted(self.silent.items()):
            print("  empty %-44s %d" % (route, n))
        for route, (path, body, status, data) in sorted(self.examples.items()):
            print("  e.g. %s %s body=%r -> %d %s" % (route.split()[0], path, (body or b"")[:60], status,
                                                  data.decode("utf-8", "replace")))


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base_url")
    parser.add_argument("admin_token")
    parser.add_argument("--workers", type=int, default=8)
    parser.add_argument("--source", type=pathlib.Path,
                        default=pathlib.Path(__file__).resolve().parent.parent / "src/core/server")
    args = parser.parse_args()
    routes = declared_routes(args.source)
    if not routes:
        sys.exit("no routes found under %s" % args.source)
    fields = field_names(args.source)
    fuzzer = Fuzzer(args.base_url, args.admin_token, args.workers)
    fuzzer.run(routes, fields)
    fuzzer.report(routes)
    return 1 if fuzzer.failed or fuzzer.silent else 0


if __name__ == "__main__":
    sys.exit(main())
