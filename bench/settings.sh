#!/usr/bin/env bash
# Settings (registry hive) benchmarks, each beside its reference in the same run:
#  1. "m500ctl config get" of one entry in a hive of 1,000,000 keys beside "cat" of the same
#     file: time (goal: at most 10 x cat) and peak memory (goal: at most 2 x the file).
#  2. "m500ctl info" on the simulator with a hive of 100,000 keys beside an empty hive
#     (goal: at most 1 s).
#  3. "m500ctl config list" of a hive of 100,000 keys (goal: at most 3 s).
#  4. The CMOS monitor's lines per second (bench_cmos_monitor, colour at 600 dpi) with an
#     empty hive and with one of 100,000 keys, alternately (goal: the same within 10 %).
# Each key is a section of the tool's settings with one value, as a large hive would hold them.
# Usage: bench/settings.sh [BUILD_DIR]   (default: build; m500ctl and bench_cmos_monitor built)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
ctl="$PWD/$build/bin/m500ctl"
monitor="$PWD/$build/bin/bench_cmos_monitor"
runs="${RUNS:-3}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. bench/timing.sh # the working folder is the source tree
peak_kib() { # peak resident memory of the command, KiB
    /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1
}

# A hive of N keys below the tool's root, each with one number.
export ROOT='HKEY_CURRENT_USER\Software\Kelvo Electronics Inc.\Corvane-ServiceTool\M500 Tool'
make_hive() { # FOLDER KEYS
    mkdir -p "$1"
    awk -v n="$2" 'BEGIN {
        root = ENVIRON["ROOT"];
        printf "Windows Registry Editor Version 5.00\r\n";
        printf "\r\n[%s\\General]\r\n\"WRITELOG\"=dword:00000000\r\n", root;
        for (i = 0; i < n; i++)
            printf "\r\n[%s\\Section%d]\r\n\"Value\"=dword:%08x\r\n", root, i, i;
    }' >"$1/HKEY_CURRENT_USER.reg"
}
make_hive "$work/empty" 0
make_hive "$work/100k" 100000
make_hive "$work/1m" 1000000
export XDG_STATE_HOME="$work/state"

# 1. One entry of a 1M-key hive.
file="$work/1m/HKEY_CURRENT_USER.reg"
bytes=$(stat -c %s "$file")
get() { M500_REGISTRY_DIR="$work/1m" "$ctl" config get Section500000 Value; }
[ "$(get)" = "500000" ] || { echo "config get read the wrong value: $(get)" >&2; exit 1; }
ours=$(best_of get)
theirs=$(best_of cat "$file")
ours_kib=$(M500_REGISTRY_DIR="$work/1m" peak_kib "$ctl" config get Section500000 Value)
echo "Hive of 1,000,000 keys, $((bytes / 1048576)) MiB, best of $runs"
echo "  m500ctl config get   ${ours} s, peak ${ours_kib} KiB"
echo "  cat                  ${theirs} s"
awk -v o="$ours" -v t="$theirs" -v k="$ours_kib" -v b="$bytes" 'BEGIN {
    printf "  ratio config get / cat: %.1f (goal <= 10)\n", o / t;
    printf "  peak memory / file size: %.2f (goal <= 2)\n", k * 1024 / b }'

# 2. info on the simulator, 100k keys beside none.
"$ctl" --simulate="$work/scanner.json" info >/dev/null
info() { M500_REGISTRY_DIR="$work/$1" "$ctl" --simulate="$work/scanner.json" info; }
big=$(best_of info 100k)
small=$(best_of info empty)
echo "m500ctl info on the simulator, best of $runs"
echo "  hive of 100,000 keys   ${big} s (goal <= 1 s)"
echo "  empty hive             ${small} s"

# 3. config list of 100k keys.
lines=$(M500_REGISTRY_DIR="$work/100k" "$ctl" config list | wc -l)
list=$(best_of env M500_REGISTRY_DIR="$work/100k" "$ctl" config list)
echo "m500ctl config list, hive of 100,000 keys ($lines lines), best of $runs"
echo "  ${list} s (goal <= 3 s)"

# 4. CMOS monitor lines per second, empty and large hive taken in turn.
if [ -x "$monitor" ]; then
    rate() {
        M500_REGISTRY_DIR="$work/$1" "$monitor" --benchmark_filter='planes:3/dpi:600' \
            --benchmark_min_time=2 --benchmark_format=json 2>/dev/null |
            python3 -c 'import json, sys; print("%.1f" % json.load(sys.stdin)["benchmarks"][0]["lines_per_s"])'
    }
    # Taken in turn, the median of each: on a shared machine single runs vary more than 10 %.
    empty_rates=""
    big_rates=""
    for _ in $(seq "$runs"); do
        empty_rates="$empty_rates $(rate empty)"
        big_rates="$big_rates $(rate 100k)"
    done
    median() { echo "$@" | tr ' ' '\n' | sort -g | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
    best_empty=$(median $empty_rates)
    best_big=$(median $big_rates)
    echo "CMOS monitor, colour 600 dpi, median of $runs (runs:$empty_rates |$big_rates)"
    echo "  empty hive             ${best_empty} lines/s"
    echo "  hive of 100,000 keys   ${best_big} lines/s"
    awk -v e="$best_empty" -v b="$best_big" \
        'BEGIN { printf "  ratio 100k / empty: %.2f (goal 0.90 to 1.10)\n", b / e }'
fi
