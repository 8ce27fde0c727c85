#!/usr/bin/env bash
# Installs the Debian packages the build and tests need, when missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git dpkg-dev file help2man
    juce-modules-source
    libgtest-dev libgmock-dev
    xvfb xauth x11-utils fonts-dejavu-core
    lilv-utils liblilv-dev sordi lv2-dev jalv jackd2 libjack-jackd2-dev libx11-dev
    sox openbox xdotool imagemagick xsettingsd x11-xserver-utils python3 strace
    libsndfile1-dev sndfile-programs ffmpeg parallel wavpack
    libavformat-dev libavcodec-dev libavutil-dev
    slurm-wlm munge openssh-server openssh-client
    gstreamer1.0-tools gstreamer1.0-plugins-base gstreamer1.0-plugins-good gstreamer1.0-plugins-bad
    pipewire pipewire-bin wireplumber libspa-0.2-modules dbus
    python3-dev pybind11-dev python3-numpy python3-pytest python3-soundfile python3-venv python3-pip python3-setuptools python3-wheel
    python3-torch python3-torchaudio python3-scipy python3-dask python3-distributed
)
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done

[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
