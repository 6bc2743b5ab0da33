#!/usr/bin/env bash
# The attached panel never shows a blank band where a row belongs: the real
# program on a private display with a tray host, stand-in Claude Code agents
# coming, changing and going in a process namespace of their own, and the
# panel's Agents tab read every 50 ms (tests/EndToEnd/panel_frames.py), once
# with the desktop's motion on and once with it reduced.
#
#   tests/EndToEnd/panel_frames.sh [seconds per run, default 90]
#
# POMAREL_FRAMES_PROGRAM names the program to run (default build/test's).
# Needs root for the namespace (unshare); installs what else it needs (Xvfb,
# trayer, xdotool, x11-utils, python3-dbus). Exits 1 when a band outlived a
# change or stayed.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

seconds="${1:-90}"
ensure_packages "${POMAREL_TEST_PACKAGES[@]}" python3-dbus
program="$(realpath "${POMAREL_FRAMES_PROGRAM:-$POMAREL_ROOT/build/test/src/pomarel}")"
[ -x "$program" ] || { echo "panel_frames.sh: no program at $program (build the pomarel target)" >&2; exit 2; }

started=()
work="$(mktemp -d)"
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT

start_private_display || exit 2
started+=("$XVFB_PID")
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
started+=($!)
unset QT_QPA_PLATFORM

status=0
for reduce in 0 1; do
  [ "$reduce" = 1 ] && echo "motion reduced:" || echo "motion on:"
  home="$work/home-$reduce"
  mkdir -p "$home/run"
  chmod 700 "$home/run"
  dbus-run-session -- unshare --pid --fork --mount-proc bash -c '
    set -euo pipefail
    script="$1" program="$2" home="$3" seconds="$4" reduce="$5"
    /usr/bin/python3 "$script" portal "$reduce" >/dev/null 2>&1 &
    portal=$!
    sleep 1
    env -i PATH=/usr/bin:/bin HOME="$home" DISPLAY="$DISPLAY" DBUS_SESSION_BUS_ADDRESS="$DBUS_SESSION_BUS_ADDRESS" \
      XDG_RUNTIME_DIR="$home/run" "$program" >"$home/pomarel.log" 2>&1 &
    app=$!
    # The first window whose line in the tree matches $1: its field $2 (a
    # number, or "last").
    find_window() {
      xwininfo -root -tree | awk -v pattern="$1" -v field="$2" "\$0 ~ pattern { print (field == \"last\" ? \$NF : \$field); exit }"
    }
    # Clicks the tray icon (once it sits in the tray, at the top right) until
    # the panel opens under it.
    window=""
    for _ in $(seq 60); do
      icon="$(find_window "\"Pomarel\".* 22x22[+]" last)"
      x="${icon#+}"; y="${x#*+}"; x="${x%%+*}"
      if [ -n "$icon" ] && [ "$x" -gt 600 ]; then
        xdotool mousemove $((x + 11)) $((y + 11)) click 1
        sleep 2
        window="$(find_window "\"Pomarel\".* 420x" 1)"
        [ -n "$window" ] && break
      fi
      sleep 0.5
    done
    [ -n "$window" ] || { echo "the panel never opened"; exit 2; }
    xdotool key ctrl+2
    sleep 1
    result=0
    /usr/bin/python3 "$script" "$seconds" 7 "$home" "$window" || result=$?
    kill "$app" "$portal"
    wait "$app" || true
    exit "$result"
  ' panel-frames "$POMAREL_ROOT/tests/EndToEnd/panel_frames.py" "$program" "$home" "$seconds" "$reduce" || status=$?
done
exit "$status"
