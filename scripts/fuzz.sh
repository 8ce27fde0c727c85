#!/usr/bin/env bash
# Fuzzes with libFuzzer under AddressSanitizer and UndefinedBehaviorSanitizer:
#   scripts/fuzz.sh [state|audio] [SECONDS]      default: state, 600 s
# state: setStateInformation (then a save and a few blocks of audio);
# audio: vell-render's input reader (format by content, header checks, reading).
# New inputs go to build-fuzz/corpus-TARGET; the committed seeds stay as they
# are. Crashes are written to build-fuzz/ as crash-* files.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

target=state
if [[ "${1:-}" == state || "${1:-}" == audio ]]; then
    target="$1"
    shift
fi
seconds="${1:-600}"

case "$target" in
    state) binary=state_fuzzer; seeds="$root/tests/fuzz/corpus"; max_len=4096 ;;
    audio) binary=audio_input_fuzzer; seeds="$root/tests/fuzz/audio-corpus"; max_len=16384 ;;
esac

"$root/scripts/install-deps.sh" clang libclang-rt-14-dev
fuzz_dir="$root/build-fuzz"
CC=clang CXX=clang++ cmake -S "$root" -B "$fuzz_dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DVELL_SANITIZE="address,undefined,float-cast-overflow" -DVELL_FUZZER=ON \
    -DCMAKE_CXX_FLAGS="-fsanitize=fuzzer-no-link" -DCMAKE_C_FLAGS="-fsanitize=fuzzer-no-link"
cmake --build "$fuzz_dir" --parallel "$jobs" --target "$binary"

mkdir -p "$fuzz_dir/corpus-$target"
cd "$fuzz_dir"
"./tests/$binary" -max_total_time="$seconds" -print_final_stats=1 -max_len="$max_len" \
    -timeout=10 -rss_limit_mb=2048 "corpus-$target" "$seeds"
