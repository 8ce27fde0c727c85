#!/usr/bin/env bash
# Times vell-render over a batch: 40 stereo 30 s files at 48 kHz rendered
# with -j 1 and -j 2 (wall time, and the ratio), against 40 single-file runs.
#   scripts/bench-batch.sh [FILES] [SECONDS]      defaults 40, 30
# Needs a built tree (scripts/build-and-run.sh); works in a temporary folder.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
files="${1:-40}"
seconds="${2:-30}"
render="$build_dir/tools/vell-render"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# Inputs: the demo with the tail that makes it $seconds long, each a little different.
"$render" -q -o "$work/seed.wav" --tail "$((seconds - 3))"
for i in $(seq 1 "$files"); do
    "$render" -q "$work/seed.wav" -o "$work/in$i.wav" --tail 0 --set mix="$((i % 50))"
done
inputs=("$work"/in*.wav)

now() { date +%s.%N; }
time_run() {
    local start end
    start=$(now)
    "$@" > /dev/null
    end=$(now)
    awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}

mkdir -p "$work/j1" "$work/j2" "$work/single"
single=$(time_run bash -c 'for f in "$@"; do "'"$render"'" -q "$f" -o "'"$work"'/single/$(basename "$f")"; done' _ "${inputs[@]}")
j1=$(time_run "$render" -q -j 1 -O "$work/j1" "${inputs[@]}")
j2=$(time_run "$render" -q -j 2 -O "$work/j2" "${inputs[@]}")

for f in "$work"/j1/*; do cmp -s "$f" "$work/j2/$(basename "$f")" || { echo "outputs differ: $(basename "$f")"; exit 1; }; done

printf '%d files of %d s, %d cores\n' "$files" "$seconds" "$(nproc)"
printf 'one run per file : %7.2f s (%.3f s a file)\n' "$single" "$(awk -v t="$single" -v n="$files" 'BEGIN { print t / n }')"
printf 'batch, -j 1      : %7.2f s (%.3f s a file)\n' "$j1" "$(awk -v t="$j1" -v n="$files" 'BEGIN { print t / n }')"
printf 'batch, -j 2      : %7.2f s (%.3f s a file)\n' "$j2" "$(awk -v t="$j2" -v n="$files" 'BEGIN { print t / n }')"
printf 'ratio -j 2 / -j 1: %7.3f\n' "$(awk -v a="$j2" -v b="$j1" 'BEGIN { print a / b }')"
