#!/usr/bin/env bash
# Instructions per frame of the built LV2 as hosts run it, counted by
# callgrind: the same figure on any machine, busy or not, virtual or not
# (a virtual machine often has no processor counters for vell-lv2-bench).
# vell-lv2-bench runs each plug-in a fixed number of times and only its
# run() calls are counted. Beside QOR VELL: mda Ambience, when installed.
#   scripts/lv2-instructions.sh [BLOCK...]      (default: 32 256)
# valgrind runs the engine's AVX2 code (it has no AVX-512).
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" valgrind
bench="$build_dir/tools/vell-lv2-bench"
[ -x "$bench" ] || { echo "lv2-instructions.sh: build first: $bench is missing" >&2; exit 1; }
export LV2_PATH="$build_dir/QorVell_artefacts/Release/LV2:/usr/lib/lv2"

blocks=("$@")
[ ${#blocks[@]} -gt 0 ] || blocks=(32 256)
uris=(https://qor.audio/plugins/vell)
[ -d /usr/lib/lv2/mda.lv2 ] && uris+=(http://drobilla.net/plugins/mda/Ambience)
runs=2000
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

printf '%-40s %6s %14s\n' "plug-in" "block" "instr./frame"
for uri in "${uris[@]}"; do
    for block in "${blocks[@]}"; do
        valgrind --tool=callgrind --toggle-collect='*runPlugin*' --callgrind-out-file="$out/counts" \
            "$bench" --runs "$runs" --block "$block" "$uri" > /dev/null 2> "$out/log" \
            || { cat "$out/log" >&2; exit 1; }
        callgrind_annotate "$out/counts" | awk -v uri="$uri" -v block="$block" -v runs="$runs" \
            '/PROGRAM TOTALS/ { gsub(",", "", $1); printf "%-40s %6s %14.1f\n", uri, block, $1 / (runs * block) }'
    done
done
