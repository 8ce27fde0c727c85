#!/usr/bin/env bash
# Checks the built LV2 bundle with Debian's LV2 tools: lilv lists both
# plug-ins with their control ports and presets, lv2_validate finds nothing,
# lv2apply's output equals vell-render's, jalv's controls, console and
# presets set the sound in a private JACK server, and the editor in
# jalv.gtk3 (under Xvfb with openbox) keeps its layout when the window is
# enlarged.
#   lv2-check.sh LV2_DIR URI VELL-RENDER
set -u
# JACK keeps its registry of servers in /dev/shm; a server that was killed
# leaves its entry there, and a full registry refuses new servers. As root
# the check gets a /dev/shm of its own.
if [ "$(id -u)" -eq 0 ] && [ "${VELL_OWN_SHM:-}" != 1 ] && command -v unshare > /dev/null; then
    VELL_OWN_SHM=1 exec unshare --mount --propagation private \
        bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
fi

bundle_dir="$(cd "$1" && pwd)"   # the folder holding "QOR VELL.lv2"
uri="$2"
render="$3"                        # vell-render, for lv2apply's output
mono_uri="$uri-mono"
bundle="$bundle_dir/QOR VELL.lv2"
here="$(cd "$(dirname "$0")" && pwd)"
# The bundle, and LV2's own bundles of definitions (lilv knows the plug-in
# classes from them).
export LV2_PATH="$bundle_dir:/usr/lib/lv2"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# --- lilv: both plug-ins listed, named, with their presets, their seven
# parameters as control ports in host order, and no feature required
for plugin in "$uri:QOR VELL" "$mono_uri:QOR VELL Mono"; do
    u="${plugin%:QOR*}" name="QOR${plugin##*:QOR}"
    lv2ls | grep -qx "$u" || fail "lv2ls does not list $u"
    info=$(lv2info "$u" 2>&1)
    echo "$info" | grep -qE "Name: *$name\$" || fail "lv2info shows no name $name for $u"
    for preset in "Vocal Plate" "Small Room" "Big Hall" "Ambient Wash" "Tight Drums"; do
        echo "$info" | grep -qE "^[[:space:]]*$preset[[:space:]]*\$" || fail "lv2info lists no preset $preset for $u"
    done
    echo "$info" | grep -qE '^[[:space:]]*Class: *Reverb Plugin' || fail "$u: no Reverb Plugin class"
    echo "$info" | grep -q 'Author Email: *mailto:plugins@qor.audio' || fail "$u: no mailto: address"
    echo "$info" | grep -q 'Required Features' && fail "$u requires host features: $(echo "$info" | grep -A3 'Required Features')"
    symbols=$(echo "$info" | awk '/Symbol:/ { print $2 }' | head -n 7 | paste -sd' ')
    [ "$symbols" = "size decay damp predelay width mix bypass" ] || fail "$u: the first ports are '$symbols'"
done
minor=$(grep -oE 'lv2:minorVersion [0-9]+' "$bundle/dsp.ttl" | sort -u | awk '{print $2}')
[ -n "$minor" ] && [ "$minor" -gt 0 ] && [ $((minor % 2)) -eq 0 ] || fail "lv2:minorVersion '$minor' is not even and non-zero (a stable release)"

# --- lv2_validate finds nothing
findings=$(cd "$bundle" && lv2_validate manifest.ttl dsp.ttl ui.ttl presets.ttl 2>&1)
echo "$findings" | grep -q '^Found 0 errors' || fail "lv2_validate: $(echo "$findings" | grep -A4 '^error' | head -n 20)"

# --- lilv's lv2apply, a host with no features: its output with -c settings
# is vell-render's with the same settings, sample for sample
sox -n -r 48000 -c 2 -e floating-point -b 32 "$work/stereo.wav" synth 1.5 pluck 220 pluck 331 fade 0 1.5 0.3
sox -n -r 44100 -c 1 -e floating-point -b 32 "$work/mono.wav" synth 1.5 pluck 196 fade 0 1.5 0.3
for c in "stereo $uri" "mono $mono_uri"; do
    read -r kind u <<< "$c"
    lv2apply -i "$work/$kind.wav" -o "$work/$kind-lv2.wav" -c size 80 -c mix 45 -c predelay 33 -c width 150 "$u" \
        || fail "lv2apply refused $u"
    "$render" -q "$work/$kind.wav" -o "$work/$kind-ref.wav" --set size=80 --set mix=45 --set predelay=33 --set width=150 \
        --tail 0 --bits 32
    result=$(python3 "$here/float-wav.py" compare "$work/$kind-lv2.wav" "$work/$kind-ref.wav") \
        && echo "lv2apply $kind: $result" || fail "lv2apply $kind differs from vell-render: $result"
