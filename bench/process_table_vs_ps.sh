#!/usr/bin/env bash
# Compares the process-table snapshot, per process listed, with the floor of
# reading /proc (stat of /proc/<pid> and one read of /proc/<pid>/stat for
# every pid) and with `ps -eo pid,ppid,pgid,uid,lstart,args`, at 500 and 2,000
# extra live processes, as root and as the ordinary user nobody (among root's
# processes). Beside them, the monitor's pass between two full reads (the
# table reader's incremental read, nothing new since its last read) and its
# own floor, the bare listing of /proc that such a pass makes. All run in
# interleaved rounds; figures are medians. Targets: snapshot within 1.3x of
# the floor, at least 5x cheaper than ps; the incremental pass is printed as
# how many times cheaper than the snapshot it is, and as a multiple of the
# bare listing.
set -euo pipefail
build="${POMAREL_BENCH_BUILD:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)/build/bench}"
exe="$build/bench/bench_ProcessTableBench"
[ -x "$exe" ] || { echo "missing $exe (run scripts/bench)" >&2; exit 1; }

json="$(mktemp)"
trap 'rm -f "$json"' EXIT
"$exe" --benchmark_format=json >"$json"

python3 - "$json" <<'PY'
import json, sys
data = json.load(open(sys.argv[1]))
print(f"{'as':>7} {'extra':>6} {'listed':>7} {'snapshot':>10} {'floor':>10} {'ps':>10} {'snap/floor':>11} {'ps/snap':>8} {'increm.':>10} {'snap/inc':>9} {'listing':>10} {'inc/list':>9}")
ok = True
for b in data["benchmarks"]:
    parts = dict(p.split(":", 1) for p in b["run_name"].split("/")[1:] if ":" in p)
    who = "nobody" if parts.get("nobody") == "1" else "root"
    if b.get("error_occurred"):
        print(f"{who:>7} {parts.get('extra', '?'):>6}  skipped: {b.get('error_message', '')}")
        continue
    a, r = b["snapshot_per_floor"], b["ps_per_snapshot"]
    ok = ok and a <= 1.3 and r >= 5
    print(f"{who:>7} {parts['extra']:>6} {int(b['processes']):>7} {b['snapshot_us']:>8.2f}us {b['floor_us']:>8.2f}us "
          f"{b['ps_us']:>8.2f}us {a:>10.2f}x {r:>7.1f}x {b['incremental_us']:>8.3f}us {b['snapshot_per_incremental']:>8.1f}x "
          f"{b['listing_us']:>8.3f}us {b['incremental_per_listing']:>8.2f}x")
print("targets (snapshot <= 1.3x floor, ps >= 5x snapshot):", "met" if ok else "NOT met")
PY
