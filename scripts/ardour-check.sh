#!/usr/bin/env bash
# QOR VELL in Debian's Ardour, headless (its Lua session tool, the dummy
# audio engine), VST3 and LV2:
#  1. live: a mono track (Ardour's strict I/O on, its default, and off)
#     carries the reverb, not silence;
#  2. exports: a session with stereo and mono tracks, the plug-in inserted
#     (the mono LV2 on the mono track with strict I/O), a factory preset
#     loaded and a parameter set, saved, reopened and exported, track by
#     track; Ardour's controls must read the values at every step, each
#     export must equal vell-render's render of the track's recording with
#     the same settings, bit for bit, and a track with a Mix automation lane
#     must sound as drawn;
#  3. factory presets chosen from Ardour's preset list (first choice,
#     chosen again after a tweak) and a tweak after a preset kept through
#     20 reopens on a loaded machine;
#  4. a preset chosen as other things happen: a Mix lane in Write or Touch,
#     a change or a save at the same instant, the plug-in deactivated, a
#     reopened session; and the "changed since the preset" mark Ardour
#     saves after a pick, a tweak and a pick again.
# Uses a HOME of its own, so the user's Ardour settings and plug-in caches
# are neither read nor changed. About 2 minutes once Ardour is installed.
#   scripts/ardour-check.sh [ARTEFACTS [VELL-RENDER]]
#   (default: build/QorVell_artefacts/Release, build/tools/vell-render)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh" ardour
artefacts="${1:-$build_dir/QorVell_artefacts/Release}"
render="${2:-$build_dir/tools/vell-render}"
float_wav="$root/tests/host/float-wav.py"
work="$(mktemp -d)"
busy=() # the busy loops of the loaded reopens
trap 'kill "${busy[@]}" 2>/dev/null || true; rm -rf "$work"' EXIT

home="$work/home"
mkdir -p "$home/.vst3" "$home/.lv2" "$home/.config/ardour7/export"
cp -R "$artefacts/VST3/QOR VELL.vst3" "$home/.vst3/"
cp -R "$artefacts/LV2/QOR VELL.lv2" "$home/.lv2/"
# Ardour finds a VST3 through its scanner's cache, which must be newer than
# the plug-in by whole seconds.
find "$home/.vst3" -exec touch -d '-5 seconds' {} +
HOME="$home" LD_LIBRARY_PATH=/usr/lib/ardour7 /usr/lib/ardour7/ardour-vst3-scanner -q "$home/.vst3/QOR VELL.vst3"
# Exports as 32-bit float WAV (Ardour's own format of that name), so no
# sample is rounded on its way out.
cat > "$home/.config/ardour7/export/vell-check.preset" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<ExportPreset id="6b0c7d1e-4f51-4c3a-9a77-2f1d3c0e5a10" name="QOR VELL check: float WAV">
  <ExportFormat id="20b4ab09-6452-4cb3-bd66-b921cdbd2942"/>
  <ExportFilename>
    <Folder relative="1" path="export"/>
    <Field name="label" enabled="0"/>
    <Field name="session" enabled="0"/>
    <Field name="snapshot" enabled="0"/>
    <Field name="timespan" enabled="1"/>
    <Field name="revision" enabled="0"/>
    <Field name="time" enabled="0" value="T_None"/>
    <Field name="date" enabled="0" value="D_None"/>
  </ExportFilename>
</ExportPreset>
EOF

# Runs one Lua script in Ardour. Ardour 7.3 itself now and then aborts
# (mostly while closing a session after an export, with or without any
# plug-in, "double free or corruption"): a run whose log already holds the
# line that says its work is done (DONE, a regular expression) counts, as
# the session was saved or the export written before; any other is tried
# again, three times at most, and the script says so.
ardour() {
    local log="$1" script="$2" done="$3"
    shift 3
    local attempt
    for attempt in 1 2 3; do
        if env HOME="$home" VELL_ARDOUR_CONTROLS="$root/tests/host/ardour-controls.lua" "$@" timeout 180 ardour7-lua "$root/tests/host/$script" > "$log" 2>&1; then
            return 0
        fi
        if grep -qE "$done" "$log"; then
            echo "Ardour aborted after its work running $script ${*: -1} (attempt $attempt): $(grep -E 'corruption|assertion|Segmentation' "$log" | head -n 1)"
            return 0
        fi
        echo "Ardour ended abnormally running $script ${*: -1} (attempt $attempt); last lines:"
        tail -n 3 "$log"
    done
    echo "FAIL: Ardour ended abnormally three times"
    return 1
}

