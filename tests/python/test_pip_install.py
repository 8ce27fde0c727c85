"""pip's install of the source, offline, into a virtual environment: the
module it builds gives the main build's bits, and the README's example runs
as printed."""

import os
import re
import subprocess
import sys
import venv
from pathlib import Path

import numpy as np

SOURCE = Path(os.environ.get("VELL_SOURCE_DIR", Path(__file__).parents[2]))


def readme_example():
    found = re.search(r"<!-- example: python -->\n```python\n(.*?)```", (SOURCE / "README.md").read_text(), re.S)
    assert found, "the README has no Python example"
    return found.group(1)


def test_pip_installs_offline_into_a_venv(tmp_path):
    env = tmp_path / "env"
    venv.create(env, system_site_packages=True, with_pip=True)
    python = env / "bin" / "python"
    clean = {k: v for k, v in os.environ.items() if k != "PYTHONPATH"}
    # A copy of the source, so that nothing pip makes lands in the checkout.
    copy = tmp_path / "src"
    for name in subprocess.run(["git", "-C", str(SOURCE), "ls-files", "--cached", "--others", "--exclude-standard", "pyproject.toml", "setup.py", "README.md", "LICENSE", "core", "python"],
                               check=True, capture_output=True, text=True).stdout.split():
        (copy / name).parent.mkdir(parents=True, exist_ok=True)
        (copy / name).write_bytes((SOURCE / name).read_bytes())
    pip = subprocess.run([str(python), "-m", "pip", "install", "--no-build-isolation", "--no-index", "-q", str(copy)],
                         env=clean, capture_output=True, text=True, timeout=900)
    assert pip.returncode == 0, pip.stdout + pip.stderr

    where = subprocess.run([str(python), "-c", "import qorvell; print(qorvell.__file__)"], env=clean, cwd=tmp_path,
                           capture_output=True, text=True, check=True).stdout
    assert where.startswith(str(env)), where

    # The same bits as the module the main build made (this process's).
    import qorvell
    from conftest import noise_burst

    dry = noise_burst(2, 48000)
    np.save(tmp_path / "dry.npy", dry)
    code = ("import numpy as np, qorvell; np.save('wet.npy', qorvell.Reverb(preset='Big Hall').process(np.load('dry.npy'), 48000))")
    subprocess.run([str(python), "-c", code], env=clean, cwd=tmp_path, check=True)
    assert np.array_equal(np.load(tmp_path / "wet.npy"), qorvell.Reverb(preset="Big Hall").process(dry, 48000))

    example = subprocess.run([str(python), "-c", readme_example()], env=clean, cwd=tmp_path, capture_output=True, text=True)
    assert example.returncode == 0, example.stderr
    assert example.stdout.startswith("(2, "), example.stdout
