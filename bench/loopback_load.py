"""What the loopback load scripts share: a station on 127.0.0.1 only, workers with a
connection each, and answers counted by status under one lock."""

import collections
import sys
import threading
import urllib.parse


class LoopbackLoad:
    def __init__(self, base, token, workers):
        url = urllib.parse.urlsplit(base)
        if url.hostname not in ("127.0.0.1", "localhost"):
            sys.exit("loopback only: give http://127.0.0.1:<port>")
        self.host, self.port = url.hostname, url.port or 80
        self.token = token
        self.workers = workers
        self.local = threading.local()
        self.lock = threading.Lock()
        self.by_status = collections.Counter()
        self.total = 0
