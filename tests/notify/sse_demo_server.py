#!/usr/bin/env python3
"""Serves a scripted event stream on 127.0.0.1 so the live notices can be seen by eye.

usage: python3 tests/notify/sse_demo_server.py [port]      (default 18080)
Point a standalone station's server_url at http://127.0.0.1:<port>. Every few seconds it
sends a waiter call, a served dish, an update offer and a new order, each written in two
pieces cut inside a Chinese character. It stops by itself after ten minutes.
"""
import sys
import threading
import time
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer
import json

LIFETIME_S = 600
ROUND_GAP_S = 6


def message(event, data):
    body = json.dumps({"type": event, "data": data, "time": time.strftime("%Y-%m-%dT%H:%M:%S.000")},
                      ensure_ascii=False)
    return f"event: {event}\ndata: {body}\n\n".encode("utf-8")


SCRIPT = [
    message("call_waiter", {"table_id": 3, "table_name": "包间·牡丹厅"}),
    message("kitchen_update", {"order_id": 12, "kitchen_status": "已出餐"}),
    message("update_available", {"version": "1.2.0", "release_notes": "修复打印机断线重连；新增催菜语音",
                                 "force_update": False}),
    message("new_order", {"order_id": 13, "order_no": "D20261214001", "table_name": "大厅5号桌",
                          "total_amount": 86.5,
                          "items": [{"dish_name": "宫保鸡丁", "quantity": 1}, {"dish_name": "米饭", "quantity": 2}]}),
]


def split_inside_character(data):
    """Two pieces, the cut falling after the first byte of the first multi-byte character."""
    for i, b in enumerate(data):
        if b >= 0xE0:
            return data[: i + 1], data[i + 1:]
    return data, b""


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_GET(self):
        if self.path != "/api/events":
            self.send_error(404)
            return
        self.send_response(200)
        self.send_header("Content-Type", "text/event-stream")
        self.send_header("Cache-Control", "no-cache")
        self.send_header("Connection", "close")
        self.end_headers()
        try:
            self.wfile.write(b'event: connected\ndata: {"message":"SSE connected"}\n\n')
            self.wfile.flush()
            while time.monotonic() < DEADLINE:
                time.sleep(1.5)
                for item in SCRIPT:
                    first, second = split_inside_character(item)
                    self.wfile.write(first)
                    self.wfile.flush()
                    time.sleep(0.05)
                    self.wfile.write(second)
                    self.wfile.flush()
                    time.sleep(0.3)
                self.wfile.write(b": heartbeat\n\n")
                self.wfile.flush()
                time.sleep(ROUND_GAP_S)
        except (BrokenPipeError, ConnectionResetError):
            pass

    def log_message(self, fmt, *args):
        sys.stderr.write("sse-demo: " + fmt % args + "\n")


if __name__ == "__main__":
    port = int(sys.argv[1]) if len(sys.argv) > 1 else 18080
    DEADLINE = time.monotonic() + LIFETIME_S
    server = ThreadingHTTPServer(("127.0.0.1", port), Handler)
    server.daemon_threads = True
    threading.Timer(LIFETIME_S, server.shutdown).start()
    print(f"sse-demo: serving on http://127.0.0.1:{port}/api/events", flush=True)
    server.serve_forever()