failed=0
fail() { echo "FAIL: $*"; failed=1; }

# 1. Live, on a mono track.
ardour "$work/live.txt" ardour-check.lua '^RESULT LV2 strict=false' VELL_ARDOUR_SESSION="$work/live-session"
grep -E '^RESULT' "$work/live.txt"
for format in VST3 LV2; do
    for strict in true false; do
        line=$(grep -E "^RESULT $format strict=$strict " "$work/live.txt" || true)
        peak=$(echo "$line" | awk '{ print $5 }') # RESULT FORMAT strict=… peak FIRST SECOND
        if [ -z "$line" ] || [ "$peak" = "-inf" ] || ! awk -v p="$peak" 'BEGIN { exit !(p + 0 > -60) }'; then
            fail "$format on a mono track, strict I/O $strict: ${line:-no result}"
        fi
    done
done

# 2. Record, set up and save; then reopen and export, one track a run.
session="$work/session"
exports="$work/exports"
ardour "$work/record.txt" ardour-export.lua '^RANGE ' VELL_ARDOUR_PASS=record VELL_ARDOUR_SESSION="$session"
tracks=(stereo-VST3 mono-VST3 mono-loose-VST3 automated-VST3 stereo-LV2 mono-LV2 mono-loose-LV2 automated-LV2)
for track in "${tracks[@]}"; do
    ardour "$work/export-$track.txt" ardour-export.lua "^EXPORTED $track\$" VELL_ARDOUR_PASS=export VELL_ARDOUR_SESSION="$session" \
        VELL_ARDOUR_EXPORTS="$exports" VELL_ARDOUR_TRACK="$track"
done

# What Ardour's controls read: after the insert, after the preset, after
# the change and after reopening (before anything plays), in Ardour's units
# for each format: the VST3's normalised, the LV2's the parameters' own.
values() { # FORMAT SIZE DECAY DAMP PREDELAY WIDTH MIX
    local format="$1"
    shift
    python3 - "$format" "$@" <<'PY'
import sys
fmt, plain = sys.argv[1], [float(v) for v in sys.argv[2:]] + [0.0]
ranges = [(0, 100, 1), (0.2, 10, 0.4), (0, 100, 1), (0, 150, 1), (0, 200, 1), (0, 100, 1), (0, 1, 1)]
ids = ["size", "decay", "damp", "predelay", "width", "mix", "bypass"]
shown = [v if fmt == "LV2" else ((v - lo) / (hi - lo)) ** skew for v, (lo, hi, skew) in zip(plain, ranges)]
print(" ".join(f"{i}={v:.4g}" for i, v in zip(ids, shown)))
PY
}
# expect_values WHAT TRACK WHEN EXPECTED LOG...: the first VALUES line the
# logs hold for TRACK at WHEN must read EXPECTED.
expect_values() {
    local what="$1" track="$2" when="$3" expected="$4" line got
    shift 4
    line=$(grep -h "^VALUES $track $when " "$@" | head -n 1)
    got="${line#VALUES $track $when }"
    if [ "$got" = "$expected" ]; then
        echo "$what, $when: $got"
    else
        fail "$what, $when: Ardour reads '${got:-nothing}', expected '$expected'"
    fi
}
for format in VST3 LV2; do
    defaults=$(values "$format" 55 2.5 40 20 100 30)
    preset=$(values "$format" 85 4.5 35 40 130 35)
    changed=$(values "$format" 85 4.5 35 40 130 45)
    for track in "stereo-$format" "mono-$format" "mono-loose-$format"; do
        for when in "insert:$defaults" "preset:$preset" "set:$changed" "reopen:$changed"; do
            expect_values "$track" "$track" "${when%%:*}" "${when#*:}" "$work/record.txt" "$work/export-$track.txt"
        done
    done
