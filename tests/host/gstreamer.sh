#!/usr/bin/env bash
# The README's GStreamer line, taken from the README and run as it stands
# on a file of ours: GStreamer's lv2 element, with the plug-in's defaults
# but the one property the line sets, renders what vell-render renders
# without a tail, bit for bit. Its plug-in registry is a scratch file.
#   gstreamer.sh VELL_RENDER LV2_DIR README
set -euo pipefail
render=$(realpath "$1")
lv2_dir=$(realpath "$2")
readme=$(realpath "$3")
command -v gst-launch-1.0 > /dev/null || { echo "FAIL: gst-launch-1.0 is missing (scripts/install-deps.sh installs it)"; exit 1; }
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cd "$work"

line=$(awk '$0 == "<!-- recipe: gstreamer -->" { found = 1; next } found && /^```/ { if (inside) exit; inside = 1; next }
            found && inside { print }' "$readme")
[ -n "$line" ] || { echo "FAIL: the README has no gstreamer recipe"; exit 1; }
mix=$(echo "$line" | sed -n 's/.*qor-audio-plugins-vell mix=\([0-9.]*\).*/\1/p')

sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 dry.wav synth 1 pluck 220 pluck 330 fade 0 1 0.3
export LV2_PATH="$lv2_dir" GST_REGISTRY="$work/registry.bin"
echo "$line" | bash > gst.log 2>&1 || { cat gst.log; echo "FAIL: the README's gst-launch line failed"; exit 1; }
"$render" -q dry.wav -o direct.wav --tail 0 ${mix:+--set "mix=$mix"}

# Samples as raw floats: the two files' headers differ (wavenc writes its own).
sox wet.wav -t f32 wet.f32
sox direct.wav -t f32 direct.f32
sox dry.wav -t f32 dry.f32
cmp -s wet.f32 dry.f32 && { echo "FAIL: GStreamer passed the input through (the plug-in bypassed)"; exit 1; }
cmp wet.f32 direct.f32 || { echo "FAIL: GStreamer's render differs from vell-render's"; exit 1; }
echo "PASS: the README's gst-launch line renders $(( $(stat -c %s wet.f32) / 8 )) frames, bit for bit as vell-render --tail 0${mix:+ --set mix=$mix}"
