#!/usr/bin/env bash
# QOR VELL in Debian's Ardour, headless (its Lua session tool, the dummy
# audio engine): a mono track with the VST3 and with the LV2, Ardour's
# strict I/O on (its default) and off, must carry the reverb, not silence.
# Uses a HOME of its own, so the user's Ardour settings and plug-in caches
# are neither read nor changed. About 30 s once Ardour is installed.
#   scripts/ardour-check.sh [ARTEFACTS]   (default: build/QorVell_artefacts/Release)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" ardour
artefacts="${1:-$build_dir/QorVell_artefacts/Release}"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

home="$work/home"
mkdir -p "$home/.vst3" "$home/.lv2"
cp -R "$artefacts/VST3/QOR VELL.vst3" "$home/.vst3/"
cp -R "$artefacts/LV2/QOR VELL.lv2" "$home/.lv2/"
# Ardour finds a VST3 through its scanner's cache, which must be newer than
# the plug-in by whole seconds.
find "$home/.vst3" -exec touch -d '-5 seconds' {} +
HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$home/.vst3/QOR VELL.vst3"

run_ardour() {
    rm -rf "$work/session"
    HOME="$home" VELL_ARDOUR_SESSION="$work/session" timeout 180 ardour7-lua "$root/tests/host/ardour-check.lua" > "$work/out.txt" 2>&1
}
# Ardour itself now and then aborts while closing a session; that run is tried once more.
if ! run_ardour; then
    echo "Ardour ended abnormally (see below); trying once more"
    tail -n 5 "$work/out.txt"
    run_ardour || { echo "FAIL: Ardour ended abnormally twice"; tail -n 20 "$work/out.txt"; exit 1; }
fi

grep -E '^(RESULT|LV2VALUES)' "$work/out.txt"
failed=0
for format in VST3 LV2; do
    for strict in true false; do
        line=$(grep -E "^RESULT $format strict=$strict " "$work/out.txt" || true)
        peak=$(echo "$line" | awk '{ print $5 }') # RESULT FORMAT strict=… peak FIRST SECOND
        if [ -z "$line" ] || [ "$peak" = "-inf" ] || ! awk -v p="$peak" 'BEGIN { exit !(p + 0 > -60) }'; then
            echo "FAIL: $format on a mono track, strict I/O $strict: ${line:-no result}"
            failed=1
        fi
    done
done
[ "$failed" -eq 0 ] || exit 1
echo "PASS: a mono track carries the reverb in Ardour, VST3 and LV2, strict I/O on and off"
