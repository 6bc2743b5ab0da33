"""What the benchmark scripts share: a private Xvfb display and a private
environment in which a copy of Pomarel runs without touching the user's."""
import os
import subprocess


def start_display():
    """Starts Xvfb on a free display; returns the process and the display name."""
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
