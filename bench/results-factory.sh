#!/usr/bin/env bash
# What keeping the unit history costs the factory line: "m500ctl factory run --units 3" on the
# simulator with the history off beside the same line recording into a SQLite file, the two
# taken in turn, best of RUNS each. Goal: recording adds at most 1 %.
# Usage: bench/results-factory.sh [BUILD_DIR]   (default: build; m500ctl must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
ctl="$PWD/$build/bin/m500ctl"
runs="${RUNS:-5}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cd "$work"

now() { date +%s.%N; }
line() { # one line of 3 units from a fresh simulated unit, numbered from $2; its wall time
    rm -f "$work/state.json"
    local start end
    start=$(now)
    if ! "$ctl" --simulate="$work/state.json" --results-db "$1" factory run --units 3 --yes \
        --number "$2" --no-application >"$work/out.txt" 2>&1; then
        echo "factory run failed (history: $1):" >&2
        cat "$work/out.txt" >&2
        exit 1
    fi
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { printf "%.4f", b - a }'
}
best_off="" best_on=""
# The history keeps each serial number for one unit: every recorded line gives new ones.
for i in $(seq "$runs"); do
    number=$(printf '%06d' $((i * 100)))
    t=$(line off "$number") || exit 1
    best_off=$(awk -v t="$t" -v b="$best_off" 'BEGIN { if (b == "" || t < b) b = t; print b }')
    t=$(line "$work/results.sqlite" "$number") || exit 1
    best_on=$(awk -v t="$t" -v b="$best_on" 'BEGIN { if (b == "" || t < b) b = t; print b }')
done
stored=$("$ctl" --results-db "$work/results.sqlite" --json results list | grep -c '"id"' || true)
echo "factory run --units 3, best of $runs ($stored runs recorded):"
echo "  history off:      ${best_off} s"
echo "  history (SQLite): ${best_on} s"
awk -v a="$best_off" -v b="$best_on" \
    'BEGIN { printf "  recording adds: %+.2f %% (goal: at most 1 %%)\n", (b / a - 1) * 100 }'