done

# 3. Factory presets from Ardour's preset list, VST3 and LV2: the first
# choice on a fresh instance, the same preset chosen again after a tweak,
# and a session saved after "Big Hall" and a tweak of two values reopened
# 20 times in a row while busy loops keep every core loaded (about 40 s).
ardour "$work/choose.txt" ardour-programs.lua '^SAVED' VELL_ARDOUR_PASS=choose VELL_ARDOUR_SESSION="$work/programs"
for _ in $(seq $((2 * jobs))); do
    (while :; do :; done) &
    busy+=($!)
done
ardour "$work/reopen.txt" ardour-programs.lua '^REOPENED ' VELL_ARDOUR_PASS=reopen VELL_ARDOUR_REOPENS=20 \
    VELL_ARDOUR_SESSION="$work/programs"
kill "${busy[@]}"
busy=()
for format in VST3 LV2; do
    for when in "insert:$(values "$format" 55 2.5 40 20 100 30)" \
        "first-choice:$(values "$format" 45 1.8 45 25 110 25)" \
        "tweak:$(values "$format" 25 0.8 55 8 90 90)" \
        "chosen-again:$(values "$format" 25 0.8 55 8 90 20)" \
        "saved:$(values "$format" 85 7.5 35 40 15 35)"; do
        expect_values "$format presets" "$format" "${when%%:*}" "${when#*:}" "$work/choose.txt"
    done
    for case in "$format:$(values "$format" 85 7.5 35 40 15 35)" "$format-drums:$(values "$format" 30 0.9 10 5 100 18)"; do
        track="${case%%:*}"
        saved="${case#*:}"
        grep -q "^VALUES $track saved $saved\$" "$work/choose.txt" || fail "$track: saved with other values than '$saved'"
        kept=$(grep -c "^VALUES $track reopen-[0-9]* $saved\$" "$work/reopen.txt" || true)
        ran=$(grep -c "^VALUES $track reopen-" "$work/reopen.txt" || true)
        echo "$track presets: $kept of $ran reopens under load kept the tweak"
        [ "$ran" -eq 20 ] && [ "$kept" -eq 20 ] || fail "$track presets: $kept of $ran reopens kept the tweak, 20 expected"
    done
done

# 4. Picks as other things happen (about 20 s). Every value is checked once
# the window in which a late change would land has passed ("-later"), and
# Ardour's LV2 controls also right away (its VST3 controls follow the
# processor's report with the next block).
ardour "$work/pick.txt" ardour-picks.lua '^SAVED' VELL_ARDOUR_PASS=pick VELL_ARDOUR_SESSION="$work/picks"
ardour "$work/pick-reopen.txt" ardour-picks.lua '^REOPENED' VELL_ARDOUR_PASS=reopen VELL_ARDOUR_SESSION="$work/picks"
for format in VST3 LV2; do
    for when in "write:$(values "$format" 25 0.8 55 8 90 20)" \
        "touch:$(values "$format" 25 0.8 55 8 90 20)" \
        "tweak:$(values "$format" 85 4.5 35 40 130 90)" \
        "deactivated:$(values "$format" 30 0.9 60 5 100 90)" \
        "picked-reopened:$(values "$format" 85 4.5 35 40 130 35)" \
        "tweaked-reopened:$(values "$format" 85 4.5 90 40 130 35)" \
        "menu-after-reopen:$(values "$format" 85 4.5 35 40 130 35)"; do
        step="${when%%:*}"
        later="$step-later"
        case "$step" in *-reopened) later="$step" ;; esac
        steps=("$later")
        [ "$format" = LV2 ] && [ "$later" != "$step" ] && steps+=("$step")
        for shown in "${steps[@]}"; do
            expect_values "$format pick" "$format" "$shown" "${when#*:}" "$work/pick.txt" "$work/pick-reopen.txt"
        done
    done
    grep -h "^LANE $format " "$work/pick.txt" || fail "$format: no lane after a pick in Write"
