#!/usr/bin/env python3
"""A stand-in Claude Code agent for the held-ask tests: it keeps a session
file as Claude Code does, and on the key "a" shows a permission dialog while
its permission hook (a child process) sends the request to the hook socket
and waits for the reply; the key "1" answers the dialog in the terminal, as a
user at the computer does, and the hook process is left running, waiting, as
Claude Code leaves it. Each hook writes what it read, once the socket closed,
to "hook-<n>" in the output folder (n counts the dialogs from 1). With
"nostatus" its session file never says what it does, as the files of earlier
Claude Code versions did not.

    fake_claude_dialog.py <session folder> <hook socket> <output folder> [nostatus]
"""

import json
import os
import subprocess
import sys
import termios
import time
import tty

HOOK = r"""
import os, socket, sys
s = socket.socket(socket.AF_UNIX)
s.connect(sys.argv[1])
s.sendall(sys.argv[2].encode())
data = b""
while True:
    chunk = s.recv(65536)
    if not chunk:
        break
    data += chunk
open(sys.argv[3] + ".part", "wb").write(data)
os.rename(sys.argv[3] + ".part", sys.argv[3])
"""


def main():
    sessions, socket_path, output = sys.argv[1], sys.argv[2], sys.argv[3]
    with_status = sys.argv[4:5] != ["nostatus"]
    pid = os.getpid()
    session_file = os.path.join(sessions, "%d.json" % pid)
    os.makedirs(sessions, exist_ok=True)

    def status(word):
        now = int(time.time() * 1000)
        record = {
            "pid": pid,
            "sessionId": "s1",
            "cwd": os.getcwd(),
            "kind": "interactive",
            "entrypoint": "cli",
            "version": "2.1.349",
            "updatedAt": now,
        }
        if with_status:
            record["status"] = word
            record["statusUpdatedAt"] = now
        with open(session_file + ".part", "w") as f:
            json.dump(record, f)
        os.rename(session_file + ".part", session_file)

    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    out = sys.stdout

    def draw(text):
        out.write("\x1b[2J\x1b[H" + text.replace("\n", "\r\n"))
        out.flush()

    hooks = []
    dialogs = 0
    status("idle")
    draw("\u276f ")
    try:
        while True:
            key = os.read(fd, 1)
            if not key or key == b"q":
                break
            if key == b"a":
                dialogs += 1
                command = "echo dialog-%d" % dialogs
                request = json.dumps({
                    "hook_event_name": "PermissionRequest",
                    "session_id": "s1",
                    "transcript_path": "/tmp/t.jsonl",
                    "cwd": os.getcwd(),
                    "tool_name": "Bash",
                    "tool_input": {"command": command},
                })
                status("waiting")
                draw(" Bash command\n %s\n\n Do you want to proceed?\n \u276f 1. Yes\n   2. No\n" % command)
                hooks.append(subprocess.Popen(
                    [sys.executable, "-c", HOOK, socket_path, request,
                     os.path.join(output, "hook-%d" % dialogs)]))
            elif key == b"1":
                status("busy")
                draw("\u25cf Ran the command\n\u276f ")
                time.sleep(0.2)
                status("idle")
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)
        for hook in hooks:
            hook.kill()


if __name__ == "__main__":
    main()
