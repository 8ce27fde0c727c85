#!/usr/bin/env bash
# The app draws at the desktop's scale, from each setting a Linux desktop
# uses: GDK_SCALE, the XSETTINGS Gdk/WindowScalingFactor (xsettingsd), and
# Xft.dpi (xrdb); none of them gives 1. Under Xvfb at 3840 x 2160 with
# openbox, the window must be its 1x size (762 x 488 with JUCE's banner)
# times the scale. gsettings answers from memory, so the machine's own
# settings are neither read nor changed. SHOTS=DIR keeps a screenshot of each.
set -u
app="$1"
work="$(mktemp -d)"
source "$(dirname "$0")/virtual-desktop.sh"
trap 'stop_desktop; rm -rf "$work"' EXIT
export GSETTINGS_BACKEND=memory
start_desktop 3840x2160

window_size() { window_of "QOR VELL" | awk '{ print $2 "x" $3 }'; }

# name, scale expected, then how it is set: env:VALUE, xsettings:VALUE, xftdpi:VALUE or none
cases=(
    "none 1 none"
    "GDK_SCALE=2 2 env:2"
    "GDK_SCALE=1.5 1.5 env:1.5"
    "XSETTINGS-2 2 xsettings:2"
    "Xft.dpi-192 2 xftdpi:192"
    "Xft.dpi-144 1.5 xftdpi:144"
)
failed=0
for c in "${cases[@]}"; do
    read -r name scale how <<< "$c"
    set_desktop_scale "$how"
    mkdir -p "$work/home-$name"
    env HOME="$work/home-$name" "${scale_env[@]}" "$app" >/dev/null 2>&1 & app_pid=$!
    size=""
    want="$(awk -v s="$scale" 'BEGIN { printf "%dx%d", int(762 * s + 0.5), int(488 * s + 0.5) }')"
    # The size it should take, then no further change (a scale read late
    # would resize it again).
    wait_until 60 "the window at $want" eval '[ "$(window_size)" = "$want" ]'
    [ -n "$(window_of "QOR VELL")" ] && settled_image "$(window_of "QOR VELL" | cut -d' ' -f1)" "$work/settled.png"
    size=$(window_size)
    if [ -n "${SHOTS:-}" ]; then
        mkdir -p "$SHOTS"
        import -window "$(window_of "QOR VELL" | cut -d' ' -f1)" "$SHOTS/app-$name.png" 2>/dev/null || true
    fi
    kill "$app_pid" 2>/dev/null; wait "$app_pid" 2>/dev/null
    echo "$name: window ${size:-none}, expected $want"
    [ "$size" = "$want" ] || failed=1
done
[ "$failed" -eq 0 ] || { echo "FAIL: the app does not draw at the desktop's scale"; exit 1; }
echo "PASS: the app follows GDK_SCALE, XSETTINGS and Xft.dpi, 1 without them"