done
for snapshot in picked:0 tweaked:1 repicked:0; do
    marks=$(grep -o 'parameter-changed-since-last-preset="[01]"' "$work/picks/${snapshot%%:*}.ardour" | grep -o '[01]' | sort -u | tr '\n' ' ')
    if [ "$marks" = "${snapshot#*:} " ]; then
        echo "after '${snapshot%%:*}': Ardour marks the preset changed: ${snapshot#*:} (VST3 and LV2)"
    else
        fail "after '${snapshot%%:*}': Ardour's marks read '$marks', expected ${snapshot#*:} for both plug-ins"
    fi
done

# The references: vell-render over each track's recording, as Ardour feeds
# it to the plug-in, with the session's settings.
takes="$session/interchange/session/audiofiles"
refs="$work/refs"
mkdir -p "$refs"
reference() { # NAME LEFT [RIGHT|silence]
    local input="$2"
    if [ $# -eq 3 ]; then
        input="$refs/$1-input.wav"
        python3 "$float_wav" join "$2" "$3" "$input"
    fi
    "$render" -q "$input" -o "$refs/$1.wav" --preset "Big Hall" --set mix=45 --tail 0 --bits 32
}
compare() { # TRACK REFERENCE [CHANNEL] WHAT
    local result
    if result=$(python3 "$float_wav" compare "$exports/$1.wav" "$refs/$2.wav" ${4:+"$3"}); then
        echo "$1: ${4:-$3}: $result"
    else
        fail "$1: ${4:-$3}: $result"
    fi
}
for format in VST3 LV2; do
    reference "stereo-$format" "$takes/Take1_stereo-$format-1%L.wav" "$takes/Take1_stereo-$format-1%R.wav"
    reference "mono-$format" "$takes/Take1_mono-$format-1.wav"
    reference "dual-mono-$format" "$takes/Take1_mono-loose-$format-1.wav" "$takes/Take1_mono-loose-$format-1.wav"
    compare "stereo-$format" "stereo-$format" "the stereo render"
    compare "mono-loose-$format" "dual-mono-$format" "the render of the track on both inputs (strict I/O off)"
done
compare mono-VST3 mono-VST3 "both outputs: the mono render (strict I/O)"
compare mono-LV2 mono-LV2 "both outputs: the mono render (QOR VELL Mono, strict I/O)"

# An automation lane taking Mix from 0 to 100 % over the take: the mix the
# export was made with, measured part by part against the dry take and the
# fully wet render of it (the crossfade is linear), rises with the lane:
# each fifth's mix lies within that fifth's stretch of the ramp (a little
# slack for the block-wise steps: the VST3 takes each block's last
# automation value), and the LV2's first blocks are the dry take exactly.
for format in VST3 LV2; do
    python3 "$float_wav" join "$takes/Take1_automated-$format-1%L.wav" "$takes/Take1_automated-$format-1%R.wav" \
        "$refs/automated-$format-input.wav"
    "$render" -q "$refs/automated-$format-input.wav" -o "$refs/automated-wet-$format.wav" \
        --preset "Big Hall" --set mix=100 --tail 0 --bits 32
    curve=$(python3 "$float_wav" mix "$exports/automated-$format.wav" "$takes/Take1_automated-$format-1%L.wav" \
        "$refs/automated-wet-$format.wav")
    echo "automated-$format, Mix 0 -> 100 %: the mix in fifths: $curve"
    awk -v curve="$curve" 'BEGIN { n = split(curve, p, " "); ok = n == 7
        for (i = 1; i <= 5; ++i) ok = ok && p[i] >= 0.2 * (i - 1) - 0.03 && p[i] <= 0.2 * i + 0.03
        exit !ok }' \
        || fail "automated-$format: the export does not follow the Mix lane: $curve"
done

[ "$failed" -eq 0 ] || exit 1
echo "PASS: QOR VELL in Ardour: mono tracks carry the reverb, every control reads what was set (insert, preset, change, reopen), every preset choice applies and a tweak survives 20 loaded reopens, a pick keeps what happens at the same instant (lanes, tweaks, saves, deactivation, a reopened session) and Ardour's preset mark, a Mix lane is followed, and every export equals vell-render's, VST3 and LV2 (stereo and mono)"
