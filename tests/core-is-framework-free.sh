#!/usr/bin/env bash
# The core every wrapper runs stays framework-free: its files include the
# C++ library, the processor's own intrinsics and each other, nothing else
# (no JUCE, no LV2, no Python, nothing of the wrappers around it). Prints
# each include that breaks this and fails.
set -uo pipefail
core="${1:-$(dirname "${BASH_SOURCE[0]}")/../core}"
found=0
while IFS= read -r line; do
    file="${line%%:*}"
    include=$(sed -E 's/^[^#]*#[[:space:]]*include[[:space:]]*//' <<< "${line#*:}")
    case "$include" in
        \"core/*\") ;;                              # the core itself
        \<*/*\> | \<*.h\> | \<*.hpp\>)              # a framework's or a library's header
            case "$include" in
                \<[a-z]*mmintrin.h\> | \<arm_neon.h\> | \<cpuid.h\>) ;;
                *) echo "$file: $include is not the C++ library or the core"; found=1 ;;
            esac ;;
        \<*\>) ;;                                  # the C++ library
        *) echo "$file: $include is not the C++ library or the core"; found=1 ;;
    esac
done < <(grep -rHE '^[[:space:]]*#[[:space:]]*include' "$core" --include='*.h' --include='*.cpp' | sed -E 's/:[0-9]+:/:/')
# Code that names JUCE (comments may speak of it).
while IFS= read -r file; do
    if sed -E 's://.*$::' "$file" | grep -qE '\bjuce::|\bJUCE_'; then
        echo "$file: names JUCE"
        found=1
    fi
done < <(find "$core" -name '*.h' -o -name '*.cpp')
[ "$found" -eq 0 ] && echo "the core includes only the C++ library and itself"
exit "$found"
