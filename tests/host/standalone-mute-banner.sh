#!/usr/bin/env bash
# The app's window follows JUCE's "input muted" banner. Under Xvfb with a
# window manager (openbox), "Mute audio input" is ticked off and on four
# times through the real settings dialog: the window must be the editor's
# height plus the banner's when it shows, the same size every time in the
# same state, and the editor's pixels the same every time (neither
# stretched nor squeezed).
set -u
app="$1"
work="$(mktemp -d)"
source "$(dirname "$0")/virtual-desktop.sh"
trap 'kill "$app_pid" 2>/dev/null; stop_desktop; rm -rf "$work"' EXIT

start_desktop 1600x1000
HOME="$work" "$app" >/dev/null 2>&1 &
app_pid=$!

wait_for() {
    local name="$1"
    wait_until 60 "a window named $name" eval '[ -n "$(window_of "$name")" ]'
}
size_of() { read -r _ w h _ _ <<< "$(window_of "QOR VELL")"; echo "${w}x${h}"; }
# The window's lowest 430 rows, where the editor sits with or without the
# banner, once the window has stopped changing with the editor drawn there
# (its knobs' and meters' shades: a window not yet painted has a colour or
# two, and stays so for a while on a busy machine).
editor_drawn() {
    settled_image "$1" "$work/w.png" && convert "$work/w.png" -gravity South -crop 760x430+0+1 +repage "$work/editor.png" \
        && [ "$(convert "$work/editor.png" -format %k info:)" -gt 1000 ]
}
editor_pixels() {
    local id="$1"
    wait_until 60 "the editor drawn in the window" editor_drawn "$id" > /dev/null || return 1
    convert "$work/editor.png" -depth 8 rgb:- | md5sum | cut -d' ' -f1
}

wait_for "QOR VELL" || { echo "FAIL: no app window"; exit 1; }
# The reference once the window has its size and its paint.
editor_pixels "$(window_of "QOR VELL" | cut -d' ' -f1)" > /dev/null || { echo "FAIL: the editor was never drawn"; exit 1; }
read -r id width height x y <<< "$(window_of "QOR VELL")"
muted_size="${width}x${height}"
reference=$(editor_pixels "$id")
cp "$work/editor.png" "$work/reference.png"
echo "input muted (banner shown): window $muted_size"

# The banner's Settings... button opens the dialog; it is moved clear of the window.
xdotool mousemove $((x + width - 41)) $((y + 41)) click 1
wait_for "Audio/MIDI Settings" || { echo "FAIL: the settings dialog did not open"; exit 1; }
dialog=$(window_of "Audio/MIDI Settings" | cut -d' ' -f1)
xdotool windowmove "$dialog" 0 $((y + height + 20))
below() { read -r _ _ _ dx dy <<< "$(window_of "Audio/MIDI Settings")"; [ "${dy:-0}" -gt $((y + height)) ]; }
wait_until 30 "the settings dialog moved below the window" below || { echo "FAIL: the settings dialog did not move"; exit 1; }
read -r _ _ _ dx dy <<< "$(window_of "Audio/MIDI Settings")"

failed=0
unmuted_size=""
for round in 1 2 3 4; do
    xdotool mousemove $((dx + 187)) $((dy + 24)) click 1 # "Mute audio input"
    # The window takes its new size (the first unmuting sets what that is),
    # then stops changing.
    if [ "$round" -eq 1 ]; then
        wait_until 30 "the window to leave its size with the banner" eval '[ "$(size_of)" != "$muted_size" ]'
    else
        wait_until 30 "the window to change its size" eval '[ "$(size_of)" = "$([ $((round % 2)) -eq 1 ] && echo "$unmuted_size" || echo "$muted_size")" ]'
    fi
    read -r id width height x y <<< "$(window_of "QOR VELL")"
    size="${width}x${height}"
    if [ $((round % 2)) -eq 1 ]; then
        state="unmuted"; [ -z "$unmuted_size" ] && unmuted_size="$size"; expected="$unmuted_size"
    else
        state="muted"; expected="$muted_size"
    fi
    # The same pixels as at first, once the window has been repainted (late
    # on a loaded machine); a stretched or squeezed editor never gets there.
    # A few pixels may differ: under load one pixel of the editor was seen
    # to flicker from picture to picture (at 276,171), while a resize moves
    # thousands.
    as_at_first() {
        editor_pixels "$id" > /dev/null && [ "$(compare -metric AE "$work/reference.png" "$work/editor.png" null: 2>&1)" -le 8 ]
    }
    same=$(wait_until 30 "the editor's pixels to be as at first" as_at_first > /dev/null && echo same || echo DIFFERENT)
    if [ "$same" = DIFFERENT ]; then
        # Where: the count of pixels that differ and the box around them.
        count=$(compare -metric AE "$work/reference.png" "$work/editor.png" null: 2>&1)
        compare -compose src -highlight-color white -lowlight-color black "$work/reference.png" "$work/editor.png" "$work/diff.png" 2> /dev/null
        same="DIFFERENT ($count pixels, within $(convert "$work/diff.png" -trim -format '%wx%h%O' info: 2> /dev/null))"
    fi
    echo "round $round ($state): window $size, editor pixels $same"
    [ "$size" = "$expected" ] && [ "$same" = same ] || failed=1
done

muted_height=${muted_size#*x}; unmuted_height=${unmuted_size#*x}
if [ "$failed" -ne 0 ] || [ $((muted_height - unmuted_height)) -ne 30 ] || [ "${unmuted_size%x*}" != "${muted_size%x*}" ]; then
    echo "FAIL: the window does not follow the banner (muted $muted_size, unmuted $unmuted_size)"
    exit 1
fi
echo "PASS: window $unmuted_size without the banner, $muted_size with it, the editor unchanged, 4 toggles"
