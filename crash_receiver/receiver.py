#!/usr/bin/env python3
"""A local stand-in for the crash service: accepts minidump uploads and envelopes on
127.0.0.1 the way the service's ingestion does, keeps what it receives in a directory and
prints one line per report. Used by the demo and the end-to-end tests."""

import argparse
import email.parser
import email.policy
import gzip
import json
import os
import re
import sys
import threading
import zlib
from http.server import BaseHTTPRequestHandler, ThreadingHTTPServer

MAX_REQUEST = 40 * 1024 * 1024
MAX_DUMP = 200 * 1024 * 1024
MAX_EVENT = 1024 * 1024
ROUTE = re.compile(r"^/api/([^/?#]+)/(minidump|envelope)/?(?:\?(.*))?$")


class Rejected(Exception):
    def __init__(self, status, reason):
        super().__init__(reason)
        self.status = status
        self.reason = reason


def gunzip_bounded(data, limit):
    out = zlib.decompressobj(wbits=16 + zlib.MAX_WBITS)
    plain = out.decompress(data, limit + 1)
    if len(plain) > limit or out.unconsumed_tail:
        raise Rejected(413, "minidump larger than 200 MB after decompression")
    if not out.eof:
        raise Rejected(400, "truncated gzip stream")
    return plain


def parse_minidump_upload(content_type, body):
    """Splits the multipart body with the standard library's MIME parser."""
    if not content_type.startswith("multipart/form-data"):
        raise Rejected(400, "not multipart/form-data")
    head = b"Content-Type: " + content_type.encode("latin-1") + b"\r\nMIME-Version: 1.0\r\n\r\n"
    message = email.parser.BytesParser(policy=email.policy.HTTP).parsebytes(head + body)
    if not message.is_multipart():
        raise Rejected(400, "malformed multipart body")
    event, dump, dump_name = None, None, None
    for part in message.iter_parts():
        name = part.get_param("name", header="content-disposition")
        filename = part.get_param("filename", header="content-disposition")
        payload = part.get_payload(decode=True) or b""
        if name == "sentry":
            if len(payload) > MAX_EVENT:
                raise Rejected(413, "event larger than 1 MB")
            event = json.loads(payload.decode("utf-8"))
        elif name == "upload_file_minidump" and filename is not None:
            dump_name = filename
            if payload[:2] == b"\x1f\x8b":
                payload = gunzip_bounded(payload, MAX_DUMP)
                if dump_name.endswith(".gz"):
                    dump_name = dump_name[:-3]
            elif len(payload) > MAX_DUMP:
                raise Rejected(413, "minidump larger than 200 MB")
            dump = payload
    if dump is None:
        raise Rejected(400, "no minidump file part")
    if dump[:4] != b"MDMP":
        raise Rejected(400, "file part is not a minidump")
    return event, dump, dump_name


def parse_envelope(body):
    """Splits an envelope into its header and items by the item headers' lengths."""
    newline = body.find(b"\n")
    header = json.loads(body[: newline if newline >= 0 else len(body)])
    pos = len(body) if newline < 0 else newline + 1
    items = []
    while pos < len(body):
        end = body.find(b"\n", pos)
        item_header = json.loads(body[pos : end if end >= 0 else len(body)])
        pos = len(body) if end < 0 else end + 1
        length = item_header.get("length")
        if length is None:
            end = body.find(b"\n", pos)
            end = len(body) if end < 0 else end
            payload, pos = body[pos:end], end + 1
        else:
            if pos + length > len(body):
                raise Rejected(400, "item longer than the envelope")
            payload, pos = body[pos : pos + length], pos + length
            if pos < len(body) and body[pos : pos + 1] == b"\n":
                pos += 1
        if item_header.get("type") == "event" and len(payload) > MAX_EVENT:
            raise Rejected(413, "event larger than 1 MB")
        items.append((item_header, payload))
    return header, items


