#!/usr/bin/env bash
# Pomarel's own CPU time while it runs its refresh loop, over one minute, with
# the panel hidden (a tray host is present, so the panel stays closed) and with
# the panel shown (no tray host: the panel opens as its floating window and the
# loop refreshes every 2 s). Both copies run at once on private Xvfb displays,
# beside two anchors measured over the same minute: `htop -d 20` and `top -d 2`
# in a private tmux server. Pomarel's figure is utime+stime of its process; what
# its children (lsof) used is printed apart, from cutime+cstime, with lsof's
# share of the two and how often lsof ran (its processes are spotted every
# 20 ms; the panel hidden may run it at most every 15 s). Figures are per cent
# of one core; the ratios are to the targets (0.2 % hidden, 1 % shown).
set -euo pipefail

build="${POMAREL_BENCH_BUILD:-$(dirname "${BASH_SOURCE[0]}")/../build/bench}"
exe="$build/src/pomarel"
[ -x "$exe" ] || { echo "no pomarel binary at $exe" >&2; exit 1; }
for tool in /usr/bin/Xvfb /usr/bin/trayer /usr/bin/tmux /usr/bin/htop /usr/bin/top /usr/bin/lsof; do
  [ -x "$tool" ] || { echo "skipped: $tool is not installed" >&2; exit 0; }
done

export PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1
exec python3 - "$exe" "${POMAREL_BENCH_SECONDS:-60}" <<'PY'
import os, signal, subprocess, sys, tempfile, time

exe, seconds = sys.argv[1], float(sys.argv[2])
ticks = os.sysconf("SC_CLK_TCK")

from pomarel_bench import environment, start_display

def cpu(pid):
    """(own, children) CPU seconds of a process from /proc/<pid>/stat."""
    with open("/proc/%d/stat" % pid) as f:
        fields = f.read().rsplit(")", 1)[1].split()
    utime, stime, cutime, cstime = (int(x) for x in fields[11:15])
    return (utime + stime) / ticks, (cutime + cstime) / ticks

def lsof_children(pid):
    """The pids of the lsof processes that `pid` runs now."""
    found = set()
    try:
        tasks = os.listdir("/proc/%d/task" % pid)
    except OSError:
        return found
    for task in tasks:
        try:
            with open("/proc/%d/task/%s/children" % (pid, task)) as f:
                kids = f.read().split()
        except OSError:
            continue
        for kid in kids:
            try:
                with open("/proc/%s/comm" % kid) as f:
                    if f.read().strip() == "lsof":
                        found.add(int(kid))
            except OSError:
                pass
    return found

def wait_for_line(path, text, deadline):
    while time.monotonic() < deadline:
        with open(path, "rb") as f:
            if text in f.read():
                return
        time.sleep(0.1)
    raise SystemExit("pomarel did not log %r; see %s" % (text.decode(), path))

cleanup = []
try:
    work = tempfile.mkdtemp(prefix="pomarel-cpu-")
    runs = {}
    for name, with_tray in (("hidden", True), ("shown", False)):
        xvfb, display = start_display()
        cleanup.append(xvfb)
        if with_tray:
            tray = subprocess.Popen(["/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype",
                                     "request", "--height", "24"], env=dict(os.environ, DISPLAY=display),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            cleanup.append(tray)
            time.sleep(0.5)
        home = os.path.join(work, name)
        os.makedirs(home)
        log = os.path.join(work, name + ".log")
        app = subprocess.Popen([exe], env=environment(home, display), stdout=subprocess.DEVNULL,
                               stderr=open(log, "wb"))
        cleanup.insert(0, app)
        runs[name] = (app, log)
    wait_for_line(runs["hidden"][1], b"tray icon shown", time.monotonic() + 15)
    wait_for_line(runs["shown"][1], b"no tray host: the panel opens detached", time.monotonic() + 15)
    for app, log in runs.values():
        wait_for_line(log, b"launched", time.monotonic() + 15)

    sock = os.path.join(work, "tmux.sock")
    tmux_env = dict(os.environ, TERM="xterm-256color")
    tmux_env.pop("TMUX", None)
    subprocess.run(["/usr/bin/tmux", "-S", sock, "new-session", "-d", "-x", "160", "-y", "48", "-s", "htop",
                    "/usr/bin/htop -d 20"], env=tmux_env, check=True)
    subprocess.run(["/usr/bin/tmux", "-S", sock, "new-session", "-d", "-x", "160", "-y", "48", "-s", "top",
                    "/usr/bin/top -d 2"], env=tmux_env, check=True)
    cleanup.append(sock)
    anchors = {}
    for session in ("htop", "top"):
        out = subprocess.run(["/usr/bin/tmux", "-S", sock, "display-message", "-p", "-t", session, "#{pane_pid}"],
                             env=tmux_env, check=True, capture_output=True, text=True).stdout
        anchors[session] = int(out.strip())

    time.sleep(5)  # start-up and the first passes are not part of the figure
    watched = {"pomarel, panel hidden": runs["hidden"][0].pid, "pomarel, panel shown": runs["shown"][0].pid,
               "htop -d 20 (anchor)": anchors["htop"], "top -d 2 (anchor)": anchors["top"]}
    before = {k: cpu(p) for k, p in watched.items()}
    began = time.monotonic()
    lsof_runs = {k: set() for k in watched if k.startswith("pomarel")}
    while time.monotonic() - began < seconds:
        for k in lsof_runs:
            lsof_runs[k] |= lsof_children(watched[k])
        time.sleep(0.02)
    elapsed = time.monotonic() - began
    after = {k: cpu(p) for k, p in watched.items()}

    targets = {"pomarel, panel hidden": 0.2, "pomarel, panel shown": 1.0}
    print("CPU over %.0f s, per cent of one core" % elapsed)
    for k in watched:
        own = (after[k][0] - before[k][0]) / elapsed * 100
        children = (after[k][1] - before[k][1]) / elapsed * 100
        line = "%-24s own %6.3f %%   children %6.3f %%" % (k, own, children)
        if k in targets:
            line += "   target < %.1f %%  ratio %.2f" % (targets[k], own / targets[k])
        if k in lsof_runs:
            runs = len(lsof_runs[k])
            line += "   lsof %d runs (every %.1f s), %.0f %% of the two" % (
                runs, elapsed / runs if runs else float("inf"), 100 * children / (own + children) if own + children else 0)
        print(line)
finally:
    for item in cleanup:
        if isinstance(item, str):
            subprocess.run(["/usr/bin/tmux", "-S", item, "kill-server"], stderr=subprocess.DEVNULL)
            continue
        item.send_signal(signal.SIGTERM)
        try:
            item.wait(10)
        except subprocess.TimeoutExpired:
            item.kill()
            item.wait()
PY
