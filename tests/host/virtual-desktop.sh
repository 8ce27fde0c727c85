# Sourced by the host tests that need a desktop: a virtual X display with a
# window manager (openbox), both ended by stop_desktop.

desktop_pids=()

source "$(dirname "${BASH_SOURCE[0]}")/../common/wait-until.sh"

# start_display WIDTHxHEIGHT: a virtual X display of its own in DISPLAY.
# Xvfb says when it takes clients (-displayfd); -noreset keeps it up as it
# is when its last client leaves (a server resetting then refuses the next
# connection for a moment). Its number is drawn from 100 up, and another
# drawn if that one is taken: JUCE opens :0 when DISPLAY is unset, so a
# test's display there would be found by programs that have none.
start_display() {
    local named attempt
    named="$(mktemp)"
    for attempt in $(seq 20); do
        Xvfb ":$((100 + RANDOM % 800))" -displayfd 3 -noreset -nolisten tcp -screen 0 "${1}x24" 3> "$named" > /dev/null 2>&1 &
        local pid=$!
        wait_until 30 "Xvfb to take clients" eval '[ -s "$named" ] || ! kill -0 '"$pid"' 2> /dev/null' || break
        if [ -s "$named" ]; then
            desktop_pids+=($pid)
            export DISPLAY=":$(cat "$named")"
            rm -f "$named"
            return 0
        fi
    done
    rm -f "$named"
    echo "no virtual display could be started" >&2
    return 1
}

# start_desktop WIDTHxHEIGHT: a display as above with a window manager
# (openbox), once the manager has taken the screen.
start_desktop() {
    start_display "$1" || return 1
    openbox > /dev/null 2>&1 &
    desktop_pids+=($!)
    wait_until 30 "openbox to manage the screen" eval 'xprop -root _NET_SUPPORTING_WM_CHECK 2> /dev/null | grep -q "window id"'
}

stop_desktop() {
    [ -n "${settings_pid:-}" ] && kill "$settings_pid" 2> /dev/null
    [ ${#desktop_pids[@]} -gt 0 ] && kill "${desktop_pids[@]}" 2> /dev/null
    desktop_pids=()
}

# settled_image WINDOW FILE: a picture of the window once it has stopped
# changing (two pictures a tenth of a second apart agree), 20 s at most.
settled_image() {
    local window="$1" file="$2" previous="$2.previous.png"
    rm -f "$previous"
    import -window "$window" "$previous" 2> /dev/null
    wait_until 20 "window $window to stop changing" eval \
        'import -window "$window" "$file" 2> /dev/null && [ "$(compare -metric AE "$file" "$previous" null: 2>&1)" = 0 ] || { cp "$file" "$previous" 2> /dev/null; false; }'
    local settled=$?
    rm -f "$previous"
    return $settled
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
            local conf log
            conf="$(mktemp)"
            log="$(mktemp)"
            printf 'Gdk/WindowScalingFactor %s\n' "${1#xsettings:}" > "$conf"
            xsettingsd -c "$conf" > "$log" 2>&1 & settings_pid=$!
            wait_until 20 "xsettingsd to own the settings" grep -q "Took ownership of selection" "$log"
            rm -f "$conf" "$log" ;;
    esac
}

