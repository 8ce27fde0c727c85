#!/usr/bin/env bash
# Fuzzes setStateInformation (then a save and a few blocks of audio) with
# libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer.
#   scripts/fuzz.sh [SECONDS]      default 600
# New inputs go to build-fuzz/corpus; the committed seeds stay as they are.
# Crashes are written to build-fuzz/ as crash-* files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
seconds="${1:-600}"

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev
fuzz_dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELL_SANITIZE="address,undefined,float-cast-overflow" -DVELL_FUZZER=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link"
cmake --build "$fuzz_dir" --parallel "$jobs" --target state_fuzzer

mkdir -p "$fuzz_dir/corpus"
cd "$fuzz_dir"
./tests/state_fuzzer -max_total_time="$seconds" -print_final_stats=1 -max_len=4096 \
    -timeout=10 -rss_limit_mb=2048 corpus "$root/tests/fuzz/corpus"