done

source "$here/virtual-desktop.sh"

# --- jalv in a private JACK server with the dummy driver: its controls and
# console set the sound (clicks in, the left output's level measured). Each
# step waits for what it needs: the server, the ports, the value jalv says
# it set, the connections.
export JACK_DEFAULT_SERVER="vell-check-$$"
jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jack=$!
wait_until 30 "the JACK server" eval 'jack_lsp > /dev/null 2>&1' || fail "no JACK server"
jack_metro -n clicks -b 240 -A 0.5 -D 20 >/dev/null 2>&1 &
metro=$!
# The clicks' port must be there before the first plug-in is connected to it.
wait_until 30 "the metronome's port" eval 'jack_lsp 2> /dev/null | grep -q "^clicks:"' || fail "no metronome"
# jalv_level NAME COMMANDS SHOWN JALV-OPTIONS...: the output's peak and RMS
# over the third second of clicks into the plug-in, once the console
# COMMANDS have been given and jalv's console shows SHOWN (a line it prints,
# or '' for none). How far a long reverb has built up by then depends on
# when the recording started: the RMS, which its tail between the clicks
# raises well above the dry clicks', tells the reverb in for any build-up.
jalv_level() {
    local name="$1" commands="$2" shown="$3"
    shift 3
    local console="$work/jalv-$name.in"
    mkfifo "$console"
    timeout 120 stdbuf -oL jalv -n vell "$@" < "$console" > "$work/jalv-$name.log" 2>&1 &
    local jalv_pid=$!
    exec {to_jalv}> "$console" # held open: jalv runs until it is closed
    wait_until 60 "jalv's ports ($name)" eval 'jack_lsp 2> /dev/null | grep -q "^vell:audio_out_1"' >&2
    jack_lsp 2>/dev/null | grep -c '^vell:audio_' > "$work/jalv-$name.ports"
    printf '%b' "$commands" >&"$to_jalv"
    [ -z "$shown" ] || wait_until 30 "jalv's console to show '$shown' ($name)" grep -q "$shown" "$work/jalv-$name.log" >&2
    local port
    for port in $(jack_lsp 2>/dev/null | grep '^vell:audio_in'); do
        jack_connect clicks:240_bpm "$port"
        wait_until 30 "clicks connected to $port" eval 'jack_lsp -c clicks:240_bpm 2> /dev/null | grep -q "$port"' >&2
    done
    jack_rec -f "$work/jalv-$name.wav" -d 3 vell:audio_out_1 >/dev/null 2>&1
    exec {to_jalv}>&-
    wait "$jalv_pid"
    sox "$work/jalv-$name.wav" -n trim 2 stat 2>&1 | awk '/Maximum amplitude/ { peak = $3 } /RMS +amplitude/ { rms = $3 } END { print peak, rms }'
}
read -r dry dry_rms <<< "$(jalv_level dry '' '' -c mix=0 "$uri")"
read -r wet wet_rms <<< "$(jalv_level wet '' '' -c mix=100 "$uri")"
read -r console console_rms <<< "$(jalv_level console 'set mix 100\n' 'mix = 100' -c mix=0 "$uri")"
read -r preset preset_rms <<< "$(jalv_level preset "presets\npreset $uri:preset4\n" 'mix = 50' -c mix=0 "$uri")"
read -r mono mono_rms <<< "$(jalv_level mono '' '' -c mix=0 "$mono_uri")"
kill "$metro" "$jack" 2>/dev/null; wait "$metro" "$jack" 2>/dev/null
echo "jalv, peak / RMS of the left output: -c mix=0 $dry / $dry_rms, -c mix=100 $wet / $wet_rms, console 'set mix 100' $console / $console_rms, preset Ambient Wash $preset / $preset_rms, mono -c mix=0 $mono / $mono_rms"
[ "$(cat "$work/jalv-dry.ports")" -eq 4 ] || fail "jalv registered $(cat "$work/jalv-dry.ports") audio ports for $uri, not 4"
[ "$(cat "$work/jalv-mono.ports")" -eq 2 ] || fail "jalv registered $(cat "$work/jalv-mono.ports") audio ports for $mono_uri, not 2"
grep -q 'mix = 100' "$work/jalv-console.log" || fail "jalv's console did not set mix: $(tail -n 3 "$work/jalv-console.log")"
grep -q 'mix = 50' "$work/jalv-preset.log" || fail "jalv's preset did not set mix 50: $(tail -n 3 "$work/jalv-preset.log")"
# Dry, the clicks come through as they are (their peak, 0.49997); with the
# reverb in they do not, and its tail raises the RMS by half at least; mix
# set to 100 from the console sounds as from the command line (by the RMS:
# a tail's peak depends on where the clicks fall in the measured second).
awk -v d="${dry:-0}" -v w="${wet:-0}" -v c="${console:-0}" -v m="${mono:-0}" \
    -v dr="${dry_rms:-0}" -v wr="${wet_rms:-0}" -v cr="${console_rms:-0}" -v pr="${preset_rms:-0}" '
    function near(a, b, by) { return a - b < by && b - a < by }
    BEGIN { exit !(near(d, 0.49997, 1e-4) && near(m, 0.49997, 1e-4) && ! near(w, d, 0.05) && near(cr, wr, 0.15 * wr) \
                   && wr > 1.5 * dr && cr > 1.5 * dr && pr > 1.5 * dr) }' \
    || fail "jalv's levels do not follow its controls"

