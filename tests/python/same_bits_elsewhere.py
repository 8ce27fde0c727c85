"""The Python module on another processor against this one: the same cases
rendered by both, compared sample for sample, a table printed; exit 1 on
any difference. The other side is a Python command (an emulated one):

  same_bits_elsewhere.py THIS_MODULE_DIR OTHER_MODULE_DIR OTHER_NUMPY_DIR -- COMMAND...

Not a pytest file: scripts/arm64-check.sh runs it."""

import subprocess
import sys
import tempfile
from pathlib import Path

# name, Reverb(...) keywords, channels, rate, tail, piece lengths (None: one call)
CASES = [
    ("defaults", {}, 2, 48000, "auto", None),
    ("vocal-plate", {"preset": "Vocal Plate"}, 2, 48000, 0.5, None),
    ("small-room-mono", {"preset": 1}, 1, 44100, "auto", None),
    ("big-hall-96k", {"preset": "Big Hall"}, 2, 96000, 0.3, None),
    ("ambient-wash", {"preset": "Ambient Wash"}, 2, 48000, 0.5, None),
    ("tight-drums", {"preset": "Tight Drums"}, 1, 22050, "auto", None),
    ("odd-values", {"size": 80, "decay": 7.77, "damp": 12.3, "predelay": 133, "width": 170, "mix": 61.5}, 2, 48000, 0.5, None),
    ("pieces-1-37-4096", {"preset": "Big Hall"}, 2, 44100, "auto", [1, 37, 4096, 1000, 30]),
    ("pieces-mono", {}, 1, 48000, 0.25, [511, 513, 2]),
]


def audio_for(channels, rate, np):
    draw = np.random.default_rng(channels * 100000 + rate)
    frames = int(rate * 0.3)
    x = np.zeros((channels, frames), np.float32)
    x[:, : frames // 3] = draw.standard_normal((channels, frames // 3)) * 0.3
    return x if channels == 2 else x[0]


def render_all(module_dir, numpy_dir, out):
    if numpy_dir:
        sys.path.insert(0, numpy_dir)
    sys.path.insert(0, module_dir)
    import numpy as np
    import qorvell

    results = {}
    for name, keywords, channels, rate, tail, pieces in CASES:
        x = audio_for(channels, rate, np)
        rev = qorvell.Reverb(**keywords)
        if pieces is None:
            results[name] = rev.process(x, rate, tail=tail)
        else:
            parts, at = [], 0
            for n in pieces:
                parts.append(rev.process(x[..., at:at + n], rate, tail=0, reset=(at == 0), channels_first=True if channels == 2 else None))
                at += n
            parts.append(rev.process(x[..., at:], rate, tail=tail, reset=False))
            results[name] = np.concatenate(parts, axis=-1)
    np.savez(out, **results)


def main():
    if sys.argv[1] == "--render":
        render_all(sys.argv[2], sys.argv[3], sys.argv[4])
        return 0
    here, other, other_numpy = sys.argv[1:4]
    command = sys.argv[sys.argv.index("--") + 1:]
    import numpy as np

    with tempfile.TemporaryDirectory() as work:
        mine, theirs = Path(work) / "here.npz", Path(work) / "other.npz"
        render_all(here, "", mine)
        subprocess.run([*command, __file__, "--render", other, other_numpy, str(theirs)], check=True)
        a, b = np.load(mine), np.load(theirs)
        failed = 0
        print(f"{'case':18} {'frames':>8}  samples differing")
        for name, *_ in CASES:
            same_shape = a[name].shape == b[name].shape
            differing = int(np.sum(a[name] != b[name])) if same_shape else -1
            print(f"{name:18} {a[name].shape[-1]:8}  {differing if same_shape else 'shapes differ'} of {a[name].size}")
            failed |= differing != 0
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
