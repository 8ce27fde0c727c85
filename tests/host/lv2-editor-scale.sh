#!/usr/bin/env bash
# The LV2 editor draws at the desktop's scale in a host that sends none
# (jalv.gtk3 sends no ui:scaleFactor), from each setting a Linux desktop
# uses: Xft.dpi (xrdb), GDK_SCALE, the XSETTINGS Gdk/WindowScalingFactor
# (xsettingsd); none of them gives 1. Under Xvfb at 3840 x 2160 with
# openbox, the editor's window must be 760 x 430 times the scale. Where the
# host does not scale its own windows (Xft.dpi), the area it gives is the
# editor's, exactly. GTK 3 scales jalv's windows by GDK_SCALE and XSETTINGS,
# and its plug-in socket (suil) counts the editor's pixels as its own units:
# the area is then twice the editor's size each way, whatever the plug-in
# does; those cases check the editor alone. SHOTS=DIR keeps a screenshot of each.
#   lv2-editor-scale.sh LV2_DIR URI
set -u
# JACK keeps its registry of servers in /dev/shm; as root the check gets one of its own.
if [ "$(id -u)" -eq 0 ] && [ "${VELL_OWN_SHM:-}" != 1 ] && command -v unshare > /dev/null; then
    VELL_OWN_SHM=1 exec unshare --mount --propagation private \
        bash -c 'mount -t tmpfs -o mode=1777 tmpfs /dev/shm && exec "$0" "$@"' "$0" "$@"
fi
export LV2_PATH="$(cd "$1" && pwd):/usr/lib/lv2"
uri="$2"
source "$(dirname "$0")/virtual-desktop.sh"
export GSETTINGS_BACKEND=memory
work="$(mktemp -d)"
start_desktop 3840x2160 || exit 1
export JACK_DEFAULT_SERVER="vell-scale-$$"
jackd --no-realtime -d dummy -r 48000 -p 256 >/dev/null 2>&1 &
jack=$!
trap 'kill "$jack" 2>/dev/null; stop_desktop; rm -rf "$work"' EXIT
wait_until 30 "the JACK server" eval 'jack_lsp > /dev/null 2>&1' || exit 1

# name, scale, how it is set (env:VALUE, xsettings:VALUE, xftdpi:VALUE or none), whether the area must fit
cases=(
    "none 1 none fits"
    "Xft.dpi-144 1.5 xftdpi:144 fits"
    "Xft.dpi-192 2 xftdpi:192 fits"
    "GDK_SCALE=2 2 env:2 gtk-scales"
    "XSETTINGS-2 2 xsettings:2 gtk-scales"
)
failed=0
for c in "${cases[@]}"; do
    read -r name scale how area <<< "$c"
    set_desktop_scale "$how"
    env "${scale_env[@]}" timeout 40 jalv.gtk3 "$uri" >/dev/null 2>&1 & host=$!
    window=""
    find_window() { window=$(window_of "QOR VELL" | cut -d' ' -f1); [ -n "$window" ]; }
    # jalv's socket, and the editor's window inside it: "WxH" each.
    sizes_now() { xwininfo -tree -id "$window" 2> /dev/null | grep -A2 '"jalv.gtk3": (' | sed -nE 's/.*\) +([0-9]+x[0-9]+)\+.*/\1/p' | paste -sd' '; }
    # The window, the editor inside it, and no change after that.
    wait_until 60 "jalv.gtk3's window" find_window \
        && wait_until 60 "the editor inside jalv.gtk3's window" eval '[ "$(sizes_now | wc -w)" -eq 2 ]' \
        && settled_image "$window" "$work/settled.png"
    sizes=$([ -n "$window" ] && sizes_now)
    read -r socket editor <<< "$sizes"
    if [ -n "${SHOTS:-}" ] && [ -n "$window" ]; then
        mkdir -p "$SHOTS"
        import -window "$window" "$SHOTS/lv2-$name.png" 2>/dev/null || true
    fi
    kill "$host" 2>/dev/null; wait "$host" 2>/dev/null
    want="$(awk -v s="$scale" 'BEGIN { printf "%dx%d", int(760 * s + 0.5), int(430 * s + 0.5) }')"
    echo "$name: editor ${editor:-none} in an area of ${socket:-none}; expected editor $want"
    [ "${editor:-}" = "$want" ] || failed=1
    [ "$area" != fits ] || [ "${socket:-}" = "$want" ] || failed=1
done
[ "$failed" -eq 0 ] || { echo "FAIL: the LV2 editor does not draw at the desktop's scale"; exit 1; }
echo "PASS: the LV2 editor follows Xft.dpi, GDK_SCALE and XSETTINGS in jalv.gtk3, 1 without them"