# --- the editor in jalv.gtk3 keeps its one size when the user enlarges the window
start_desktop 1920x1080 || fail "no virtual desktop"
jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jack=$!
wait_until 30 "the JACK server" eval 'jack_lsp > /dev/null 2>&1' || fail "no JACK server"
GSETTINGS_BACKEND=memory timeout 120 jalv.gtk3 "$uri" > "$work/jalv-gtk3.log" 2>&1 &
jalv_pid=$!
window=""
find_window() { window=$(window_of "QOR VELL" | cut -d' ' -f1); [ -n "$window" ]; }
wait_until 60 "jalv.gtk3's window" find_window || echo "jalv.gtk3: $(tail -n 3 "$work/jalv-gtk3.log")"
# The editor's area below the host's menu bar, as an image file, once the
# window has stopped changing with the editor drawn in it (its knobs' and
# meters' shades: an empty area has a colour or two).
area_drawn() {
    settled_image "$window" "$work/window.png" && convert "$work/window.png" -crop 760x400+0+60 +repage "$1" \
        && [ "$(convert "$1" -format %k info:)" -gt 1000 ]
}
shot() {
    [ -n "$window" ] || return 0
    wait_until 60 "the editor drawn in jalv.gtk3's window" area_drawn "$1"
}
shot "$work/before.png"
[ -n "$window" ] && xdotool windowsize "$window" 1300 900
size_now() { xwininfo -id "$window" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }'; }
[ -n "$window" ] && wait_until 30 "jalv.gtk3's window to take its new size" eval '[ "$(size_now)" = 1300x900 ]'
shot "$work/after.png"
# Repainting may move antialiased edges by a shade; a stretched layout moves whole knobs.
difference=$(compare -metric RMSE "$work/before.png" "$work/after.png" null: 2>&1 | sed -E 's/.*\((.*)\).*/\1/')
size=$([ -n "$window" ] && size_now)
kill "$jalv_pid" "$jack" 2>/dev/null; wait "$jalv_pid" "$jack" 2>/dev/null
stop_desktop
echo "jalv.gtk3 window enlarged to $size: the editor's area differs by RMSE ${difference:-?} (0 to 1)"
[ -n "$window" ] || fail "jalv.gtk3 showed no QOR VELL window"
awk -v d="${difference:-1}" 'BEGIN { exit !(d < 0.05) }' || fail "the editor's layout changed when jalv's window was enlarged"

if [ "$failures" -eq 0 ]; then
    echo "PASS: both LV2 plug-ins listed with 7 control ports and 5 presets, validated, lv2apply equals vell-render, jalv's controls, console and presets set the sound, editor keeps its size in jalv.gtk3"
    exit 0
fi
exit 1
