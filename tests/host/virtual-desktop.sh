# Sourced by the host tests that need a desktop: a virtual X display with a
# window manager (openbox), both ended by stop_desktop.

desktop_pids=()

# start_desktop WIDTHxHEIGHT: sets DISPLAY to a display of its own.
start_desktop() {
    export DISPLAY=":$((100 + RANDOM % 800))"
    Xvfb "$DISPLAY" -screen 0 "${1}x24" -nolisten tcp >/dev/null 2>&1 &
    desktop_pids+=($!)
    for _ in $(seq 1 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
    openbox >/dev/null 2>&1 &
    desktop_pids+=($!)
    sleep 1
}

stop_desktop() {
    [ -n "${settings_pid:-}" ] && kill "$settings_pid" 2>/dev/null
    kill "${desktop_pids[@]}" 2>/dev/null
}

# window_of NAME: the first top-level window whose name starts with NAME, as
# "id width height x y" (absolute position), or nothing.
window_of() {
    xwininfo -root -tree 2>/dev/null | grep -E "\"$1[^\"]*\": \(" | head -n 1 \
        | sed -E 's/^ *(0x[0-9a-f]+) .* ([0-9]+)x([0-9]+)\+-?[0-9]+\+-?[0-9]+ +\+(-?[0-9]+)\+(-?[0-9]+).*/\1 \2 \3 \4 \5/'
}

# set_desktop_scale HOW: declares the desktop's scale as Linux desktops do:
# env:VALUE (GDK_SCALE, left in the array scale_env for the program's
# environment), xsettings:VALUE (Gdk/WindowScalingFactor from an xsettingsd
# of its own), xftdpi:VALUE (Xft.dpi through xrdb), or none. Each call
# undoes the one before.
scale_env=()
settings_pid=""
set_desktop_scale() {
    xrdb -load /dev/null
    [ -n "$settings_pid" ] && kill "$settings_pid" 2>/dev/null
    settings_pid=""
    scale_env=()
    case "$1" in
        env:*) scale_env=(GDK_SCALE="${1#env:}") ;;
        xftdpi:*) echo "Xft.dpi: ${1#xftdpi:}" | xrdb -load - ;;
        xsettings:*)
            local conf
            conf="$(mktemp)"
            printf 'Gdk/WindowScalingFactor %s\n' "${1#xsettings:}" > "$conf"
            xsettingsd -c "$conf" >/dev/null 2>&1 & settings_pid=$!
            sleep 0.5
            rm -f "$conf" ;;
    esac
}

