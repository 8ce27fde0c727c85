#!/usr/bin/env bash
# QOR VELL for arm64 Linux, cross-built from this tree with Debian's cross
# compiler and arm64 libraries (multiarch packages), and checked under
# qemu-user against the amd64 build: the unit tests that need no display,
# the LV2 hosted through lilv, vell-render over a table of cases (each
# output compared byte for byte with amd64's) and the editor's picture;
# then the arm64 Debian package, checked by lintian.
#   scripts/arm64-check.sh        (after the amd64 build in build/)
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
started=$SECONDS

# The arm64 libraries come from Debian's archive as multiarch packages.
if ! dpkg --print-foreign-architectures | grep -qx arm64; then
    sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    "${sudo[@]}" dpkg --add-architecture arm64
    "${sudo[@]}" apt-get update -qq
fi
arm64_libraries=(libc6-dev libstdc++-12-dev libx11-dev libxext-dev libxinerama-dev libxrandr-dev libxcursor-dev
    libfreetype-dev libasound2-dev libsndfile1-dev libjpeg-dev libpng-dev zlib1g-dev
    libgtest-dev libgmock-dev liblilv-dev libavformat-dev libavcodec-dev libavutil-dev
    libpython3.11-dev libblas3 liblapack3)
"$root/scripts/install-deps.sh" g++-aarch64-linux-gnu binutils-aarch64-linux-gnu qemu-user xvfb imagemagick \
    "${arm64_libraries[@]/%/:arm64}"

amd64="$build_dir"
arm64="${VELL_ARM64_BUILD_DIR:-$root/build-arm64}"
[ -x "$amd64/tools/vell-render" ] || { echo "arm64-check.sh: build the amd64 tree first ($amd64)" >&2; exit 1; }

echo "=== arm64 cross build"
# The package takes only what is built here: without the skip, cpack would
# first build every other target (the amd64-only host tests' second JUCE,
# the benches) one job at a time, over five minutes of a cold run.
cmake -S "$root" -B "$arm64" -DCMAKE_BUILD_TYPE=Release -DCMAKE_TOOLCHAIN_FILE="$root/cmake/aarch64-linux-gnu.cmake" \
    -DVELL_BUILD_TESTS=ON -DCMAKE_SKIP_INSTALL_ALL_DEPENDENCY=ON > "$arm64.log" 2>&1 || { tail -n 30 "$arm64.log"; exit 1; }
targets=(QorVell_VST3 QorVell_LV2 QorVell_Standalone vell-render vell_man_pages vell_package_docs dsp_tests plugin_tests tool_tests
         lv2_ports_tests _qorvell)
cmake --build "$arm64" --parallel "$jobs" --target "${targets[@]}" >> "$arm64.log" 2>&1 || { grep -B2 -A8 'error' "$arm64.log" | head -n 40; exit 1; }
built=$SECONDS
artefacts="$arm64/QorVell_artefacts/Release"
for binary in "$artefacts/VST3/QOR VELL.vst3/Contents/aarch64-linux/QOR VELL.so" "$artefacts/LV2/QOR VELL.lv2/qor-vell.so" \
              "$artefacts/Standalone/QOR VELL" "$arm64/tools/vell-render"; do
    file -b "$binary" | cut -d, -f1-2 | sed "s|^|$(basename "$binary"): |"
done
failed=0
fail() { echo "FAIL: $*"; failed=1; }
# The LV2's DSP binary needs the C and C++ runtimes only, as on amd64.
needed=$(readelf -d "$artefacts/LV2/QOR VELL.lv2/qor-vell.so" | sed -n 's/.*Shared library: \[\(.*\)\]/\1/p' | sort | paste -sd' ')
[ "$needed" = "libc.so.6 libgcc_s.so.1 libm.so.6 libstdc++.so.6" ] || fail "the arm64 LV2 DSP binary needs $needed"
echo "qor-vell.so needs: $needed"
# The bundle's Turtle files are the same as amd64's.
diff -r -x '*.so' "$amd64/QorVell_artefacts/Release/LV2/QOR VELL.lv2" "$artefacts/LV2/QOR VELL.lv2" > /dev/null \
    || fail "the arm64 LV2 bundle's Turtle files differ from amd64's"

