#!/usr/bin/env bash
# The README's recipe for rendering a library on many machines, tried on
# this one: GNU parallel with --sshlogin (":" is this machine, so no ssh is
# needed) renders each file to the name -O gives it, and every output is
# byte for byte what one vell-render -O -j run writes.
#   parallel-recipe.sh VELL_RENDER
set -euo pipefail
render=$(realpath "$1")
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

mkdir dry wet-j wet-parallel
for i in 1 2 3 4 5 6; do
    # Short, different inputs: mono and stereo, two rates.
    channels=$((i % 2 + 1))
    rate=$((i % 3 == 0 ? 44100 : 48000))
    sox -n -r "$rate" -c "$channels" -b 16 "dry/take $i.wav" synth 0.$i pluck $((200 * i)) vol 0.5 fade 0 0.$i 0.05
done

"$render" -q dry/*.wav -O wet-j -j 2 --preset "Small Room"

# As in the README, with this machine as the only host.
parallel --will-cite --sshlogin 2/: --workdir . \
    "$render" -q {} -o wet-parallel/{/.}-vell.wav --preset "'Small Room'" ::: dry/*.wav

[ "$(ls wet-j | wc -l)" -eq 6 ] || { echo "FAIL: -j wrote $(ls wet-j | wc -l) files, not 6"; exit 1; }
for file in wet-j/*; do
    cmp "$file" "wet-parallel/$(basename "$file")" || { echo "FAIL: $(basename "$file") differs between -j and parallel"; exit 1; }
done
ls wet-parallel | diff - <(ls wet-j) > /dev/null || { echo "FAIL: parallel wrote other files than -j"; exit 1; }
echo "PASS: GNU parallel over job slots writes the same 6 files as vell-render -O -j 2, byte for byte"
