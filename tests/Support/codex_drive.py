#!/usr/bin/env python3
"""A small client of the Codex app server for tests: it plays the part of the
program that runs a Codex conversation (the terminal UI, say), independently of
Pomarel's own client.

    codex_drive.py <socket> <folder> <prompt> [--name NAME] [--accept] [--accept-on-line] [--hold]

Connects to the app server's control socket, upgrades to WebSocket, sends
"initialize" with clientInfo.name NAME (the thread's originator; "codex-tui"
makes it read as a thread of the terminal UI), starts a thread in <folder> and
a turn with <prompt>. It prints one line "thread <id>" once the thread exists,
then one line per notification method and server request it sees ("notify
<method>", "request <method>"), and "done" once the turn has completed, and
exits. With --accept it answers every approval request with "accept"; with
--accept-on-line it answers the oldest one not yet answered so for each line
on its standard input; otherwise it leaves them unanswered (another client may
answer). With --hold
it stays connected after the turn until its standard input closes, so the
thread stays loaded.
"""

import argparse
import base64
import json
import os
import socket
import struct
import sys
import threading


class Connection:
    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        key = base64.b64encode(os.urandom(16)).decode()
        request = (
            "GET / HTTP/1.1\r\nHost: localhost\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
            "Sec-WebSocket-Key: %s\r\nSec-WebSocket-Version: 13\r\n\r\n" % key
        )
        self.sock.sendall(request.encode())
        head = b""
        while not head.endswith(b"\r\n\r\n"):
            byte = self.sock.recv(1)
            if not byte:
                raise SystemExit("the app server closed during the upgrade")
            head += byte
        if not head.startswith(b"HTTP/1.1 101"):
            raise SystemExit("the app server refused the upgrade")
        self.buffer = b""
        self.next_id = 1

    def send(self, message):
        data = json.dumps(message).encode()
        mask = os.urandom(4)
        length = len(data)
        if length < 126:
            header = bytes([0x81, 0x80 | length])
        elif length < 65536:
            header = bytes([0x81, 0xFE]) + struct.pack(">H", length)
        else:
            header = bytes([0x81, 0xFF]) + struct.pack(">Q", length)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def fill(self, size):
        while len(self.buffer) < size:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise SystemExit("the app server closed the connection")
            self.buffer += chunk

    def receive(self):
        while True:
            self.fill(2)
            length = self.buffer[1] & 0x7F
            start = 2
            if length == 126:
                self.fill(4)
                length = struct.unpack(">H", self.buffer[2:4])[0]
                start = 4
            elif length == 127:
                self.fill(10)
                length = struct.unpack(">Q", self.buffer[2:10])[0]
                start = 10
            self.fill(start + length)
            opcode = self.buffer[0] & 0x0F
            payload = self.buffer[start : start + length]
            self.buffer = self.buffer[start + length :]
            if opcode == 0x1:
                return json.loads(payload)
            if opcode == 0x9:
                mask = os.urandom(4)
                self.sock.sendall(bytes([0x8A, 0x80 | len(payload)]) + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(payload)))
            if opcode == 0x8:
                raise SystemExit("the app server closed the connection")

    def request(self, method, params, on_message):
        ident = self.next_id
        self.next_id += 1
        self.send({"id": ident, "method": method, "params": params})
        while True:
            message = self.receive()
            if message.get("id") == ident and "method" not in message:
                if "error" in message:
                    raise SystemExit("%s failed: %s" % (method, json.dumps(message["error"])))
                return message.get("result")
            on_message(message)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("socket")
    parser.add_argument("folder")
    parser.add_argument("prompt")
    parser.add_argument("--name", default="codex-tui")
    parser.add_argument("--accept", action="store_true")
    parser.add_argument("--accept-on-line", action="store_true")
    parser.add_argument("--hold", action="store_true")
    options = parser.parse_args()

    connection = Connection(options.socket)
    done = []
    held = []
    lock = threading.Lock()

    def accept_on_lines():
        for _ in sys.stdin:
            with lock:
                if held:
                    connection.send({"id": held.pop(0), "result": {"decision": "accept"}})

    if options.accept_on_line:
        threading.Thread(target=accept_on_lines, daemon=True).start()

    def on_message(message):
        method = message.get("method")
        if not method:
            return
        if "id" in message and message["id"] is not None:
            print("request " + method, flush=True)
            if options.accept and method.endswith("/requestApproval"):
                connection.send({"id": message["id"], "result": {"decision": "accept"}})
            elif options.accept_on_line and method.endswith("/requestApproval"):
                with lock:
                    held.append(message["id"])
        else:
            print("notify " + method, flush=True)
            if method == "turn/completed":
                done.append(True)

    client = {"name": options.name, "title": "Test", "version": "1.0.0"}
    connection.request("initialize", {"clientInfo": client, "capabilities": {"experimentalApi": True}}, on_message)
    connection.send({"method": "initialized"})
    thread = connection.request("thread/start", {"cwd": options.folder}, on_message)["thread"]
    print("thread " + thread["id"], flush=True)
    text = [{"type": "text", "text": options.prompt}]
    connection.request("turn/start", {"threadId": thread["id"], "input": text}, on_message)
    while not done:
        on_message(connection.receive())
    print("done", flush=True)
    if options.hold:
        sys.stdin.read()


if __name__ == "__main__":
    main()
