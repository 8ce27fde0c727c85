#!/usr/bin/env bash
# Runs a command on a virtual X display of its own, up before the command
# starts and kept as it is between the command's clients (see
# start_display), and ends the display after it.
#   with-display.sh [-s WIDTHxHEIGHT] COMMAND [ARGS...]
set -u
source "$(dirname "${BASH_SOURCE[0]}")/virtual-desktop.sh"
size=1280x800
if [ "${1:-}" = -s ]; then
    size="$2"
    shift 2
fi
trap stop_desktop EXIT
start_display "$size" || exit 1
"$@"
