"""What the benchmark scripts share: a private Xvfb display and a private
environment in which a copy of Pomarel runs without touching the user's."""
import os
import subprocess


_given_displays = os.environ.get("POMAREL_BENCH_DISPLAYS", "").split()


def start_display():
    """Starts Xvfb on the next display POMAREL_BENCH_DISPLAYS gives, else on a
    free one; returns the process and the display name."""
    if _given_displays:
        import time
        display = ":" + _given_displays.pop(0)
        xvfb = subprocess.Popen(["/usr/bin/Xvfb", display, "-nolisten", "tcp", "-screen", "0", "1280x800x24"],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        socket_path = "/tmp/.X11-unix/X" + display[1:]
        deadline = time.monotonic() + 10
        while not os.path.exists(socket_path):
            if xvfb.poll() is not None or time.monotonic() > deadline:
                raise SystemExit("Xvfb did not start on %s" % display)
            time.sleep(0.05)
        return xvfb, display
    r, w = os.pipe()
    xvfb = subprocess.Popen(["/usr/bin/Xvfb", "-displayfd", str(w), "-nolisten", "tcp",
                             "-screen", "0", "1280x800x24"], pass_fds=(w,),
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(w)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(r, 16)
        if not chunk:
            raise SystemExit("Xvfb did not start")
        number += chunk
    os.close(r)
    return xvfb, ":" + number.decode().strip()


def environment(home, display):
    """The environment of a copy of Pomarel with `home` as its home folder on `display`."""
    env = dict(os.environ)
    for k in ("WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "XCTestConfigurationFilePath", "QT_MESSAGE_PATTERN", "TMUX"):
        env.pop(k, None)
    os.makedirs(home + "/run", mode=0o700, exist_ok=True)
    # No session bus: the keychain lookup at start fails at once instead of
    # autolaunching a bus on the private display.
    env.update(DBUS_SESSION_BUS_ADDRESS="unix:path=" + home + "/no-bus", HOME=home,
               XDG_CONFIG_HOME=home + "/.config", XDG_DATA_HOME=home + "/.local/share",
               XDG_CACHE_HOME=home + "/.cache", XDG_RUNTIME_DIR=home + "/run", DISPLAY=display)
    return env


class FrameCounter:
    """Counts the frames drawn on an X display from outside the programs that
    draw them: the X server's damage reports of its screen, gathered into
    frames (reports less than 5 ms apart are one frame). Logging each frame
    from inside a program would cost that program more than its frames do."""

    def __init__(self, display):
        import ctypes
        import threading
        self._x = x = ctypes.CDLL("libX11.so.6")
        damage = ctypes.CDLL("libXdamage.so.1")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        for name in ("XDefaultRootWindow", "XConnectionNumber", "XPending", "XFlush", "XCloseDisplay"):
            getattr(x, name).argtypes = [ctypes.c_void_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.c_void_p]
        damage.XDamageQueryExtension.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_void_p]
        damage.XDamageCreate.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int]
        damage.XDamageCreate.restype = ctypes.c_ulong
        damage.XDamageSubtract.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong]
        self._dpy = x.XOpenDisplay(display.encode())
        if not self._dpy:
            raise SystemExit("cannot open display %s" % display)
        event_base, error_base = ctypes.c_int(), ctypes.c_int()
        if not damage.XDamageQueryExtension(self._dpy, ctypes.byref(event_base), ctypes.byref(error_base)):
            raise SystemExit("display %s has no damage extension" % display)
        report_non_empty = 3
        self._damage = damage.XDamageCreate(self._dpy, x.XDefaultRootWindow(self._dpy), report_non_empty)
        x.XFlush(self._dpy)
        self._reports = []
        self._stop = threading.Event()

        def run():
            import select
            import time
            event = ctypes.create_string_buffer(192)  # an XEvent
            fd = x.XConnectionNumber(self._dpy)
            while not self._stop.is_set():
                select.select([fd], [], [], 0.1)
                while x.XPending(self._dpy):
                    x.XNextEvent(self._dpy, event)
                    if ctypes.c_int.from_buffer(event).value == event_base.value:
                        self._reports.append(time.monotonic())
                        damage.XDamageSubtract(self._dpy, self._damage, 0, 0)
                        x.XFlush(self._dpy)
            x.XCloseDisplay(self._dpy)

        self._thread = threading.Thread(target=run, daemon=True)
        self._thread.start()

    def frames(self, since=0.0, until=float("inf")):
        """The frames drawn between two times of time.monotonic()."""
        count, last = 0, None
        for at in list(self._reports):
            if since <= at < until and (last is None or at - last >= 0.005):
                count += 1
            last = at
        return count

    def stop(self):
        self._stop.set()
        self._thread.join()
