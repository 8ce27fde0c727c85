#!/usr/bin/env bash
# The PipeWire example the package ships, as a user enables it: a private
# PipeWire daemon (dummy driver, a null sink as the default output, the
# example in its pipewire.conf.d), WirePlumber on a private D-Bus linking
# the streams, a file played into the "QOR VELL" sink with pw-cat and the
# output recorded with pw-record: after the graph's latency, the recording
# equals vell-render's render of the file bit for bit. Everything lives in
# a scratch folder and is stopped by PID.
#   pipewire.sh VELL_RENDER LV2_DIR SINK_CONF
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/../common/wait-until.sh"
render=$(realpath "$1")
lv2_dir=$(realpath "$2")
example=$(realpath "$3")
for tool in pipewire wireplumber pw-cat pw-record dbus-daemon; do
    command -v "$tool" > /dev/null || { echo "FAIL: $tool is missing (scripts/install-deps.sh installs it)"; exit 1; }
done
work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    [ -f "$work/dbus.pid" ] && kill "$(cat "$work/dbus.pid")" 2> /dev/null || true
    sleep 0.2
    rm -rf "$work"
}
trap cleanup EXIT
cd "$work"
mkdir -p run config/pipewire.conf.d
export XDG_RUNTIME_DIR="$work/run" PIPEWIRE_RUNTIME_DIR="$work/run" PIPEWIRE_CONFIG_DIR="$work/config" LV2_PATH="$lv2_dir"
export XDG_CONFIG_HOME="$work/config-home" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"

cat > config/pipewire.conf << 'CONF'
context.properties = { core.daemon = true core.name = pipewire-0 default.clock.rate = 48000 default.clock.quantum = 256 support.dbus = false mem.allow-mlock = false }
context.spa-libs = { audio.convert.* = audioconvert/libspa-audioconvert support.* = support/libspa-support }
context.modules = [
    { name = libpipewire-module-protocol-native }
    { name = libpipewire-module-access args = { access.legacy = true } }
    { name = libpipewire-module-metadata }
    { name = libpipewire-module-spa-node-factory }
    { name = libpipewire-module-client-node }
    { name = libpipewire-module-adapter }
    { name = libpipewire-module-link-factory }
]
context.objects = [
    { factory = spa-node-factory args = { factory.name = support.node.driver node.name = Dummy-Driver priority.driver = 20000 } }
    { factory = adapter args = { factory.name = support.null-audio-sink node.name = test-output media.class = Audio/Sink audio.position = [ FL FR ] } }
]
CONF
cp "$example" config/pipewire.conf.d/
# PIPEWIRE_CONFIG_DIR is where the clients (pw-cat, pw-record, pw-dump) look too.
cp /usr/share/pipewire/client.conf /usr/share/pipewire/client-rt.conf config/

dbus=$(dbus-daemon --session --fork --print-address=1 --print-pid=1)
export DBUS_SESSION_BUS_ADDRESS=$(echo "$dbus" | head -n 1)
echo "$dbus" | tail -n 1 > dbus.pid
pipewire > pipewire.log 2>&1 &
pids+=($!)
wait_until 30 "PipeWire's socket" test -S run/pipewire-0 || { tail -n 5 pipewire.log; echo "FAIL: PipeWire did not start"; exit 1; }
wireplumber > wireplumber.log 2>&1 &
pids+=($!)
sink_appeared() { timeout 5 pw-dump > nodes.json 2> /dev/null; grep -q '"effect_input.vell"' nodes.json; }
wait_until 60 "the example's QOR VELL sink" sink_appeared || { tail -n 5 pipewire.log; echo "FAIL: the example's QOR VELL sink did not appear"; exit 1; }

sox -V1 -n -r 48000 -c 2 -e floating-point -b 32 dry.wav synth 1 pluck 220 pluck 330 fade 0 1 0.3 pad 0.1 1
timeout 30 pw-record --target test-output -P stream.capture.sink=true --format f32 --rate 48000 --channels 2 recorded.wav &
recorder=$!
# The recorder listens once WirePlumber has linked it to the output.
recording() { pw-link -l 2> /dev/null | grep -q 'pw-record'; }
wait_until 60 "the recorder linked to the output" recording || { pw-link -l; echo "FAIL: the recorder was not linked"; exit 1; }
timeout 30 pw-cat --playback --target effect_input.vell dry.wav
# Stopped once the recording holds the whole file and a second more (the
# graph's latency is a few quanta): 8 bytes a frame after the header.
frames=$(soxi -s dry.wav)
complete() { [ "$(stat -c %s recorded.wav 2> /dev/null || echo 0)" -gt $(((frames + 48000) * 8 + 4096)) ]; }
wait_until 60 "the recording to hold the played file" complete || { echo "FAIL: the recording stopped growing"; exit 1; }
kill -INT "$recorder"
wait "$recorder" || true

mix=$(sed -n 's/.*control = { mix = \([0-9.]*\) }.*/\1/p' "$example")
"$render" -q dry.wav -o direct.wav --tail 0 --set "mix=$mix"
python3 - << 'PY'
import array, subprocess, sys
def frames(path):
    return array.array("f", subprocess.run(["sox", path, "-t", "f32", "-"], capture_output=True, check=True).stdout)
recorded, direct = frames("recorded.wav"), frames("direct.wav")
start = lambda audio: next((i for i, x in enumerate(audio) if abs(x) > 1e-7), None)
if start(recorded) is None:
    sys.exit("FAIL: nothing came out of the QOR VELL sink")
lag = (start(recorded) - start(direct)) // 2 * 2
n = min(len(direct), len(recorded) - lag)
differ = sum(1 for i in range(n) if recorded[lag + i] != direct[i])
if n < len(direct) or differ:
    sys.exit(f"FAIL: {differ} of {n} samples differ from vell-render's (of {len(direct)}), aligned at frame {lag // 2} of the recording")
print(f"PASS: a file played into PipeWire's QOR VELL sink comes out as vell-render renders it: {n // 2} frames, bit for bit, {lag // 2} frames into the recording (which starts first)")
PY
