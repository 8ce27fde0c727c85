#!/usr/bin/env bash
# Builds QOR VELL, installs the VST3 and LV2 plug-ins and the Python module
# for this user and renders the built-in demo through the plug-in.
set -euo pipefail
source "$(dirname "${BASH_SOURCE[0]}")/common.sh"

"$root/scripts/install-deps.sh"
configure_and_build -DVELL_BUILD_TESTS=OFF # what it runs: the plug-ins, the app, vell-render

artefacts="$build_dir/QorVell_artefacts/Release"
mkdir -p "$HOME/.vst3" "$HOME/.lv2"
rm -rf "$HOME/.vst3/QOR VELL.vst3" "$HOME/.lv2/QOR VELL.lv2"
cp -R "$artefacts/VST3/QOR VELL.vst3" "$HOME/.vst3/"
cp -R "$artefacts/LV2/QOR VELL.lv2" "$HOME/.lv2/"
echo "Installed: $HOME/.vst3/QOR VELL.vst3"
echo "Installed: $HOME/.lv2/QOR VELL.lv2"
echo "Standalone: $artefacts/Standalone/QOR VELL"

# The Python module, for this user and Debian's python3 (README: Python).
site=$(/usr/bin/python3 -m site --user-site)
mkdir -p "$site"
rm -rf "$site/qorvell"
cp -R "$build_dir/python/qorvell" "$site/"
echo "Installed: $site/qorvell (import qorvell)"

"$build_dir/tools/vell-render" -o "$build_dir/vell-demo.wav"
echo "Demo rendered through the plug-in: $build_dir/vell-demo.wav"
