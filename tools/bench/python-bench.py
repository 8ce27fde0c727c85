#!/usr/bin/python3
"""The Python module's benchmark, every comparison in one run (not a test):

  tools/bench/python-bench.py [--build build] [--seconds 30] [--files 200]

1. CPU seconds per second of stereo 48 kHz noise, tail 0, best of 3: qorvell,
   torchaudio's sox reverb (50 50 85), SciPy's FFT convolution with a 3 s
   stereo impulse response, juce::Reverb through a binding of the same kind,
   and vell-render as a whole process (reading and writing a float WAV).
2. The binding's cost: qorvell on 10 s clips against the core's offline
   reverb timed in C++ alone, and the cost of each call for 512-frame chunks.
3. Threads: two threads, one instance each, against one.
4. The README's Dask recipe with two local workers over FILES files against
   vell-render -j 2 on the same files (wall seconds).
Run it on a quiet machine: it measures, it does not check."""

import argparse
import os
import re
import resource
import shutil
import subprocess
import sys
import tempfile
import threading
import time
from pathlib import Path

import numpy as np

ROOT = Path(__file__).resolve().parents[2]
RATE = 48000


def best_cpu(work, runs=3):
    """The least CPU time (this process, all threads) of `runs` calls."""
    best = float("inf")
    for _ in range(runs):
        start = time.process_time()
        work()
        best = min(best, time.process_time() - start)
    return best


