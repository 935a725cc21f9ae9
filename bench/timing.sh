# Sourced by the benchmark scripts: wall-clock timing of a command, best of $runs runs.
now() { date +%s.%N; }
best_of() { # best wall time of RUNS runs of the command
    local best=""
    for _ in $(seq "$runs"); do
        local start end
        start=$(now)
        "$@" >/dev/null 2>&1
        end=$(now)
        best=$(awk -v a="$start" -v b="$end" -v best="$best" \
            'BEGIN { t = b - a; if (best == "" || t < best) best = t; printf "%.4f", best }')
    done
    echo "$best"
}
