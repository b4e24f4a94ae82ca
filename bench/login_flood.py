#!/usr/bin/env python3
"""Floods a running station's staff login with failures from a crowd of forwarded addresses,
then checks that the lock-out still holds.

    python3 bench/login_flood.py http://127.0.0.1:18120 <admin token> [--addresses 10001]
        [--account 收银员] [--password 907318] [--workers 8]

Starts nothing: the station must already run (build/tests/station_fixture, or the program).
Loopback only: every request goes to the given 127.0.0.1 port; the crowd is made of
X-Forwarded-For values (198.18.0.0/15), as a tunnel client would pass them on.

The flood: five guesses at the account, each from a new address, then five failed logins with
a made-up name from each of the crowd's addresses. Afterwards, as the probes:
  - a wrong and the right password for the account from a new forwarded address,
  - the right password from the crowd's first address and from a new direct address,
  - the right password from a client station (with the admin token), and a wrong one.
Prints the number of requests, the seconds, the answers by status and each probe's answer;
exits 1 when a stranger's guess or the right password without the token was accepted, or when
the station was refused.
"""

import argparse
import http.client
import json
import sys
import time
from concurrent.futures import ThreadPoolExecutor

from loopback_load import LoopbackLoad


def crowd_address(n):
    return "198.%d.%d.%d" % (18 + n // 65536, (n // 256) % 256, n % 256)


class Flood(LoopbackLoad):
    def __init__(self, base, token, workers):
        super().__init__(base, token, workers)

    def login(self, name, password, forwarded=None, station=False, source="127.0.0.1"):
        headers = {"Content-Type": "application/json"}
        if forwarded:
            headers["X-Forwarded-For"] = forwarded
        if station:
            headers["Authorization"] = "Bearer " + self.token
        body = json.dumps({"username": name, "password": password}).encode()
        for attempt in range(3):
            conn = getattr(self.local, "conn", None)
            if conn is None or attempt > 0 or source != "127.0.0.1":
                conn = http.client.HTTPConnection(self.host, self.port, timeout=30,
                                                  source_address=(source, 0))
                if source == "127.0.0.1":
                    self.local.conn = conn
            try:
                conn.request("POST", "/api/auth/login", body=body, headers=headers)
                response = conn.getresponse()
                data = response.read()
                if response.getheader("Connection", "").lower() == "close":
                    self.local.conn = None
                try:
                    message = json.loads(data.decode("utf-8")).get("message", "")
                except ValueError:
                    message = data.decode("utf-8", "replace")
                with self.lock:
                    self.total += 1
                    self.by_status[response.status] += 1
                return response.status, message
            except (OSError, http.client.HTTPException):
                self.local.conn = None
        return 0, "no answer"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("base_url")
    parser.add_argument("admin_token")
    parser.add_argument("--addresses", type=int, default=10001)
    parser.add_argument("--account", default="收银员")
    parser.add_argument("--password", default="907318")
    parser.add_argument("--workers", type=int, default=8)
    args = parser.parse_args()
    flood = Flood(args.base_url, args.admin_token, args.workers)

    start = time.monotonic()
    guesses = [flood.login(args.account, "guess%d" % i, forwarded="203.0.113.%d" % (i + 1))
               for i in range(5)]

    def five_failures(n):
        return [flood.login("访客%d" % n, "x", forwarded=crowd_address(n))[0] for _ in range(5)]

    with ThreadPoolExecutor(max_workers=args.workers) as pool:
        crowd = list(pool.map(five_failures, range(args.addresses)))
    seconds = time.monotonic() - start
    # A failure answered 400 was let try; while the table still held entries without a lock, one
    # of those made room (such entries may go), so an address answered five times is not always
    # one that stays locked.
    served = sum(1 for statuses in crowd if 400 in statuses)
    five = sum(1 for statuses in crowd if statuses.count(400) == 5)
    never = sum(1 for statuses in crowd if 400 not in statuses)

    probes = [
        ("stranger, new forwarded address, wrong guess", flood.login(args.account, "guess-after",
                                                                     forwarded="203.0.113.200"), False),
        ("stranger, new forwarded address, right password", flood.login(args.account, args.password,
                                                                        forwarded="203.0.113.201"), False),
        ("stranger, the crowd's first address, right password",
         flood.login(args.account, args.password, forwarded=crowd_address(0)), False),
        ("stranger, new direct address 127.0.0.77, right password",
         flood.login(args.account, args.password, source="127.0.0.77"), False),
        ("station (admin token), direct 127.0.0.78, right password",
         flood.login(args.account, args.password, station=True, source="127.0.0.78"), True),
        ("station (admin token), direct 127.0.0.78, wrong password",
         flood.login(args.account, "guess-station", station=True, source="127.0.0.78"), None),
    ]

    print("requests: %d in %.1f s (%.0f/s)" % (flood.total, seconds, flood.total / max(seconds, 1e-9)))
    print("by status: " + ", ".join("%d=%d" % kv for kv in sorted(flood.by_status.items())))
    print("guesses at %s before the crowd: %s" % (args.account, ", ".join(str(s) for s, _ in guesses)))
    print("crowd: %d addresses; let try at least once: %d, let try five times: %d, never let try: %d"
          % (args.addresses, served, five, never))
    bad = False
    for what, (status, message), accepted in probes:
        print("  %-58s -> %d %s" % (what, status, message))
        if accepted is True and status != 200:
            bad = True
        if accepted is False and status == 200:
            bad = True
        if accepted is False and message != "尝试次数过多，请15分钟后重试":
            bad = True
    return 1 if bad else 0


if __name__ == "__main__":
    sys.exit(main())
