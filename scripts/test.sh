#!/usr/bin/env bash
# Builds QOR VELL with its tests and runs the whole suite: the code's
# layout against .clang-format (a second); the plain build and its tests;
# the Debian package; the engine alone as others build it (-O0, -O2,
# Debian's flags, Clang, arm64 under qemu-user: about 2.5 minutes); the
# plug-ins in a headless Ardour, live on a mono track and exported against
# vell-render, presets chosen as other things happen (about 90 s, plus
# Ardour's install on a fresh machine); the
# arm64 cross build, its tests under qemu-user and its package
# (scripts/arm64-check.sh); then the checking builds (AddressSanitizer + UndefinedBehaviorSanitizer over the
# unit tests and the fuzz seeds, ThreadSanitizer over the thread stress test).
# VELL_SANITIZERS=0 runs the plain build and the engine builds alone.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh"
"$root/scripts/check-format.sh"
configure_and_build -DVELL_BUILD_TESTS=ON -DVELL_WARNINGS_AS_ERRORS=ON
(cd "$build_dir" && ctest --output-on-failure --parallel "$jobs")
"$root/scripts/check-package.sh"
"$root/scripts/engine-builds.sh"
"$root/scripts/ardour-check.sh"
"$root/scripts/arm64-check.sh"

checked_build() {
    local dir="$1" sanitizers="$2"
    shift 2
    echo "=== checking build: $sanitizers"
    cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELL_SANITIZE="$sanitizers"
    cmake --build "$dir" --parallel "$jobs" --target "$@"
    (cd "$dir" && ctest --output-on-failure --parallel "$jobs")
}

if [ "${VELL_SANITIZERS:-1}" != 0 ]; then
    checked_build "$root/build-asan" "address,undefined,float-cast-overflow" dsp_tests dsp_avx2_tests dsp_baseline_tests plugin_tests ui_tests tool_tests \
        state_fuzz_replay audio_input_fuzz_replay
    checked_build "$root/build-tsan" "thread" thread_stress_tests
fi