def child_cpu(command):
    before = resource.getrusage(resource.RUSAGE_CHILDREN)
    subprocess.run(command, check=True, stdout=subprocess.DEVNULL)
    after = resource.getrusage(resource.RUSAGE_CHILDREN)
    return (after.ru_utime - before.ru_utime) + (after.ru_stime - before.ru_stime)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=str(ROOT / "build"))
    parser.add_argument("--seconds", type=float, default=30.0)
    parser.add_argument("--files", type=int, default=200)
    args = parser.parse_args()
    build = Path(args.build)
    subprocess.run(["cmake", "--build", str(build), "--target", "_qorvell", "_vellbench", "vell-render"], check=True,
                   stdout=subprocess.DEVNULL)
    sys.path[:0] = [str(build / "python"), str(build / "python" / "bench")]
    import _vellbench
    import qorvell

    draw = np.random.default_rng(1)
    seconds = args.seconds
    noise = (draw.standard_normal((2, int(seconds * RATE))) * 0.1).astype(np.float32)

    print(f"== 1. CPU seconds per second of stereo {RATE} Hz audio ({seconds:g} s of noise, tail 0, best of 3)")
    rows = {}
    rows["qorvell"] = best_cpu(lambda: qorvell.Reverb().process(noise, RATE, tail=0))
    try:
        import torch
        import torchaudio

        torch.set_num_threads(1)
        tensor = torch.from_numpy(noise)
        rows["torchaudio sox reverb 50 50 85"] = best_cpu(
            lambda: torchaudio.sox_effects.apply_effects_tensor(tensor, RATE, [["reverb", "50", "50", "85"]]))
    except ImportError as missing:
        print(f"  (torchaudio: {missing})")
    from scipy.signal import fftconvolve

    length = 3 * RATE
    response = (draw.standard_normal((2, length)) * np.exp(-np.arange(length) / (0.5 * RATE))).astype(np.float32)
    rows["SciPy fftconvolve, 3 s IR"] = best_cpu(lambda: fftconvolve(noise, response, axes=1)[:, : noise.shape[1]])
    rows["juce::Reverb, same binding"] = best_cpu(lambda: _vellbench.juce_reverb(noise, RATE))
    with tempfile.TemporaryDirectory() as work:
        import soundfile

        source = Path(work) / "noise.wav"
        soundfile.write(source, noise.T, RATE, subtype="FLOAT")
        render = [str(build / "tools" / "vell-render"), "-q", str(source), "-o", str(Path(work) / "out.wav"), "--tail", "0"]
        rows["vell-render, whole process"] = min(child_cpu(render) for _ in range(3))
    ours = rows["qorvell"]
    for name, cpu in rows.items():
        ratio = "" if name == "qorvell" else f"{cpu / ours:7.1f} x qorvell"
        print(f"  {name:32} {cpu / seconds * 1000:8.3f} ms per s   {ratio}")

    print("== 2. the binding's cost")
    clip = np.ascontiguousarray(noise[:, : 10 * RATE])  # a slice would be copied on the way in
    timings = []
    for _ in range(5):
        start = time.perf_counter()
        qorvell.Reverb().process(clip, RATE, tail=0)
        timings.append(time.perf_counter() - start)
    module = min(timings)
    core = min(_vellbench.core_seconds(clip, RATE, False) for _ in range(5))
    fresh = min(_vellbench.core_seconds(clip, RATE, True) for _ in range(5))
    frames = clip.shape[1]
    print(f"  10 s clips: qorvell {module / frames * 1e9:.2f} ns/frame; the core alone in C++ {core / frames * 1e9:.2f} ns/frame "
          f"({(module / core - 1) * 100:+.1f} %), into fresh memory as a new array is {fresh / frames * 1e9:.2f} ns/frame "
          f"({(module / fresh - 1) * 100:+.1f} %)")
    bench = subprocess.run([str(build / "tools" / "vell-bench"), "--quick"], capture_output=True, text=True).stdout
    line = next((l for l in bench.splitlines() if re.match(r"stereo 48000\s+256\s+defaults\s+noise", l)), None)
    if line:
        print(f"  vell-bench, stereo 48 kHz, blocks of 256: {line.split()[5]} ns/frame (the processor's processBlock)")
    rev = qorvell.Reverb()
    rev.process(clip[:, :512], RATE, tail=0)
    chunks = [clip[:, i:i + 512] for i in range(0, frames - 511, 512)]
    start = time.perf_counter()
    for chunk in chunks:
        rev.process(chunk, RATE, tail=0, reset=False)
    chunked = time.perf_counter() - start
    per_call = (chunked - module * len(chunks) * 512 / frames) / len(chunks)
    print(f"  512-frame chunks: {chunked / (len(chunks) * 512) * 1e9:.2f} ns/frame; each call adds {per_call * 1e6:.2f} us "
          f"({per_call / (module / frames * 512) * 100:.0f} % of a chunk's reverb)")

    print("== 3. threads (wall seconds for 16 clips of 10 s, best of 3)")
    clips = [(draw.standard_normal((2, 10 * RATE)) * 0.1).astype(np.float32) for _ in range(16)]

    def run(share):
        for c in share:
            qorvell.Reverb().process(c, RATE, tail=0)

    def wall(work):
        best = float("inf")
        for _ in range(3):
            start = time.perf_counter()
            work()
            best = min(best, time.perf_counter() - start)
        return best

    def two_threads():
        threads = [threading.Thread(target=run, args=(clips[i::2],)) for i in range(2)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()

    one = wall(lambda: run(clips))
    two = wall(two_threads)
    print(f"  one thread {one:.3f} s, two threads {two:.3f} s: {one / two:.2f} x")

    print(f"== 4. {args.files} files of 5 s stereo: the README's Dask recipe (2 local workers) against vell-render -j 2")
    text = (ROOT / "README.md").read_text()
    recipe = re.search(r"<!-- recipe: dask -->\n```python\n(.*?)```", text, re.S).group(1)
    with tempfile.TemporaryDirectory() as work:
        import soundfile

        work = Path(work)
        names = []
        for i in range(args.files):
            path = work / "dry" / f"d{i % 10}" / f"f{i:04}.wav"
            path.parent.mkdir(parents=True, exist_ok=True)
            soundfile.write(path, (draw.standard_normal((5 * RATE, 2)) * 0.1).astype(np.float32), RATE, subtype="FLOAT")
            names.append(str(path.relative_to(work / "dry")))
        (work / "qorvell-dask.py").write_text(recipe)
        env = dict(os.environ, PYTHONPATH=str(build / "python"))
        start = time.perf_counter()
        subprocess.run([sys.executable, str(work / "qorvell-dask.py"), str(work / "dry"), str(work / "wet")], check=True,
                       env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        dask_wall = time.perf_counter() - start
        (work / "ref").mkdir()
        start = time.perf_counter()
        subprocess.run([str(build / "tools" / "vell-render"), "-q", "-j", "2", "-R", "-O", str(work / "ref"), "--preset", "Big Hall",
                        "--set", "mix=40", "--bits", "32", *names], cwd=work / "dry", check=True)
        render_wall = time.perf_counter() - start
    print(f"  Dask {dask_wall:.2f} s, vell-render -j 2 {render_wall:.2f} s: Dask takes {dask_wall / render_wall:.2f} x")


if __name__ == "__main__":
    main()
