#!/usr/bin/env bash
# Start-up of the release build until its icon sits in a tray (a private Xvfb
# display with the trayer tray host), beside the anchor: a minimal Qt tray
# program (bench_minimal_tray, built with the benchmarks) measured the same
# way; and the time a second `pomarel <URL>` takes to hand its URL to the
# running copy and exit. Each program starts as it usually does, in a home
# folder it has started in before (one untimed start each first); Pomarel's
# first start, in a new home folder (the one-time import and the first write
# of its settings file), is timed beside them. A round starts each once, in
# turns whose order is reversed every other round, so that all meet the
# machine's load as it is then: the ratio to the anchor is the median of the
# rounds' ratios (goal at most 1.3), with the ratios of the medians and of the
# minimums beside it. Prints medians and each figure's ratio to its target
# (300 ms to the tray icon, 1 s for the hand-over). POMAREL_STARTUP_ROUNDS
# sets the number of rounds (31). Run it under `taskset -c <cores>` to pin the
# programs to the same cores.
set -euo pipefail

build="${POMAREL_BENCH_BUILD:-$(dirname "${BASH_SOURCE[0]}")/../build/bench}"
exe="$build/src/pomarel"
anchor="$build/bench/bench_minimal_tray"
[ -x "$exe" ] || { echo "no pomarel binary at $exe" >&2; exit 1; }
[ -x "$anchor" ] || { echo "no minimal tray program at $anchor" >&2; exit 1; }
for tool in /usr/bin/Xvfb /usr/bin/trayer; do
  [ -x "$tool" ] || { echo "skipped: $tool is not installed" >&2; exit 0; }
done

export PYTHONPATH="$(dirname "${BASH_SOURCE[0]}")${PYTHONPATH:+:$PYTHONPATH}" PYTHONDONTWRITEBYTECODE=1
exec python3 - "$exe" "$anchor" <<'PY'
import os, signal, statistics, subprocess, sys, tempfile, time

exe, anchor = sys.argv[1], sys.argv[2]
runs = int(os.environ.get("POMAREL_STARTUP_ROUNDS", "31"))

from pomarel_bench import environment, start_display

def wait_for(proc, text, deadline):
    seen = b""
    while text not in seen:
        line = proc.stderr.readline()
        if not line or time.monotonic() > deadline:
            raise SystemExit("pomarel ended or stalled before: " + text.decode())
        seen += line
    return seen

def stop(proc):
    proc.send_signal(signal.SIGTERM)
    try:
        proc.wait(10)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()

xvfb, display = start_display()
tray = subprocess.Popen(["/usr/bin/trayer", "--edge", "top", "--align", "right", "--widthtype", "request",
                         "--height", "24"], env=dict(os.environ, DISPLAY=display),
                        stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
homes = {program: tempfile.TemporaryDirectory() for program in (anchor, exe)}
try:
    time.sleep(0.5)

    def start(program, home):
        began = time.monotonic()
        app = subprocess.Popen([program], env=environment(home, display), stdout=subprocess.DEVNULL,
                               stderr=subprocess.PIPE)
        try:
            wait_for(app, b"tray icon shown", began + 10)
        except BaseException:
            stop(app)
            raise
        return app, (time.monotonic() - began) * 1000

    for program, home in homes.items():
        stop(start(program, home.name)[0])
    startup, first, handover, minimal = [], [], [], []

    def time_anchor():
        app, elapsed = start(anchor, homes[anchor].name)
        stop(app)
        minimal.append(elapsed)

    def time_pomarel():
        app, elapsed = start(exe, homes[exe].name)
        try:
            startup.append(elapsed)
            began = time.monotonic()
            second = subprocess.run([exe, "pomarel://agent-event?e=stop&pid=4242"],
                                    env=environment(homes[exe].name, display),
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, timeout=10)
            handover.append((time.monotonic() - began) * 1000)
            if second.returncode != 0:
                raise SystemExit("the second copy exited with %d" % second.returncode)
        finally:
            stop(app)

    def time_first():
        with tempfile.TemporaryDirectory() as home:
            app, elapsed = start(exe, home)
            stop(app)
            first.append(elapsed)

    turns = [time_anchor, time_pomarel, time_first]
    for round_ in range(runs):
        for turn in (turns if round_ % 2 == 0 else turns[::-1]):
            turn()
    for name, values, target in (("start-up to tray icon", startup, 300.0),
                                 ("first start (new home folder)", first, 300.0),
                                 ("minimal Qt tray program (anchor)", minimal, 300.0),
                                 ("second start hands over a URL and exits", handover, 1000.0)):
        median = statistics.median(values)
        print("%-42s median %6.1f ms  min %6.1f  max %6.1f  (%d runs)  target %4.0f ms  ratio %.2f"
              % (name, median, min(values), max(values), len(values), target, median / target))
    for name, values in (("start-up to tray icon", startup), ("first start", first)):
        print("%s / minimal tray program: %.2f (median of the rounds' ratios), %.2f (medians), %.2f (minimums)%s"
              % (name, statistics.median(mine / theirs for mine, theirs in zip(values, minimal)),
                 statistics.median(values) / statistics.median(minimal), min(values) / min(minimal),
                 "; goal at most 1.3" if values is startup else ""))
finally:
    for home in homes.values():
        home.cleanup()
    tray.terminate()
    xvfb.terminate()
    tray.wait()
    xvfb.wait()
PY
