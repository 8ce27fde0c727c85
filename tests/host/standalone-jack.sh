#!/usr/bin/env bash
# The standalone app in a private JACK server (dummy driver) on a virtual X
# display: it joins JACK on its own, lists its ports, turns a click track
# sent into its inputs into sound at its outputs, and its window's size
# hints hold one size (min = max = the window).
set -u
app="$1"
work="$(mktemp -d)"
cleanup() {
    for pid in ${metro:-} ${appPid:-} ${jack:-}; do kill "$pid" 2>/dev/null; done
    wait 2>/dev/null
    rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

# JACK keeps its registry of servers in /dev/shm; a server that was killed
# leaves its entry there, and a full registry refuses new servers. As root
# the check gets a /dev/shm of its own.
if [ "$(id -u)" -eq 0 ] && [ "${VELL_OWN_SHM:-}" != 1 ] && command -v unshare > /dev/null; then
    VELL_OWN_SHM=1 exec unshare --mount --propagation private \
        bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
fi

if [ -z "${DISPLAY:-}" ] || [ "${VELL_IN_XVFB:-}" != 1 ]; then
    VELL_IN_XVFB=1 exec "$(dirname "$0")/with-display.sh" -s 1024x640 "$0" "$@"
fi

# A fresh home: no saved device choice, and the input not muted (JUCE's
# standalone mutes it by default against feedback through a microphone).
export HOME="$work"
mkdir -p "$HOME/.config"
cat > "$HOME/.config/QOR VELL.settings" <<'XML'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="shouldMuteInput" val="0"/>
</PROPERTIES>
XML

export JACK_DEFAULT_SERVER="vell-app-$$"
jackd --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
jack=$!
for _ in $(seq 1 50); do jack_lsp > /dev/null 2>&1 && break; sleep 0.1; done
jack_lsp > /dev/null 2>&1 || fail "the private JACK server did not start"

"$app" > "$work/app.log" 2>&1 &
appPid=$!
for _ in $(seq 1 100); do
    [ "$(jack_lsp 2>/dev/null | grep -c '^QOR VELL:')" -ge 4 ] && break
    sleep 0.1
done
ports=$(jack_lsp 2>/dev/null | grep '^QOR VELL:')
echo "ports:"; echo "$ports"
inputs=$(echo "$ports" | grep -c ':in')
outputs=$(echo "$ports" | grep -c ':out')
[ "$inputs" -eq 2 ] && [ "$outputs" -eq 2 ] || fail "expected 2 input and 2 output ports in JACK, got $inputs and $outputs"

# A click track into both inputs; the outputs recorded.
jack_metro -n metro -b 240 -f 880 -D 50 > /dev/null 2>&1 &
metro=$!
for _ in $(seq 1 50); do jack_lsp 2>/dev/null | grep -q '^metro:' && break; sleep 0.1; done
click=$(jack_lsp | grep '^metro:' | head -n 1)
in1=$(echo "$ports" | grep ':in' | sed -n 1p); in2=$(echo "$ports" | grep ':in' | sed -n 2p)
out1=$(echo "$ports" | grep ':out' | sed -n 1p); out2=$(echo "$ports" | grep ':out' | sed -n 2p)
jack_connect "$click" "$in1" && jack_connect "$click" "$in2" || fail "cannot connect the click to the app's inputs"
timeout 20 jack_rec -f "$work/out.wav" -d 2 -b 16 "$out1" "$out2" > /dev/null 2>&1 || fail "jack_rec did not record"

peak=$(python3 - "$work/out.wav" <<'PY'
import sys, wave, array
w = wave.open(sys.argv[1])
samples = array.array('h', w.readframes(w.getnframes()))
print(max((abs(s) for s in samples), default=0))
PY
)
echo "peak of the app's JACK output: $peak / 32767"
[ "${peak:-0}" -gt 100 ] || fail "the app's output stayed silent"

# One size for the window manager: min = max = the window's size.
window=$(xwininfo -root -tree | grep '"QOR VELL"' | head -n 1 | awk '{print $1}')
[ -n "$window" ] || fail "no QOR VELL window"
hints=$(xprop -id "$window" WM_NORMAL_HINTS)
geometry=$(xwininfo -id "$window" | awk '/Width:/ {w=$2} /Height:/ {h=$2} END {print w " by " h}')
echo "$hints" | sed 's/^/    /'
echo "$hints" | grep -q "program specified minimum size: $geometry" || fail "minimum size hint is not the window's $geometry"
echo "$hints" | grep -q "program specified maximum size: $geometry" || fail "maximum size hint is not the window's $geometry"

echo "PASS: JACK ports listed, audio through (peak $peak), window held at $geometry"
