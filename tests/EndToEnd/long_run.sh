#!/usr/bin/env bash
# Pomarel as a user lives with it, for half an hour or more, under
# AddressSanitizer and UndefinedBehaviorSanitizer: paired with the test phone
# over the loopback relay, two real Claude Code CLIs offline taking turns
# (their permission asks answered from the phone, prompts from the phone, a
# conversation opened now and then), a real Codex app server with a thread,
# and the panel opened and closed with its shortcut (e2e_long_run,
# tests/EndToEnd/LongRun.cpp, does all that).
#
#   tests/EndToEnd/long_run.sh [minutes, default 30] [output folder, default build/long-run]
#
# Builds the sanitized program (build/asan, scripts/sanitize's build) and the
# driver (build/test), then runs them on a private X display with a window
# manager and a tray host, in a private session bus with its own keyring.
# Passes when the copy Pomarel started with ran the whole time (no restart),
# ended cleanly on SIGTERM and no sanitizer wrote a report; prints resident
# memory after the warm-up and at the end (every sample: <output>/rss.tsv).
# The agents' CLIs are installed with npm on first use (skipped without it).
# POMAREL_LONG_RUN_PROGRAM names another Pomarel program to run instead of the
# one in build/asan (which is then not built), e.g. a copy of it kept aside
# while build/asan is rebuilt. A sanitized program runs as it is; any other
# runs with glibc's heap checks (libc_malloc_debug, MALLOC_CHECK_=3), which
# abort on a corrupted heap.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../../scripts/lib.sh"

minutes="${1:-30}"
out="$(realpath -m "${2:-$POMAREL_ROOT/build/long-run}")"
case "$minutes" in
  '' | *[!0-9]*) echo "long_run.sh: the length must be whole minutes, not '$minutes'" >&2; exit 2 ;;
esac

ensure_packages "${POMAREL_TEST_PACKAGES[@]}"
program="${POMAREL_LONG_RUN_PROGRAM:-}"
checked=""
if [ -n "$program" ]; then
  checked="$(realpath "$program")"
else
  configure_sanitized "$POMAREL_ROOT/build/asan" gcc address,undefined
  cmake --build "$POMAREL_ROOT/build/asan" -j "$(jobs)" --target pomarel
  program="$POMAREL_ROOT/build/asan/src/pomarel"
fi
if [ ! -f "$POMAREL_ROOT/build/test/CMakeCache.txt" ]; then
  configure_build "$POMAREL_ROOT/build/test" Release -DCMAKE_CXX_FLAGS_RELEASE="-O2 -DNDEBUG" \
    -DPOMAREL_WERROR=ON -DPOMAREL_BUILD_TESTS=ON -DPOMAREL_BUILD_BENCH=ON
fi
cmake --build "$POMAREL_ROOT/build/test" -j "$(jobs)" --target e2e_long_run

rm -rf "$out"
mkdir -p "$out"
if [ -n "$checked" ] && ldd "$checked" | grep -q -e 'libasan\.' -e 'libtsan\.'; then
  # Sanitized already: glibc's checks would only get in the sanitizer's way
  # (its runtime must be the first library loaded).
  program="$checked"
elif [ -n "$checked" ]; then
  # The hooks run the same wrapper to hand their events over.
  program="$out/pomarel"
  printf '#!/bin/sh\nMALLOC_CHECK_=3 LD_PRELOAD=libc_malloc_debug.so.0 exec %q "$@"\n' "$checked" >"$program"
  chmod +x "$program"
fi
started=()
cleanup() {
  local pid
  for pid in "${started[@]}"; do kill "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

# A free display of our own, a window manager and a tray host.
start_private_display || exit 2
started+=("$XVFB_PID")
openbox >/dev/null 2>&1 &
started+=($!)
trayer --edge top --align right --widthtype request --height 24 >/dev/null 2>&1 &
started+=($!)

# Every report of every sanitized process (Pomarel, and the copies the hooks
# start to hand it their events) goes to a file of its own. A smaller
# quarantine keeps the resident memory a measure of the program's own.
sanitizer_environment
export ASAN_OPTIONS="$ASAN_OPTIONS:log_path=$out/sanitizer:quarantine_size_mb=32"
export UBSAN_OPTIONS="$UBSAN_OPTIONS:log_path=$out/sanitizer"
unset QT_QPA_PLATFORM

status=0
dbus-run-session -- sh -c '
  export XDG_DATA_HOME="$(mktemp -d)" XDG_RUNTIME_DIR="$(mktemp -d)"
  chmod 700 "$XDG_RUNTIME_DIR"
  printf pw | gnome-keyring-daemon --login >/dev/null 2>&1
  eval "$(gnome-keyring-daemon --start --components=secrets)" >/dev/null
  exec "$0" "$@"' \
  "$POMAREL_ROOT/build/test/tests/e2e_long_run" "$minutes" "$program" "$out" || status=$?

reports=("$out"/sanitizer.*)
if [ -e "${reports[0]}" ]; then
  echo "long_run.sh: sanitizer reports:"
  for report in "${reports[@]}"; do
    echo "== $report"
    head -n 60 "$report"
  done
  status=1
fi
if [ "$status" -eq 0 ]; then
  echo "long_run.sh: $minutes minutes, no sanitizer report, no restart, a clean end (see $out)."
else
  echo "long_run.sh: the run failed (exit $status; see $out/events.log and $out/pomarel.log)." >&2
fi
exit "$status"
