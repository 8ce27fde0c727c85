#!/usr/bin/env bash
# Checks the built LV2 bundle with Debian's LV2 tools: lilv lists it with its
# parameters and presets, lv2_validate finds nothing beyond the known findings
# of JUCE's TTL writer, jalv runs it in a private JACK server, and its editor
# in jalv.gtk3 (under Xvfb with openbox) keeps its layout when the window is
# enlarged.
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
bundle="$bundle_dir/QOR VELL.lv2"
# The bundle, and LV2's own bundles of definitions (lilv knows the plug-in
# classes from them).
export LV2_PATH="$bundle_dir:/usr/lib/lv2"
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }

# --- lilv: listed, named, with its presets
lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
info=$(lv2info "$uri" 2>&1)
echo "$info" | grep -q 'Name: *QOR VELL' || fail "lv2info shows no name QOR VELL"
for preset in "Vocal Plate" "Small Room" "Big Hall" "Ambient Wash" "Tight Drums"; do
    echo "$info" | grep -qE "^[[:space:]]*$preset[[:space:]]*\$" || fail "lv2info lists no preset $preset"
done
echo "$info" | grep -q 'Has latency' && echo "note: JUCE declares a latency output port; it reports 0"
echo "$info" | grep -qE '^[[:space:]]*Class: *Reverb Plugin' || fail "lv2info shows no Reverb Plugin class"
echo "$info" | grep -q 'Author Email: *mailto:plugins@qor.audio' || fail "lv2info shows no mailto: address"
minor=$(grep -oE 'lv2:minorVersion [0-9]+' "$bundle/dsp.ttl" | awk '{print $2}')
[ -n "$minor" ] && [ "$minor" -gt 0 ] && [ $((minor % 2)) -eq 0 ] || fail "lv2:minorVersion '$minor' is not even and non-zero (a stable release)"

# --- the seven parameters, in plain ranges
triples=$(sordi "$bundle/dsp.ttl" 2>/dev/null)
param() { echo "$triples" | grep "^<$uri:$1> <http://lv2plug.in/ns/lv2core#$2>" | sed -E 's/.*"([^"]*)".*/\1/'; }
count=$(echo "$triples" | grep -c '<http://www.w3.org/1999/02/22-rdf-syntax-ns#type> <http://lv2plug.in/ns/lv2core#Parameter>')
[ "$count" -eq 7 ] || fail "dsp.ttl declares $count parameters, not 7"
while read -r id min max def; do
    got="$(param "$id" minimum) $(param "$id" maximum) $(param "$id" default)"
    [ "$got" = "$min $max $def" ] || fail "parameter $id: range/default '$got', expected '$min $max $def'"
done <<'RANGES'
size 0 100 55
decay 0.2 10 2.5
damp 0 100 40
predelay 0 150 20
width 0 200 100
mix 0 100 30
bypass 0 1 0
RANGES

# --- lv2_validate: only findings that come from JUCE's own TTL writer
known='doap#maintainer|doap#release|ui#noUserResize|options#interface|lv2core#enumeration|lv2core#toggled|vell:Program'
findings=$(cd "$bundle" && lv2_validate manifest.ttl dsp.ttl ui.ttl qor-vell-class.ttl 2>&1 | grep -A4 '^error' | grep -v '^--$' | paste -sd' ' | sed 's/ error:/\nerror:/g')
unknown=$(echo "$findings" | grep '^error' | grep -Ev "$known")
[ -z "$unknown" ] || fail "lv2_validate: $unknown"
echo "lv2_validate: $(echo "$findings" | grep -c '^error') known findings of JUCE's TTL writer"

# --- jalv in a private JACK server with the dummy driver
export JACK_DEFAULT_SERVER="vell-check-$$"
jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jack=$!
for _ in $(seq 1 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
(sleep 4) | timeout 30 jalv -n vell "$uri" >/tmp/vell-jalv-$$.log 2>&1 &
jalv_pid=$!
sleep 2
ports=$(jack_lsp 2>/dev/null | grep -c '^vell:audio_')
jack_connect system:capture_1 vell:audio_in_1 2>/dev/null
jack_connect vell:audio_out_1 system:playback_1 2>/dev/null
wait "$jalv_pid"; jalv_status=$?
kill "$jack" 2>/dev/null; wait "$jack" 2>/dev/null
[ "$ports" -eq 4 ] || fail "jalv registered $ports audio ports, not 4"
[ "$jalv_status" -eq 0 ] || { fail "jalv exited with $jalv_status"; cat /tmp/vell-jalv-$$.log; }
rm -f /tmp/vell-jalv-$$.log

# --- the editor in jalv.gtk3 keeps its one size when the user enlarges the window
source "$(dirname "$0")/virtual-desktop.sh"
start_desktop 1920x1080
jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jack=$!
for _ in $(seq 1 50); do jack_lsp >/dev/null 2>&1 && break; sleep 0.1; done
GSETTINGS_BACKEND=memory timeout 40 jalv.gtk3 "$uri" >/dev/null 2>&1 &
jalv_pid=$!
window=""
for _ in $(seq 1 50); do
    window=$(window_of "QOR VELL" | cut -d' ' -f1)
    [ -n "$window" ] && break
    sleep 0.2
done
sleep 2
[ -n "$window" ] || { jalv_log=$(timeout 5 jalv.gtk3 "$uri" 2>&1 | tail -n 3); echo "jalv.gtk3: $jalv_log"; }
# The editor's area below the host's menu bar, as an image file.
shot() {
    [ -n "$window" ] || return 0
    import -window "$window" "/tmp/vell-ui-$$.png" 2>/dev/null
    convert "/tmp/vell-ui-$$.png" -crop 760x400+0+60 +repage "$1"
}
shot "/tmp/vell-ui-before-$$.png"
[ -n "$window" ] && xdotool windowsize "$window" 1300 900
sleep 2
shot "/tmp/vell-ui-after-$$.png"
# Repainting may move antialiased edges by a shade; a stretched layout moves whole knobs.
difference=$(compare -metric RMSE "/tmp/vell-ui-before-$$.png" "/tmp/vell-ui-after-$$.png" null: 2>&1 | sed -E 's/.*\((.*)\).*/\1/')
size=$([ -n "$window" ] && xwininfo -id "$window" 2>/dev/null | awk '/Width:/ { w = $2 } /Height:/ { h = $2 } END { print w "x" h }')
kill "$jalv_pid" "$jack" 2>/dev/null; wait "$jalv_pid" "$jack" 2>/dev/null
stop_desktop
rm -f /tmp/vell-ui-*-$$.png "/tmp/vell-ui-$$.png"
echo "jalv.gtk3 window enlarged to $size: the editor's area differs by RMSE ${difference:-?} (0 to 1)"
[ -n "$window" ] || fail "jalv.gtk3 showed no QOR VELL window"
awk -v d="${difference:-1}" 'BEGIN { exit !(d < 0.05) }' || fail "the editor's layout changed when jalv's window was enlarged"

if [ "$failures" -eq 0 ]; then
    echo "PASS: LV2 bundle listed, 7 parameters, 5 presets, validated, ran in jalv for 4 s, editor keeps its size in jalv.gtk3"
    exit 0
fi
exit 1
