#!/usr/bin/python3
"""Frames of the attached panel's Agents tab while agents come and go.

    panel_frames.py SECONDS SEED HOME WINDOW
    panel_frames.py portal REDUCE      (REDUCE: 1 motion off, 0 on)

The second form serves the desktop's settings portal on the session bus,
telling whether the desktop reduces motion (tests/EndToEnd/panel_frames.sh
runs both).

Stand-in Claude Code agents (copies of sleep named "claude", each with a
session file under HOME/.claude/sessions whose status changes between busy,
idle and waiting) start, change and end at random, 0.4 to 1.6 s apart, while
the panel's X window WINDOW is read every 50 ms. Each frame is checked for a
blank band in the list: a run of at least 30 pixel rows holding nothing but
the panel's background with drawn content above and below it. Rows that slide
and fade open such bands for a moment; a row that is never drawn keeps one.
Prints the counts and every band's life (first frame to the next frame
without one) and exits 1 when a band outlived LONGEST_S or stayed to the end.
"""

import ctypes
import json
import os
import random
import shutil
import subprocess
import sys
import tempfile
import threading
import time

FRAME_S = 0.05
BAND_ROWS = 30
LONGEST_S = 0.6  # the longest change, under load, with room to spare
LIST_TOP = 140  # below the header, its waiting bar and the legend
FOOTER_ROWS = 50


class Agents:
    def __init__(self, home, seed):
        self.random = random.Random(seed)
        self.folder = tempfile.mkdtemp(prefix="pomarel-frames-")
        self.program = os.path.join(self.folder, "claude")
        shutil.copy("/bin/sleep", self.program)
        self.sessions = os.path.join(home, ".claude", "sessions")
        os.makedirs(self.sessions, exist_ok=True)
        self.running = {}
        self.changes = 0

    def write(self, pid, status):
        now = int(time.time() * 1000)
        record = {"pid": pid, "sessionId": "s%d" % pid, "cwd": self.running[pid][1], "kind": "interactive",
                  "entrypoint": "cli", "version": "2.1.349", "status": status, "updatedAt": now,
                  "statusUpdatedAt": now}
        path = os.path.join(self.sessions, "%d.json" % pid)
        with open(path + ".part", "w") as f:
            json.dump(record, f)
        os.rename(path + ".part", path)
        self.running[pid][2] = status

    def add(self):
        cwd = os.path.join(self.folder, "project%d" % self.random.randint(1, 4))
        os.makedirs(cwd, exist_ok=True)
        process = subprocess.Popen([self.program, "3600"], cwd=cwd)
        self.running[process.pid] = [process, cwd, None]
        self.write(process.pid, self.random.choice(["busy", "idle", "waiting"]))

    def remove(self):
        pid = self.random.choice(sorted(self.running))
        process = self.running.pop(pid)[0]
        process.kill()
        process.wait()
        os.unlink(os.path.join(self.sessions, "%d.json" % pid))

    def change(self):
        pid = self.random.choice(sorted(self.running))
        self.write(pid, self.random.choice([s for s in ("busy", "idle", "waiting") if s != self.running[pid][2]]))

    def step(self):
        r = self.random.random()
        if len(self.running) < 2 or (r < 0.3 and len(self.running) < 7):
            self.add()
        elif r < 0.5:
            self.remove()
        else:
            self.change()
        self.changes += 1

    def end(self):
        for pid in list(self.running):
            process = self.running.pop(pid)[0]
            process.kill()
            process.wait()
            os.unlink(os.path.join(self.sessions, "%d.json" % pid))
        shutil.rmtree(self.folder, ignore_errors=True)


class XImage(ctypes.Structure):
    _fields_ = [("width", ctypes.c_int), ("height", ctypes.c_int), ("xoffset", ctypes.c_int),
                ("format", ctypes.c_int), ("data", ctypes.c_void_p), ("byte_order", ctypes.c_int),
                ("bitmap_unit", ctypes.c_int), ("bitmap_bit_order", ctypes.c_int), ("bitmap_pad", ctypes.c_int),
                ("depth", ctypes.c_int), ("bytes_per_line", ctypes.c_int), ("bits_per_pixel", ctypes.c_int)]


