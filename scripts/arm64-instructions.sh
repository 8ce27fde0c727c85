#!/usr/bin/env bash
# Instructions the engine's fixed render (tools/engine-hash) executes, arm64
# against amd64, counted the same way on any machine: the arm64 build under
# qemu-aarch64 with a counting plug-in of ours (tools/qemu-insn: Debian's
# qemu ships none), the amd64 builds under callgrind (valgrind has no
# AVX-512: its dispatch takes AVX2). Uses the engine builds of
# scripts/engine-builds.sh.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh" valgrind qemu-user gcc
engines="${VELL_ENGINE_BUILDS_DIR:-$root/build-engines}"
[ -x "$engines/arm64/engine_hash" ] && [ -x "$engines/release/engine_hash" ] \
    || { echo "arm64-instructions.sh: run scripts/engine-builds.sh first" >&2; exit 1; }
out="$(mktemp -d)"
trap 'rm -rf "$out"' EXIT

gcc -O2 -shared -fPIC -fvisibility=hidden -o "$out/insn-count.so" "$root/tools/qemu-insn/insn-count.c"
count_amd64() {
    valgrind --tool=callgrind --callgrind-out-file="$out/counts" "$1" > /dev/null 2>&1
    callgrind_annotate "$out/counts" | awk '/PROGRAM TOTALS/ { gsub(",", "", $1); print $1 }'
}
arm64=$(qemu-aarch64 -plugin "$out/insn-count.so" "$engines/arm64/engine_hash" 2>&1 >/dev/null | awk '/guest instructions/ { print $3 }')
avx2=$(count_amd64 "$engines/release/engine_hash_avx2")
sse2=$(count_amd64 "$engines/release/engine_hash_baseline")
printf '%-28s %14s %10s\n' "engine-hash build" "instructions" "÷ AVX2"
for row in "amd64 AVX2 (Release):$avx2" "amd64 SSE2 (Release):$sse2" "arm64 NEON (Release):$arm64"; do
    awk -v name="${row%%:*}" -v n="${row##*:}" -v base="$avx2" 'BEGIN { printf "%-28s %14d %10.2f\n", name, n, n / base }'
done