echo "=== arm64 unit tests under qemu-aarch64"
# All but those that need a display, x86's instruction-set variants, the
# plug-ins hosted by JUCE and the allocation counter (amd64 only), and the
# programs not built here.
(cd "$arm64" && ctest --parallel "$jobs" \
    -E '^(Avx2|Baseline|Editor|EditorPaint|Meter|Knob|Theme|LookAndFeel|Standalone|LV2Bundle|RealtimeSafety|StateFuzz|AudioInputFuzz)\.|^(HostTests|ThreadStress|RenderTool\.ClusterRecipesAsTheReadmeWritesThem)$|_NOT_BUILT$' \
    > "$arm64-ctest.log" 2>&1) || true
grep -E 'tests passed|tests failed out of' "$arm64-ctest.log" || true
grep -E '\((Skipped|Disabled)\)' "$arm64-ctest.log" || true
grep -E '\((Failed|SEGFAULT|Timeout|Not Run|Subprocess aborted|Exception)\)' "$arm64-ctest.log" && fail "arm64 unit tests failed (see $arm64-ctest.log)"
grep -qE 'tests passed' "$arm64-ctest.log" || fail "the arm64 unit tests did not run (see $arm64-ctest.log)"
tested=$SECONDS

echo "=== vell-render, amd64 against arm64"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
sox -V1 -n -r 44100 -c 1 -b 24 "$work/mono-44k.wav" synth 0.5 pluck 196 fade 0 0.5 0.2
sox -V1 -n -r 48000 -c 2 -b 16 "$work/stereo-48k.wav" synth 0.5 pluck 220 pluck 331 fade 0 0.5 0.2
sox -V1 -n -r 96000 -c 2 -e floating-point -b 32 "$work/stereo-96k.wav" synth 0.4 whitenoise vol 0.3 fade 0 0.4 0.1
sox -V1 -n -r 48000 -c 2 -b 24 "$work/silence.wav" trim 0 0.5
sox -V1 "$work/stereo-48k.wav" -b 24 "$work/stereo-48k.flac"
# Streamed by ffmpeg (no total in STREAMINFO): read to its end through FFmpeg's module.
ffmpeg -v error -nostdin -i "$work/stereo-48k.wav" -f flac - > "$work/streamed.flac"
# Emulation is slow: fixed short tails, but for silence (whose automatic
# tail ends at once) and one preset's automatic tail.
cases=(
    "demo|--tail 0.5"
    "mono-44k|mono-44k.wav --tail 1"
    "stereo-48k|stereo-48k.wav --tail 1"
    "stereo-96k|stereo-96k.wav --tail 1"
    "silence|silence.wav"
    "vocal-plate|stereo-48k.wav --preset 0 --tail 1"
    "small-room|mono-44k.wav --preset 1"
    "big-hall|stereo-96k.wav --preset 2 --tail 1"
    "ambient-wash|stereo-48k.wav --preset 3 --tail 1"
    "tight-drums|mono-44k.wav --preset 4 --tail 1"
    "block-1|stereo-48k.wav --block 1 --tail 0.5"
    "block-33|stereo-96k.wav --block 33 --tail 0.5"
    "block-4096|mono-44k.wav --block 4096 --tail 0.5"
    "set-values|stereo-48k.wav --set size=80 --set decay=7.77 --set damp=12.3 --set predelay=133 --set width=170 --set mix=61.5 --tail 1"
    "pcm-16-dither|stereo-48k.wav --bits 16 --tail 1"
    "flac-in|stereo-48k.flac --tail 1"
    "flac-streamed|streamed.flac --tail 1"
)
printf '%-14s %-52s %s\n' "case" "arguments" "samples differing"
for c in "${cases[@]}"; do
    name="${c%%|*}" args="${c#*|}"
    read -r -a words <<< "$args"
    # A first word that is no option names an input file of the work folder.
    [ "${words[0]#--}" = "${words[0]}" ] && words[0]="$work/${words[0]}"
    "$amd64/tools/vell-render" -q "${words[@]}" -o "$work/$name-amd64.wav" 2>> "$work/warnings"
    qemu-aarch64 "$arm64/tools/vell-render" -q "${words[@]}" -o "$work/$name-arm64.wav" 2>> "$work/warnings"
    differing=$(python3 - "$work/$name-amd64.wav" "$work/$name-arm64.wav" <<'PY'
import subprocess, sys, array
def samples(path):
    raw = subprocess.run(["sox", "-V1", path, "-t", "f32", "-"], capture_output=True, check=True).stdout
    a = array.array("f"); a.frombytes(raw); return a
a, b = samples(sys.argv[1]), samples(sys.argv[2])
print(sum(x != y for x, y in zip(a, b)) + abs(len(a) - len(b)), "of", len(a))
PY
)
    cmp -s "$work/$name-amd64.wav" "$work/$name-arm64.wav" && same="files identical" || same="FILES DIFFER"
    printf '%-14s %-52s %s (%s)\n' "$name" "${args:0:52}" "$differing" "$same"
    [ "${differing%% *}" = 0 ] && [ "$same" = "files identical" ] || fail "$name: arm64 differs from amd64"
