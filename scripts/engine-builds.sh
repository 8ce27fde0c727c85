#!/usr/bin/env bash
# Builds the reverb engine alone the ways others will build it (-O0, -O2,
# Debian's packaging flags, -O3, -Os, Release, Clang, and arm64 with the
# cross compiler, its tests run under qemu-user) and holds every build to
# the same bits: the oracle tests must pass, no DSP object may hold a fused
# multiply-add instruction, and the fixed render's hash must be the same
# from every build and every instruction-set variant.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" clang g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user
out="${VELL_ENGINE_BUILDS_DIR:-$root/build-engines}"
debian_flags="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"

hashes=()
failed=0

engine_build() {
    local name="$1" objdump="$2"
    shift 2
    local dir="$out/$name" started=$SECONDS
    rm -f "$dir"/engine_hash* # a reused folder may hold programs this build no longer makes
    cmake -S "$root/tests/engine" -B "$dir" -DCMAKE_CXX_COMPILER_LAUNCHER=ccache "$@" > "$dir.log" 2>&1 \
        && cmake --build "$dir" --parallel "$jobs" >> "$dir.log" 2>&1 \
        || { echo "FAIL $name: the build failed (see $dir.log)"; tail -n 20 "$dir.log"; failed=1; return; }

    local fma
    fma=$("$root/tests/engine/count-fused.sh" "$objdump" "$dir"/dsp/CMakeFiles/*/*.o)
    local tests="passed"
    (cd "$dir" && ctest --output-on-failure >> "$dir.log" 2>&1) || { tests="FAILED"; failed=1; }
    [ "$fma" -eq 0 ] || failed=1

    local line="" binary hash
    for binary in "$dir"/engine_hash*; do
        hash=$(cd "$dir" && if [ -n "${emulator:-}" ]; then $emulator "$binary"; else "$binary"; fi)
        hashes+=("$hash")
        line+=" $(basename "$binary")=$hash"
    done
    printf '%-8s oracle %s, fused multiply-adds in the DSP objects: %d,%s (%ds)\n' "$name" "$tests" "$fma" "$line" $((SECONDS - started))
}

mkdir -p "$out"
emulator=""
engine_build o0      objdump -DCMAKE_BUILD_TYPE=Debug
engine_build o2      objdump -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O2
engine_build debian  objdump -DCMAKE_BUILD_TYPE=None "-DCMAKE_CXX_FLAGS=$debian_flags"
engine_build o3      objdump -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-O3
engine_build os      objdump -DCMAKE_BUILD_TYPE=None -DCMAKE_CXX_FLAGS=-Os
engine_build release objdump -DCMAKE_BUILD_TYPE=Release
engine_build clang   objdump -DCMAKE_BUILD_TYPE=Release -DCMAKE_CXX_COMPILER=clang++
emulator="qemu-aarch64 -L /usr/aarch64-linux-gnu"
engine_build arm64   aarch64-linux-gnu-objdump -DCMAKE_BUILD_TYPE=Release \
    -DCMAKE_SYSTEM_NAME=Linux -DCMAKE_SYSTEM_PROCESSOR=aarch64 -DCMAKE_CXX_COMPILER=aarch64-linux-gnu-g++ \
    "-DCMAKE_CROSSCOMPILING_EMULATOR=qemu-aarch64;-L;/usr/aarch64-linux-gnu"

distinct=$(printf '%s\n' "${hashes[@]}" | sort -u | wc -l)
if [ "$failed" -ne 0 ] || [ "$distinct" -ne 1 ]; then
    echo "FAIL: engine builds differ (${#hashes[@]} hashes, $distinct distinct)"
    exit 1
fi
echo "PASS: ${#hashes[@]} engine builds and variants, one hash ${hashes[0]}"
