#!/usr/bin/env bash
# Starts the standalone app on a virtual X display with no audio hardware,
# checks that it shows its window with the editor inside, and that it quits
# cleanly when asked (SIGINT, as a desktop session's quit does for JUCE apps).
set -u
app="$1"

if [ -z "${DISPLAY:-}" ] || [ "${VELL_IN_XVFB:-}" != 1 ]; then
    VELL_IN_XVFB=1 exec "$(dirname "$0")/with-display.sh" -s 1024x640 "$0" "$@"
fi

"$app" >/dev/null 2>&1 &
pid=$!
# The window may first appear at a default size and take the editor's
# size a moment later: wait for both.
window=""
size_of() { echo "$1" | grep -oE ' [0-9]+x[0-9]+\+' | head -n 1 | tr -d ' +'; }
for _ in $(seq 1 100); do
    window=$(xwininfo -root -tree 2>/dev/null | grep '"QOR VELL"' | sort -t x -k1 | tail -n 1)
    if [ -n "$window" ]; then
        size=$(size_of "$window")
        [ "${size%x*}" -ge 760 ] && [ "${size#*x}" -ge 430 ] && break
    fi
    sleep 0.1
done
kill -0 "$pid" 2>/dev/null; alive=$?
kill -INT "$pid" 2>/dev/null
for _ in $(seq 1 100); do kill -0 "$pid" 2>/dev/null || break; sleep 0.1; done
if kill -0 "$pid" 2>/dev/null; then
    kill -KILL "$pid"
    echo "FAIL: the app did not quit within 10 s of SIGINT"
    exit 1
fi
wait "$pid"; status=$?

if [ -z "$window" ] || [ "$alive" -ne 0 ]; then
    echo "FAIL: no QOR VELL window appeared"
    exit 1
fi
size=$(size_of "$window")
width=${size%x*}; height=${size#*x}
echo "window: $window"
if [ "$width" -lt 760 ] || [ "$height" -lt 430 ]; then
    echo "FAIL: window ${size} is smaller than the 760x430 editor"
    exit 1
fi
if [ "$status" -ne 0 ]; then
    echo "FAIL: the app exited with status $status"
    exit 1
fi
echo "PASS: standalone window ${size}, quit cleanly"
