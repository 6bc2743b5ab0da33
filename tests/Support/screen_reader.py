#!/usr/bin/python3
"""What a screen reader is told of a program, over the real accessibility bus.

A test starts this beside the program it checks (on the same session bus and
X display) and talks to it a line at a time. Each command on standard input
is answered with one line of JSON on standard output:

  app PID   waits until the program PID is on the accessibility bus
            -> {"ok": true} or {"error": "..."}
  windows   the program's windows as a reader lists them
            -> [{"role", "name", "states"}, ...]
  tab       presses Tab as the user would (through XTest) and tells what took
            the focus, as the focus event named it
            -> {"role", "name", "description", "states", "extents": [x, y, w, h],
                "actions": [names], for a menu item "menu": [its menu's entries],
                for a chart, table or list "children": [their names]}
               or {"none": true} when no focus event came
  key KEYS  the same for other keys, named as xdotool names them (Down,
            shift+F10, Menu, space, Escape)
  send KEYS presses the keys and waits for nothing -> {"ok": true}

Exits 3, with {"error": ...}, when pyatspi is missing.
"""

import json
import subprocess
import sys
import time

try:
    import pyatspi
    from gi.repository import GLib
except ImportError as missing:
    print(json.dumps({"error": "pyatspi is not installed: %s" % missing}), flush=True)
    sys.exit(3)

# Generous: the program answers from its own event loop, on a busy machine.
EVENT_WAIT_S = 10.0
APP_WAIT_S = 60.0

program = None
focused = []


def pump(until, seconds):
    """Runs the event loop until `until()` holds or `seconds` pass."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while not until() and time.monotonic() < deadline:
        if not context.iteration(False):
            time.sleep(0.002)
    return until()


def on_focus(event):
    # The new focus only; the one that lost it is told with detail1 = 0.
    if event.detail1 and program is not None:
        try:
            if event.source.get_process_id() == program:
                focused.append(event.source)
        except Exception:
            pass


def states_of(accessible):
    return sorted(pyatspi.stateToString(s) for s in accessible.getState().getStates())


def told(accessible):
    entry = {
        "role": accessible.getRoleName(),
        "name": accessible.name or "",
        "description": accessible.description or "",
        "states": states_of(accessible),
    }
    try:
        box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        entry["extents"] = [box.x, box.y, box.width, box.height]
    except NotImplementedError:
        entry["extents"] = None
    try:
        action = accessible.queryAction()
        entry["actions"] = [action.getName(i) for i in range(action.nActions)]
    except NotImplementedError:
        entry["actions"] = []
    if entry["role"] in ("chart", "table", "list"):
        entry["children"] = [(accessible.getChildAtIndex(i).name or "")
                             for i in range(min(accessible.childCount, 100))
                             if accessible.getChildAtIndex(i) is not None]
    if entry["role"] == "menu item" and accessible.parent is not None:
        menu = accessible.parent
        entries = []
        for i in range(menu.childCount):
            item = menu.getChildAtIndex(i)
            if item is not None and item.getRoleName() == "menu item":
                entries.append(item.name or "")
        entry["menu"] = entries
    return entry


def find_program(pid):
    desktop = pyatspi.Registry.getDesktop(0)
    for i in range(desktop.childCount):
        app = desktop.getChildAtIndex(i)
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def command_app(pid):
    global program
    found = []
    if not pump(lambda: found.append(find_program(pid)) or found[-1] is not None, APP_WAIT_S):
        return {"error": "the program %d never came onto the accessibility bus" % pid}
    program = pid
    return {"ok": True}


def command_windows():
    app = find_program(program)
    if app is None:
        return {"error": "the program left the accessibility bus"}
    windows = []
    for i in range(app.childCount):
        window = app.getChildAtIndex(i)
        if window is not None:
            windows.append({"role": window.getRoleName(), "name": window.name or "", "states": states_of(window)})
    return windows


def command_key(keys):
    pump(lambda: False, 0.01)  # events still under way from before
    focused.clear()
    subprocess.run(["xdotool", "key", keys], check=True)
    if not pump(lambda: bool(focused), EVENT_WAIT_S):
        return {"none": True}
    # A move can pass through a control on its way (a container handing the
    # focus to its first child), and an event from before the key may come
    # first: the last one told, once they stop coming, is where it rests.
    while True:
        count = len(focused)
        pump(lambda: len(focused) > count, 0.15)
        if len(focused) == count:
            break
    return told(focused[-1])


def main():
    pyatspi.Registry.registerEventListener(on_focus, "object:state-changed:focused")
    for line in sys.stdin:
        words = line.split()
        if not words:
            continue
        try:
            if words[0] == "app":
                answer = command_app(int(words[1]))
            elif words[0] == "windows":
                answer = command_windows()
            elif words[0] == "tab":
                answer = command_key("Tab")
            elif words[0] == "key" and len(words) == 2:
                answer = command_key(words[1])
            elif words[0] == "send" and len(words) == 2:
                subprocess.run(["xdotool", "key", words[1]], check=True)
                answer = {"ok": True}
            else:
                answer = {"error": "unknown command %s" % words[0]}
        except Exception as failure:  # told to the test, which shows it
            answer = {"error": "%s: %s" % (type(failure).__name__, failure)}
        print(json.dumps(answer), flush=True)


if __name__ == "__main__":
    main()
