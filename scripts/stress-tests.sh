#!/usr/bin/env bash
# Runs the README's test command RUNS times in a row, with BUSY busy loops
# beside it (a shared build machine), in a fresh clone of this checkout's
# HEAD, and reports each run: passed or failed, how long it took, and what
# failed. Not part of the test command: each run takes ten minutes or more.
#   scripts/stress-tests.sh [RUNS [BUSY [CLONE-DIR]]]   (defaults: 3 2 a new temporary folder)
# The runs' logs stay in CLONE-DIR/stress-logs.
set -uo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
runs="${1:-3}"
busy_loops="${2:-2}"
clone="${3:-$(mktemp -d)/qor-vell}"

[ -d "$clone/.git" ] || git clone -q "$root" "$clone" || exit 1
logs="$clone/stress-logs"
mkdir -p "$logs"

busy=()
stop_busy() { [ ${#busy[@]} -gt 0 ] && kill "${busy[@]}" 2> /dev/null; busy=(); }
trap stop_busy EXIT
for _ in $(seq "$busy_loops"); do
    (while :; do :; done) &
    busy+=($!)
done

passed=0
for run in $(seq "$runs"); do
    log="$logs/run-$run-busy-$busy_loops.log"
    started=$SECONDS
    (cd "$clone" && CI=true ./scripts/test.sh) > "$log" 2>&1
    status=$?
    took=$((SECONDS - started))
    if [ "$status" -eq 0 ]; then
        passed=$((passed + 1))
        echo "run $run of $runs, $busy_loops busy loops: passed in $((took / 60)) min $((took % 60)) s"
    else
        what=$( (grep -E '^ *[0-9]+ - .*\((Failed|Timeout)\)' "$log"; grep -m 3 -E 'FAIL' "$log") | head -n 5 | paste -sd ';' -)
        echo "run $run of $runs, $busy_loops busy loops: FAILED (exit $status) after $((took / 60)) min $((took % 60)) s: ${what:-see $log}"
    fi
done
echo "$passed passed, $((runs - passed)) failed"
[ "$passed" -eq "$runs" ]
