#!/usr/bin/env bash
# Every C++ file in the repository is laid out as .clang-format says
# (Debian 12's clang-format 14). To fix a file: clang-format -i FILE.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" clang-format
cd "$root"
if ! git ls-files -z '*.cpp' '*.h' | xargs -0 clang-format --dry-run --Werror; then
    echo "FAIL: files above are not laid out as .clang-format says (clang-format -i FILE fixes them)"
    exit 1
fi
echo "PASS: every C++ file is laid out as .clang-format says"
