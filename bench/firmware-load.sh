#!/usr/bin/env bash
# Firmware benchmarks, each as a ratio:
#  1. Reading and checking an S-record file with an 8 MiB payload: "m500ctl firmware check"
#     beside "srec_cat FILE -o /dev/null -binary" (srecord) on the same file, best of RUNS.
#     Goal: m500ctl at least 4 times faster.
#  2. Loading a full-size image (every flash block) into the simulator with realistic flash
#     timing: the tool's own time (wall time less the modelled erase and write time and the
#     loader's fixed 2 s settle) beside the modelled flash time. Goal: at most 10 %.
# Usage: bench/firmware-load.sh [BUILD_DIR]   (default: build; m500ctl must be built)
set -euo pipefail
cd "$(dirname "$0")/.."
build="${1:-build}"
ctl="$PWD/$build/bin/m500ctl"
runs="${RUNS:-3}"
erase_ms="${ERASE_MS:-600}" # one 64 KiB NOR sector
write_ms="${WRITE_MS:-8}"   # one 1,024-byte program step over USB
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

. bench/timing.sh # the working folder is the source tree

# 1. An 8 MiB payload as S3 records of 32 bytes, placed at the start of the flash chip.
head -c $((8 * 1024 * 1024)) /dev/urandom >"$work/payload.bin"
srec_cat "$work/payload.bin" -binary -offset 0x10000000 -o "$work/big.mot" -motorola -address-length=4 \
    -output_block_size=32 -execution-start-address=0x10000000
ours=$(best_of "$ctl" firmware check "$work/big.mot")
theirs=$(best_of srec_cat "$work/big.mot" -o /dev/null -binary)
echo "S-record file: $(du -h "$work/big.mot" | cut -f1), 8 MiB payload, best of $runs"
echo "  m500ctl firmware check   ${ours} s"
echo "  srec_cat -o /dev/null    ${theirs} s"
awk -v o="$ours" -v t="$theirs" 'BEGIN { printf "  ratio srec_cat / m500ctl: %.1f (goal >= 4)\n", t / o }'

# 2. A full-size image: every block of the flash map (1,146,880 bytes in 21 blocks).
python_free_image() {
    local offset=0
    : >"$work/full.mot"
    while read -r start size; do
        head -c $((size)) /dev/urandom >"$work/block.bin"
        srec_cat "$work/block.bin" -binary -offset "$start" -o - -motorola -address-length=4 \
            -output_block_size=32 | grep '^S3' >>"$work/full.mot"
    done <<'MAP'
0x00004000 0x8000
0x10000000 0xF0000
0x100F0000 0x10000
0x10100000 0x10000
MAP
    echo S70500000000FA >>"$work/full.mot"
}
python_free_image
state="$work/scanner.json"
"$ctl" --simulate="$state" sim set timing.flashEraseMs "$erase_ms" >/dev/null
"$ctl" --simulate="$state" sim set timing.flashWriteMs "$write_ms" >/dev/null
# Already in the boot firmware, so the run has no restart delay to subtract.
"$ctl" --simulate="$state" sim firmware boot >/dev/null
blocks=21
steps=$((0x118000 / 1024))
start=$(now)
# `times` in the subshell reports the CPU time of its children: the tool and, in the same
# process, the simulator's handling of each command.
cpu=$( (
    "$ctl" --simulate="$state" firmware load "$work/full.mot" --yes --no-restart \
        --overwrite-adjustment >/dev/null 2>&1
    times
) | awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); print u[1] * 60 + u[2] + s[1] * 60 + s[2] }')
end=$(now)
awk -v a="$start" -v b="$end" -v blocks="$blocks" -v steps="$steps" -v e="$erase_ms" \
    -v w="$write_ms" -v cpu="$cpu" 'BEGIN {
        wall = b - a; modelled = (blocks * e + steps * w) / 1000; settle = 2;
        own = wall - modelled - settle;
        printf "Full image on the simulator: %d blocks, %d write steps\n", blocks, steps;
        printf "  wall %.2f s, modelled flash %.2f s, fixed settle %.0f s, own %.2f s\n",
               wall, modelled, settle, own;
        printf "  ratio own / modelled flash: %.1f %% (goal <= 10 %%)\n", 100 * own / modelled;
        printf "  CPU time of tool and simulator %.2f s: %.1f %% of the modelled flash time\n",
               cpu, 100 * cpu / modelled }'
