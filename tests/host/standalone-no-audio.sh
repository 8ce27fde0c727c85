#!/usr/bin/env bash
# With no audio device to open (ALSA given an empty configuration, no JACK
# server), the app's window says so in its title, and where to choose one.
# SHOTS=DIR keeps a screenshot.
set -u
app="$1"
work="$(mktemp -d)"
source "$(dirname "$0")/virtual-desktop.sh"
trap 'kill "$app_pid" 2>/dev/null; stop_desktop; rm -rf "$work"' EXIT

start_desktop 1280x800
echo > "$work/asound.conf"
HOME="$work" ALSA_CONFIG_PATH="$work/asound.conf" JACK_NO_START_SERVER=1 JACK_DEFAULT_SERVER="vell-none-$$" \
    "$app" >/dev/null 2>&1 &
app_pid=$!

line=""
for _ in $(seq 1 50); do
    line=$(xwininfo -root -tree 2>/dev/null | grep -E '"QOR VELL[^"]*": \(' | head -n 1)
    echo "$line" | grep -q "no audio device" && break
    sleep 0.2
done
echo "window: $line"
if [ -n "${SHOTS:-}" ]; then
    mkdir -p "$SHOTS"
    import -window "$(window_of "QOR VELL" | cut -d' ' -f1)" "$SHOTS/app-no-audio.png" 2>/dev/null || true
fi
echo "$line" | grep -q "no audio device: choose one in Options" \
    || { echo "FAIL: the window does not say that there is no audio device"; exit 1; }
echo "PASS: with no audio device the window says so"
