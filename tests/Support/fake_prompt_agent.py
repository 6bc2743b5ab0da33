#!/usr/bin/env python3
"""A stand-in agent's prompt for the phone prompt tests: it turns bracketed
paste on, draws an input line between two rules as Claude Code does, shows
what is pasted or typed in it, and writes every byte it reads to a file
(a carriage return as a line feed, as a terminal in its usual mode gives
it). On Enter it sends the line (empties it) with "takes", and keeps it with
"keeps", as Claude Code keeps a text it wants the user to review. Ctrl+U
empties the line.

    fake_prompt_agent.py <received file> <takes|keeps>
"""

import os
import sys
import termios
import tty

START = b"\x1b[200~"
END = b"\x1b[201~"
RULE = "\u2500" * 40


def main():
    received, mode = sys.argv[1], sys.argv[2]
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    out = sys.stdout
    line = b""
    sent = []

    def draw():
        text = line.replace(b"\r", b" ").decode("utf-8", "replace")
        shown = "".join(sent) + RULE + "\r\n\u276f " + text + "\r\n" + RULE + "\r\n"
        out.write("\x1b[?2004h\x1b[2J\x1b[H" + shown)
        out.flush()

    draw()
    pending = b""
    pasting = False
    try:
        with open(received, "ab", buffering=0) as log:
            while True:
                chunk = os.read(fd, 4096)
                if not chunk:
                    break
                log.write(chunk.replace(b"\r", b"\n"))
                pending += chunk
                while pending:
                    if pending.startswith(START):
                        pasting, pending = True, pending[len(START):]
                    elif pending.startswith(END):
                        pasting, pending = False, pending[len(END):]
                    elif START.startswith(pending) or END.startswith(pending):
                        break  # the rest of a marker is still to come
                    else:
                        byte, pending = pending[:1], pending[1:]
                        if byte == b"\r" and not pasting:
                            if mode == "takes":
                                sent.append("sent: %d bytes\r\n" % len(line))
                                line = b""
                        elif byte == b"\x15" and not pasting:
                            line = b""
                        else:
                            line += byte
                draw()
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()
