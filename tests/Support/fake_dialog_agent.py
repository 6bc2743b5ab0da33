#!/usr/bin/env python3
"""A stand-in agent for the screen-read ask tests: draws a dialog from a
screen text file, reads raw keys from its terminal and logs them, one line of
hexadecimal bytes per burst of keys, then clears its dialog, after a number of
seconds when one is given (an agent slow to redraw).

    fake_dialog_agent.py <screen file> <key log> [seconds before the redraw]
"""

import os
import select
import sys
import termios
import time
import tty


def main():
    screen_file, log_file = sys.argv[1], sys.argv[2]
    redraw_after = float(sys.argv[3]) if len(sys.argv) > 3 else 0.0
    with open(screen_file, encoding="utf-8") as f:
        screen = f.read().rstrip("\n")
    fd = sys.stdin.fileno()
    saved = termios.tcgetattr(fd)
    tty.setraw(fd)
    out = sys.stdout
    try:
        out.write("\x1b[2J\x1b[H" + screen.replace("\n", "\r\n"))
        out.flush()
        while True:
            chunk = os.read(fd, 64)
            if not chunk:
                break
            # Keys of one answer step arrive together; an escape sequence may
            # come in pieces, so wait a moment for the rest.
            while select.select([fd], [], [], 0.1)[0]:
                more = os.read(fd, 64)
                if not more:
                    break
                chunk += more
            with open(log_file, "a") as log:
                log.write(chunk.hex() + "\n")
            time.sleep(redraw_after)
            out.write("\x1b[2J\x1b[H\u2714 answered\r\n> ")
            out.flush()
    finally:
        termios.tcsetattr(fd, termios.TCSADRAIN, saved)


if __name__ == "__main__":
    main()
