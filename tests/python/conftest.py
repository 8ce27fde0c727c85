import os
import shutil
import subprocess

import numpy as np
import pytest
import soundfile


@pytest.fixture(scope="session")
def vell_render():
    """The built vell-render (the test command passes its path)."""
    path = os.environ.get("VELL_RENDER") or shutil.which("vell-render")
    if not path:
        pytest.fail("VELL_RENDER is not set and vell-render is not on PATH")
    return path


@pytest.fixture
def render_with_tool(vell_render, tmp_path):
    """vell-render over `audio` (channels, frames) at `rate`, as float WAV; returns (channels, frames)."""

    def render(audio, rate, *options):
        source, target = tmp_path / "in.wav", tmp_path / "out.wav"
        soundfile.write(source, audio.T, int(rate), subtype="FLOAT")
        subprocess.run([vell_render, "-q", str(source), "-o", str(target), "--bits", "32", *options], check=True)
        wet, wet_rate = soundfile.read(target, dtype="float32", always_2d=True)
        assert wet_rate == rate
        return wet.T

    return render


def noise_burst(channels, rate, seconds=0.5, seed=1):
    """A decaying noise burst then silence: something for the tail to follow."""
    frames = int(rate * seconds)
    draw = np.random.default_rng(seed)
    audio = np.zeros((channels, frames), dtype=np.float32)
    burst = frames // 4
    audio[:, :burst] = (draw.standard_normal((channels, burst)) * 0.3 * np.linspace(1, 0, burst)).astype(np.float32)
    return audio
