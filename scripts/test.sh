#!/usr/bin/env bash
# Builds QOR VELL with its tests and runs the whole suite.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh"
configure_and_build -DVELL_BUILD_TESTS=ON

cd "$build_dir"
ctest --output-on-failure --parallel "$jobs"
