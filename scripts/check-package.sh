#!/usr/bin/env bash
# Builds the Debian package from the plain build and checks it as a
# distribution would: lintian (no error, no warning), the desktop entry, the
# AppStream metadata, and the files it must hold. A finding fails the run.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"
"$root/scripts/install-deps.sh" lintian desktop-file-utils appstream

cd "$build_dir"
rm -f qor-vell_*.deb python3-qor-vell_*.deb
cpack > cpack.log || { cat cpack.log; exit 1; }
package=$(ls qor-vell_*.deb)
python_package=$(ls python3-qor-vell_*.deb)
echo "packages: $package ($(stat -c %s "$package") bytes), $python_package ($(stat -c %s "$python_package") bytes)"

lintian --fail-on error,warning "$package" "$python_package"
desktop-file-validate "$root/packaging/qor-vell.desktop"
appstreamcli validate --no-net "$root/packaging/audio.qor.vell.metainfo.xml"

# Searched as here-strings, not through pipes: under pipefail, grep -q
# leaving a pipe at its first match fails the writer of a long listing (and
# the check) whenever the writer has more to write.
contents=$(dpkg -c "$package")
for path in usr/bin/qor-vell usr/bin/vell-render \
            "usr/lib/lv2/QOR VELL.lv2/qor-vell.so" "usr/lib/lv2/QOR VELL.lv2/qor-vell-ui.so" "usr/lib/lv2/QOR VELL.lv2/presets.ttl" "usr/lib/vst3/QOR VELL.vst3/Contents/x86_64-linux/QOR VELL.so" \
            usr/share/man/man1/vell-render.1.gz usr/share/man/man1/qor-vell.1.gz \
            usr/share/doc/qor-vell/copyright usr/share/doc/qor-vell/changelog.gz \
            usr/share/applications/qor-vell.desktop usr/share/metainfo/audio.qor.vell.metainfo.xml \
            usr/share/icons/hicolor/scalable/apps/qor-vell.svg usr/share/icons/hicolor/48x48/apps/qor-vell.png \
            usr/lib/qor-vell/vell-render/vell-render-ffmpeg.so usr/share/doc/qor-vell/examples/qor-vell-sink.conf; do
    grep -qF "./$path" <<< "$contents" || { echo "FAIL: the package lacks /$path"; exit 1; }
done

# The man page is made from --help: every option vell-render takes is in it.
page=$(zcat packaging/vell-render.1.gz)
for option in $("$build_dir/tools/vell-render" --help | grep -oE '^  (-[a-zA-Z], )?--[a-z-]+' | grep -oE -- '--[a-z-]+'); do
    grep -qF -- "${option//-/\\-}" <<< "$page" || grep -qF -- "$option" <<< "$page" \
        || { echo "FAIL: the man page lacks $option"; exit 1; }
done
for section in SYNOPSIS EXAMPLES; do
    grep -q "^\.SH $section" <<< "$page" || { echo "FAIL: the man page has no $section section"; exit 1; }
done
# Installed, vell-render finds its FFmpeg module where the package put it.
unpacked=$(mktemp -d)
trap 'rm -rf "$unpacked"' EXIT
dpkg -x "$package" "$unpacked"
ffmpeg -v error -f lavfi -i "sine=frequency=440:duration=0.5" -c:a aac "$unpacked/tone.m4a"
"$unpacked/usr/bin/vell-render" -q "$unpacked/tone.m4a" -o "$unpacked/tone.wav" --tail 0.1 \
    || { echo "FAIL: the packaged vell-render cannot read an M4A (its FFmpeg module)"; exit 1; }

# The Python package: where Debian's python3 looks, depending on NumPy, and
# its module, imported from the unpacked package, is the build's.
python_unpacked="$unpacked/python"
dpkg -x "$python_package" "$python_unpacked"
dpkg-deb -f "$python_package" Depends | grep -q 'python3-numpy' || { echo "FAIL: $python_package does not depend on python3-numpy"; exit 1; }
site="$python_unpacked/usr/lib/python3/dist-packages"
ls "$site"/qorvell/_qorvell.cpython-*.so "$site/qorvell/__init__.py" "$python_unpacked/usr/share/doc/python3-qor-vell/copyright" > /dev/null \
    || { echo "FAIL: $python_package lacks the module, its package or its copyright"; exit 1; }
same=$(/usr/bin/python3 - "$site" "$build_dir/python" <<'PY'
import subprocess, sys
code = ("import sys, numpy as np; sys.path.insert(0, sys.argv[1]); import qorvell; assert qorvell.__file__.startswith(sys.argv[1]); "
        "x = np.random.default_rng(1).standard_normal((2, 48000)).astype(np.float32) * 0.1; "
        "sys.stdout.buffer.write(qorvell.Reverb(preset='Big Hall').process(x, 48000).tobytes())")
runs = [subprocess.run([sys.executable, "-c", code, where], capture_output=True, check=True).stdout for where in sys.argv[1:]]
print("same" if runs[0] == runs[1] and len(runs[0]) > 384000 else "differ")
PY
)
[ "$same" = same ] || { echo "FAIL: the packaged module's output differs from the build's"; exit 1; }

echo "PASS: $package and $python_package are lintian-clean; the module, unpacked, plays the build's bits; $package has man pages, menu entry, icons, AppStream data, copyright and changelog; its vell-render reads M4A through its module"
