#!/usr/bin/env bash
# With no audio device to open (ALSA given an empty configuration, no JACK
# server), the app's window says so in its title, and where to choose one.
# SHOTS=DIR keeps a screenshot.
set -u
app="$1"
work="$(mktemp -d)"
pids=()
trap 'kill "${pids[@]}" 2>/dev/null; rm -rf "$work"' EXIT

export DISPLAY=":$((100 + RANDOM % 800))"
Xvfb "$DISPLAY" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 & pids+=($!)
for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
openbox >/dev/null 2>&1 & pids+=($!)
sleep 1
echo > "$work/asound.conf"
HOME="$work" ALSA_CONFIG_PATH="$work/asound.conf" JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="vell-none-$$" \
    "$app" >/dev/null 2>&1 & pids+=($!)

line=""
for _ in $(seq 1 50); do
    line=$(xwininfo -root -tree 2>/dev/null | grep -E '"QOR VELL[^"]*": \(' | head -n 1)
    [ -n "$line" ] && echo "$line" | grep -q "no audio device" && break
    sleep 0.2
done
echo "window: $line"
if [ -n "${SHOTS:-}" ]; then
    mkdir -p "$SHOTS"
    import -window "$(echo "$line" | awk '{ print $1 }')" "$SHOTS/app-no-audio.png" 2>/dev/null || true
fi
echo "$line" | grep -q "no audio device: choose one in Options" \
    || { echo "FAIL: the window does not say that there is no audio device"; exit 1; }
echo "PASS: with no audio device the window says so"