class Store:
    def __init__(self, directory):
        self.directory = directory
        self.lock = threading.Lock()
        self.count = 0
        os.makedirs(directory, exist_ok=True)

    def keep(self, record, files):
        with self.lock:
            self.count += 1
            folder = os.path.join(self.directory, "%04d-%s" % (self.count, record["kind"]))
            os.makedirs(folder)
            for name, data in files.items():
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(data)
            record["folder"] = folder
            with open(os.path.join(self.directory, "reports.jsonl"), "a") as f:
                f.write(json.dumps(record) + "\n")
        return record


class Handler(BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    store = None

    def log_message(self, fmt, *args):
        pass

    def handle(self):
        # A client that resets its connection has only closed it: say so in one line.
        try:
            super().handle()
        except (ConnectionResetError, ConnectionAbortedError, BrokenPipeError):
            self.close_connection = True
            print("crash receiver: connection from %s:%d reset by the client" % self.client_address[:2],
                  file=sys.stderr, flush=True)

    def reply(self, status, body):
        data = json.dumps(body).encode()
        self.send_response(status)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(data)))
        self.end_headers()
        self.wfile.write(data)

    def do_POST(self):
        match = ROUTE.match(self.path)
        length = int(self.headers.get("Content-Length") or "0")
        if match is None:
            self.close_connection = True
            return self.reply(404, {"detail": "not found"})
        if length > MAX_REQUEST:
            self.close_connection = True
            return self.reply(413, {"detail": "request larger than 40 MB"})
        body = self.rfile.read(length)
        project, kind, query = match.group(1), match.group(2), match.group(3) or ""
        key = dict(p.split("=", 1) for p in query.split("&") if "=" in p).get("sentry_key", "")
        record = {
            "kind": kind,
            "project": project,
            "sentry_key": key,
            "path": self.path,
            "content_type": self.headers.get("Content-Type", ""),
            "content_length": length,
        }
        try:
            if kind == "minidump":
                event, dump, name = parse_minidump_upload(record["content_type"], body)
                record.update(event_id=(event or {}).get("event_id"), dump_name=name,
                              dump_size=len(dump))
                files = {"event.json": json.dumps(event, indent=2).encode(), "minidump.dmp": dump}
            else:
                header, items = parse_envelope(body)
                events = [p for h, p in items if h.get("type") == "event"]
                if not events:
                    raise Rejected(400, "envelope without an event item")
                record.update(event_id=header.get("event_id"), sent_at=header.get("sent_at"))
                files = {"event.json": events[0], "envelope.bin": body}
        except Rejected as e:
            return self.reply(e.status, {"detail": e.reason})
        except (ValueError, UnicodeDecodeError, zlib.error, gzip.BadGzipFile) as e:
            return self.reply(400, {"detail": "malformed request: %s" % e})
        self.store.keep(record, files)
        print("received %s report event_id=%s project=%s%s" % (
            kind, record["event_id"], project,
            " dump=%s (%d bytes)" % (record["dump_name"], record["dump_size"]) if kind == "minidump" else ""),
            flush=True)
        self.reply(200, {"id": record["event_id"]})


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--port", type=int, default=0, help="port on 127.0.0.1 (0: any free one)")
    parser.add_argument("--dir", required=True, help="directory that keeps what arrives")
    parser.add_argument("--port-file", help="write the chosen port into this file")
    args = parser.parse_args()
    Handler.store = Store(args.dir)
    server = ThreadingHTTPServer(("127.0.0.1", args.port), Handler)
    port = server.server_address[1]
    if args.port_file:
        tmp = args.port_file + ".tmp"
        with open(tmp, "w") as f:
            f.write(str(port))
        os.replace(tmp, args.port_file)
    print("crash receiver listening on http://127.0.0.1:%d (keeping reports in %s)" % (port, args.dir),
          flush=True)
    try:
        server.serve_forever()
    except KeyboardInterrupt:
        pass


if __name__ == "__main__":
    sys.exit(main())
