"""The README's Dask recipe, taken from the README and run as a user would:
against a scheduler and two workers of its own on 127.0.0.1, one of them
killed mid-run, and with its embedded LocalCluster; every output must be
vell-render's, bit for bit."""

import os
import re
import signal
import subprocess
import sys
import time
from pathlib import Path

import numpy as np
import pytest
import soundfile

from conftest import noise_burst

README = Path(os.environ.get("VELL_SOURCE_DIR", Path(__file__).parents[2])) / "README.md"
LIMIT = 300  # seconds for anything to happen; a loaded machine is slow, not stuck


def recipe(name):
    text = README.read_text()
    found = re.search(rf"<!-- recipe: {name} -->\n```python\n(.*?)```", text, re.S)
    assert found, f"the README has no '{name}' recipe"
    return found.group(1)


def wait_for(what, condition, limit=LIMIT):
    deadline = time.monotonic() + limit
    while not condition():
        if time.monotonic() > deadline:
            pytest.fail(f"gave up after {limit} s waiting for {what}")
        time.sleep(0.05)


def make_inputs(folder, count, seconds):
    """Nested folders of float and 16-bit WAV and FLAC, mono and stereo."""
    made = []
    for i in range(count):
        channels, rate = (2, 48000) if i % 3 else (1, 44100)
        kind = [("wav", "FLOAT"), ("wav", "PCM_16"), ("flac", "PCM_24")][i % 3]
        path = folder / f"set{i % 4}" / ("deep" if i % 2 else "") / f"take{i:02}.{kind[0]}"
        path.parent.mkdir(parents=True, exist_ok=True)
        audio = np.tile(noise_burst(channels, rate, seconds=1.0, seed=i), int(seconds))
        soundfile.write(path, audio.T, rate, subtype=kind[1])
        made.append(path.relative_to(folder))
    return made


def expected_outputs(vell_render, source, made, reference):
    reference.mkdir()
    subprocess.run([vell_render, "-q", "-R", "-O", str(reference), "-j", "2", "--preset", "Big Hall", "--set", "mix=40",
                    "--bits", "32", *[str(m) for m in made]], cwd=source, check=True)
    return {m: reference / m.parent / (m.stem + "-vell.wav") for m in made}


def assert_same_as_vell_render(target, made, expected):
    for m in made:
        wet, rate = soundfile.read(target / m.with_suffix(".wav"), dtype="float32", always_2d=True)
        want, want_rate = soundfile.read(expected[m], dtype="float32", always_2d=True)
        assert rate == want_rate and wet.shape == want.shape, m
        assert np.array_equal(wet, want), f"{m} differs from vell-render's"
    leftovers = [p for p in target.rglob("*") if p.name.endswith(".qorvell-part")]
    assert leftovers == []


@pytest.fixture
def cluster(tmp_path):
    """A scheduler and two workers, each a process of its own, on 127.0.0.1."""
    from distributed import Client

    address_file = tmp_path / "scheduler.json"
    python = [sys.executable, "-m"]
    started = [subprocess.Popen(python + ["distributed.cli.dask_scheduler", "--host", "127.0.0.1", "--port", "0",
                                          "--no-dashboard", "--scheduler-file", str(address_file)],
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)]
    try:
        wait_for("the scheduler's address file", address_file.exists)
        workers = [subprocess.Popen(python + ["distributed.cli.dask_worker", "--scheduler-file", str(address_file),
                                              "--nthreads", "1", "--no-nanny", "--no-dashboard", "--host", "127.0.0.1"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL) for _ in range(2)]
        started += workers
        with Client(scheduler_file=str(address_file), timeout=LIMIT) as client:
            client.wait_for_workers(2, timeout=LIMIT)
            yield client.scheduler.address, workers
    finally:
        for process in reversed(started):
            process.kill()
            process.wait()


def test_against_a_scheduler_with_a_worker_killed_mid_run(vell_render, tmp_path, cluster):
    address, workers = cluster
    source, target = tmp_path / "dry", tmp_path / "wet"
    made = make_inputs(source, 24, seconds=20)
    expected = expected_outputs(vell_render, source, made, tmp_path / "reference")
    script = tmp_path / "qorvell-dask.py"
    script.write_text(recipe("dask"))

    run = subprocess.Popen([sys.executable, str(script), str(source), str(target), address],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True)
    outputs = lambda: [p for p in target.rglob("*.wav") if not p.name.startswith(".")] if target.exists() else []
    wait_for("the first output", lambda: outputs() or run.poll() is not None)
    workers[0].send_signal(signal.SIGKILL)
    done_when_killed = len(outputs())
    out, err = run.communicate(timeout=LIMIT)
    assert run.returncode == 0, err
    assert done_when_killed < len(made), "every file was done before the worker was killed: nothing was proved"
    # A file the killed worker finished, but died before saying so, is
    # found whole when its task runs again: kept, not rendered twice.
    summary = re.fullmatch(r"(\d+) files: (\d+) rendered, (\d+) kept, 0 failed", out.strip())
    assert summary, out
    files, rendered, kept = map(int, summary.groups())
    assert files == len(made) and rendered + kept == len(made) and kept <= 1, out
    assert_same_as_vell_render(target, made, expected)

    # Again: what exists is kept, untouched.
    stamps = {p: p.stat().st_mtime_ns for p in outputs()}
    again = subprocess.run([sys.executable, str(script), str(source), str(target), address],
                           capture_output=True, text=True, timeout=LIMIT)
    assert again.returncode == 0, again.stderr
    assert again.stdout.strip() == f"{len(made)} files: 0 rendered, {len(made)} kept, 0 failed"
    assert {p: p.stat().st_mtime_ns for p in outputs()} == stamps


def test_with_its_own_local_cluster(vell_render, tmp_path):
    source, target = tmp_path / "dry", tmp_path / "wet"
    made = make_inputs(source, 3, seconds=1)
    expected = expected_outputs(vell_render, source, made, tmp_path / "reference")
    script = tmp_path / "qorvell-dask.py"
    script.write_text(recipe("dask"))
    run = subprocess.run([sys.executable, str(script), str(source), str(target)], capture_output=True, text=True, timeout=LIMIT)
    assert run.returncode == 0, run.stderr
    assert run.stdout.strip() == "3 files: 3 rendered, 0 kept, 0 failed"
    assert_same_as_vell_render(target, made, expected)
