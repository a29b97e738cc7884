#!/usr/bin/env python3
"""Runs the receiver as a real process and posts real requests to it."""

import gzip
import http.client
import json
import os
import socket
import struct
import subprocess
import sys
import tempfile
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BOUNDARY = "----VamuReporterBoundary7x9k2m4p"
DUMP = b"MDMP\x93\xa7\x00\x00" + bytes(range(256)) * 4


def multipart(event, dump_bytes, filename="20261217-101010.dmp.gz"):
    return (
        b"--" + BOUNDARY.encode() + b"\r\n"
        b'Content-Disposition: form-data; name="sentry"\r\n\r\n' + json.dumps(event).encode() + b"\r\n"
        b"--" + BOUNDARY.encode() + b"\r\n"
        b'Content-Disposition: form-data; name="upload_file_minidump"; filename="' + filename.encode() + b'"\r\n'
        b"Content-Type: application/gzip\r\n\r\n" + dump_bytes + b"\r\n"
        b"--" + BOUNDARY.encode() + b"--\r\n")


def envelope(event_id, event_text):
    header = json.dumps({"event_id": event_id, "sent_at": "2026-12-17T10:10:10Z"}, separators=(",", ":"))
    item = json.dumps({"length": len(event_text), "type": "event"}, separators=(",", ":"))
    return header.encode() + b"\n" + item.encode() + b"\n" + event_text


class ReceiverTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        port_file = os.path.join(self.tmp.name, "port")
        self.stderr_path = os.path.join(self.tmp.name, "stderr")
        with open(self.stderr_path, "w") as err:
            self.proc = subprocess.Popen(
                [sys.executable, os.path.join(HERE, "receiver.py"), "--dir", os.path.join(self.tmp.name, "reports"),
                 "--port-file", port_file], stdout=subprocess.PIPE, stderr=err, text=True)
        for _ in range(100):
            if os.path.exists(port_file):
                break
            time.sleep(0.05)
        with open(port_file) as f:
            self.port = int(f.read())

    def tearDown(self):
        self.proc.terminate()
        self.proc.communicate(timeout=10)
        self.tmp.cleanup()

    def post(self, path, body, content_type, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        all_headers = {"Content-Type": content_type, "Content-Length": str(len(body))}
        all_headers.update(headers or {})
        conn.request("POST", path, body=body, headers=all_headers)
        response = conn.getresponse()
        data = response.read()
        conn.close()
        return response.status, data

    def reports(self):
        path = os.path.join(self.tmp.name, "reports", "reports.jsonl")
        if not os.path.exists(path):
            return []
        with open(path) as f:
            return [json.loads(line) for line in f]

    def test_gzip_minidump_upload_is_decompressed_and_kept(self):
        event = {"event_id": "a" * 32, "level": "fatal"}
        status, _ = self.post("/api/42/minidump/?sentry_key=abc", multipart(event, gzip.compress(DUMP)),
                              "multipart/form-data; boundary=" + BOUNDARY)
        self.assertEqual(status, 200)
        [record] = self.reports()
        self.assertEqual((record["kind"], record["project"], record["sentry_key"], record["event_id"]),
                         ("minidump", "42", "abc", "a" * 32))
        self.assertEqual(record["dump_name"], "20261217-101010.dmp")
        with open(os.path.join(record["folder"], "minidump.dmp"), "rb") as f:
            self.assertEqual(f.read(), DUMP)
        with open(os.path.join(record["folder"], "event.json")) as f:
            self.assertEqual(json.load(f), event)

    def test_envelope_is_split_by_item_length(self):
        event_text = b'{"event_id":"' + b"b" * 32 + b'","level":"fatal","message":"line\\nbreak"}'
        status, _ = self.post("/api/7/envelope/?sentry_key=k", envelope("b" * 32, event_text),
                              "application/x-sentry-envelope")
        self.assertEqual(status, 200)
        [record] = self.reports()
        self.assertEqual((record["kind"], record["event_id"], record["sent_at"]),
                         ("envelope", "b" * 32, "2026-12-17T10:10:10Z"))
        with open(os.path.join(record["folder"], "event.json"), "rb") as f:
            self.assertEqual(f.read(), event_text)

    def test_rejections(self):
        mp = "multipart/form-data; boundary=" + BOUNDARY
        cases = [
            ("not a minidump", "/api/1/minidump/", multipart({}, gzip.compress(b"ELF!" * 10)), mp, 400),
            ("no file part", "/api/1/minidump/",
             b"--" + BOUNDARY.encode() + b'\r\nContent-Disposition: form-data; name="sentry"\r\n\r\n{}\r\n--'
             + BOUNDARY.encode() + b"--\r\n", mp, 400),
            ("event over 1 MB", "/api/1/minidump/", multipart({"x": "y" * (1024 * 1024)}, DUMP), mp, 413),
            ("item longer than envelope", "/api/1/envelope/",
             b'{"event_id":"c"}\n{"length":99,"type":"event"}\n{}', "application/x-sentry-envelope", 400),
            ("unknown endpoint", "/api/1/store/", b"{}", "application/json", 404),
        ]
        for name, path, body, content_type, expected in cases:
            with self.subTest(name):
                status, _ = self.post(path, body, content_type)
                self.assertEqual(status, expected)
        self.assertEqual(self.reports(), [])

    def test_request_over_40_mb_is_refused_before_reading(self):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.putrequest("POST", "/api/1/minidump/")
        conn.putheader("Content-Type", "multipart/form-data; boundary=" + BOUNDARY)
        conn.putheader("Content-Length", str(40 * 1024 * 1024 + 1))
        conn.endheaders()
        self.assertEqual(conn.getresponse().status, 413)
        conn.close()

    def stderr_text(self):
        with open(self.stderr_path) as f:
            return f.read()

    def test_connection_reset_by_the_client_is_one_line_and_the_receiver_serves_on(self):
        # A request whose body never comes in full, then a reset (a close with SO_LINGER 0).
        sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        sock.sendall(b"POST /api/1/envelope/ HTTP/1.1\r\nHost: x\r\nContent-Length: 100000\r\n\r\n{}")
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        sock.close()
        deadline = time.monotonic() + 30  # a safety net: the line comes as soon as the read fails
        while "reset by the client" not in self.stderr_text() and time.monotonic() < deadline:
            time.sleep(0.05)
        text = self.stderr_text()
        self.assertNotIn("Traceback", text)
        self.assertEqual(len(text.splitlines()), 1, text)
        self.assertRegex(text, r"^crash receiver: connection from 127\.0\.0\.1:\d+ reset by the client\n$")
        event_text = b'{"event_id":"' + b"d" * 32 + b'"}'
        status, _ = self.post("/api/7/envelope/", envelope("d" * 32, event_text), "application/x-sentry-envelope")
        self.assertEqual(status, 200)

    def test_decompressed_dump_over_200_mb_is_refused(self):
        big = gzip.compress(b"MDMP" + bytes(200 * 1024 * 1024), compresslevel=1)
        status, _ = self.post("/api/1/minidump/", multipart({}, big), "multipart/form-data; boundary=" + BOUNDARY)
        self.assertEqual(status, 413)


if __name__ == "__main__":
    unittest.main()