done

rendered=$SECONDS

echo "=== the editor's picture"
"$root/tests/host/with-display.sh" "$amd64/tools/vell-render" --snapshot "$work/editor-amd64.png" > /dev/null 2>&1
"$root/tests/host/with-display.sh" qemu-aarch64 "$arm64/tools/vell-render" --snapshot "$work/editor-arm64.png" > /dev/null 2>&1
pixels=$(compare -metric AE "$work/editor-amd64.png" "$work/editor-arm64.png" null: 2>&1 || true)
echo "editor picture, arm64 against amd64: $pixels pixels differ ($(identify -format '%wx%h' "$work/editor-arm64.png"))"
[ "$pixels" = 0 ] || fail "the arm64 editor's picture differs from amd64's"

echo "=== the Python module, amd64 against arm64"
# An arm64 Python for qemu: Debian's arm64 libpython behind its own main(),
# and Debian's arm64 NumPy unpacked beside it (not installable next to amd64's).
python_arm64="$arm64/python-arm64"
mkdir -p "$python_arm64"
printf '#include <Python.h>\nint main (int argc, char** argv) { return Py_BytesMain (argc, argv); }\n' > "$python_arm64/main.c"
aarch64-linux-gnu-gcc -O2 -o "$python_arm64/python3" "$python_arm64/main.c" -I/usr/include/python3.11 -lpython3.11
if [ ! -d "$python_arm64/numpy/usr" ]; then
    (cd "$python_arm64" && rm -f python3-numpy_*.deb && apt-get download -q -o APT::Sandbox::User=root python3-numpy:arm64 > /dev/null && dpkg -x python3-numpy_*_arm64.deb numpy) \
        || fail "could not fetch Debian's arm64 NumPy"
fi
/usr/bin/python3 "$root/tests/python/same_bits_elsewhere.py" "$amd64/python" "$arm64/python" "$python_arm64/numpy/usr/lib/python3/dist-packages" \
    -- qemu-aarch64 "$python_arm64/python3" || fail "the arm64 Python module differs from amd64's"
pythoned=$SECONDS

echo "=== the arm64 Debian packages"
(cd "$arm64" && rm -f qor-vell_*.deb python3-qor-vell_*.deb && DEB_HOST_ARCH=arm64 cpack > cpack.log 2>&1) || { tail -n 20 "$arm64/cpack.log"; exit 1; }
package=$(ls "$arm64"/qor-vell_*_arm64.deb)
python_package=$(ls "$arm64"/python3-qor-vell_*_arm64.deb)
for p in "$package" "$python_package"; do
    dpkg-deb -I "$p" | grep -E '^ (Package|Version|Architecture|Depends):'
    lintian --fail-on error,warning "$p" || fail "lintian finds fault with $(basename "$p")"
done

echo "arm64: build $((built - started)) s, unit tests $((tested - built)) s, renders $((rendered - tested)) s, picture and Python module $((pythoned - rendered)) s, packages $((SECONDS - pythoned)) s"
[ "$failed" -eq 0 ] || exit 1
echo "PASS: arm64 built, its tests pass under qemu-aarch64, vell-render, the Python module and the editor's picture equal amd64's, $(basename "$package") and $(basename "$python_package") are lintian-clean"