class Screen:
    """The window's pixels through Xlib (32 bits a pixel, as Xvfb's depth 24 gives)."""

    def __init__(self, window):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XGetImage.restype = ctypes.POINTER(XImage)
        self.x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                     ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
        self.x.XGetGeometry.argtypes = [ctypes.c_void_p, ctypes.c_ulong] + [ctypes.c_void_p] * 7
        self.x.XFree.argtypes = [ctypes.c_void_p]
        self.display = self.x.XOpenDisplay(None)
        self.window = window

    def grab(self):
        root, x, y = ctypes.c_ulong(), ctypes.c_int(), ctypes.c_int()
        w, h, border, depth = ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint(), ctypes.c_uint()
        if not self.x.XGetGeometry(self.display, self.window, ctypes.byref(root), ctypes.byref(x), ctypes.byref(y),
                                   ctypes.byref(w), ctypes.byref(h), ctypes.byref(border), ctypes.byref(depth)):
            return None
        image = self.x.XGetImage(self.display, self.window, 0, 0, w.value, h.value, 0xFFFFFFFF, 2)  # ZPixmap
        if not image:
            return None
        i = image.contents
        frame = (i.width, i.height, i.bytes_per_line, ctypes.string_at(i.data, i.bytes_per_line * i.height))
        self.x.XFree(i.data)
        self.x.XFree(image)
        return frame


def bands(frame):
    """The blank bands of a frame's list: (top, rows)."""
    width, height, stride, data = frame
    y = height // 2
    pixel = data[y * stride + 6 * 4:y * stride + 7 * 4]
    background = pixel * width

    def empty(y):
        # Nothing but the background, give or take what blending rounds.
        row = data[y * stride:y * stride + width * 4]
        if row[64:-64] == background[64:-64]:
            return True
        return all(abs(row[x + c] - pixel[c]) <= 40 for x in range(64, width * 4 - 64, 8) for c in range(3))

    empty = [empty(y) for y in range(height)]
    found = []
    y = LIST_TOP
    bottom = height - FOOTER_ROWS
    while y < bottom:
        if empty[y]:
            top = y
            while y < height and empty[y]:
                y += 1
            if top > LIST_TOP and y < bottom and y - top >= BAND_ROWS:
                found.append((top, y - top))
        else:
            y += 1
    return found


def serve_portal(reduce):
    import dbus
    import dbus.service
    from dbus.mainloop.glib import DBusGMainLoop
    from gi.repository import GLib

    DBusGMainLoop(set_as_default=True)

    class Portal(dbus.service.Object):
        @dbus.service.method("org.freedesktop.portal.Settings", in_signature="ss", out_signature="v")
        def Read(self, group, key):
            if group == "org.freedesktop.appearance" and key == "reduced-motion":
                return dbus.UInt32(reduce, variant_level=1)
            if group == "org.gnome.desktop.interface" and key == "enable-animations":
                return dbus.Boolean(not reduce, variant_level=1)
            raise dbus.exceptions.DBusException("org.freedesktop.portal.Error.NotFound", "no such key")

    bus = dbus.SessionBus()
    name = dbus.service.BusName("org.freedesktop.portal.Desktop", bus)
    Portal(bus, "/org/freedesktop/portal/desktop")
    print("serving", name.get_name(), flush=True)
    GLib.MainLoop().run()


def main():
    if sys.argv[1] == "portal":
        serve_portal(int(sys.argv[2]))
        return 0
    seconds, seed, home, window = float(sys.argv[1]), int(sys.argv[2]), sys.argv[3], int(sys.argv[4], 0)
    agents = Agents(home, seed)
    for _ in range(3):
        agents.add()
    screen = Screen(window)
    frames = []
    done = threading.Event()

    def drive():
        while not done.wait(agents.random.uniform(0.4, 1.6)):
            agents.step()

    driver = threading.Thread(target=drive)
    start = time.monotonic()
    driver.start()
    try:
        next_at = start
        while time.monotonic() - start < seconds:
            frame = screen.grab()
            if frame:
                frames.append((time.monotonic() - start, bands(frame)))
            next_at += FRAME_S
            time.sleep(max(0.0, next_at - time.monotonic()))
    finally:
        done.set()
        driver.join()
        agents.end()

    lives = []
    first = None
    for t, found in frames:
        if found and first is None:
            first = t
        elif not found and first is not None:
            lives.append(round(t - first, 2))
            first = None
    print("frames %d over %.0f s, %d changes of the agents; frames with a blank band: %d; bands: %d" % (
        len(frames), seconds, agents.changes, sum(1 for _, f in frames if f), len(lives) + (first is not None)))
    print("each band's life in s (first frame to the next without one): %s" % sorted(lives))
    if first is not None:
        print("a blank band was still there at the end, since %.2f s" % first)
        return 1
    return 1 if lives and max(lives) > LONGEST_S else 0


if __name__ == "__main__":
    sys.exit(main())
