import json
import subprocess
import sys

import numpy as np
import pytest

import qorvell
from conftest import noise_burst


def test_each_item_draws_its_own_settings_the_same_every_time():
    aug = qorvell.RandomReverb(seed=7, ranges={"decay": (0.5, 1.5)})
    first = [aug.settings_for(k) for k in range(50)]
    assert first == [qorvell.RandomReverb(seed=7, ranges={"decay": (0.5, 1.5)}).settings_for(k) for k in range(50)]
    assert len({s["mix"] for s in first}) == 50
    assert all(0.5 <= s["decay"] <= 1.5 and 15 <= s["mix"] <= 50 for s in first)
    assert first != [qorvell.RandomReverb(seed=8).settings_for(k) for k in range(50)]

    # Another process, as a rerun or a worker is.
    code = "import json, qorvell; print(json.dumps([qorvell.RandomReverb(seed=7, ranges={'decay': (0.5, 1.5)}).settings_for(k) for k in range(50)]))"
    assert json.loads(subprocess.run([sys.executable, "-c", code], check=True, capture_output=True, text=True).stdout) == first


@pytest.mark.parametrize("bad, pattern", [
    ({"room": (1, 2)}, "no range for 'room'"),
    ({"mix": (40, 20)}, "runs from 40 down to 20"),
    ({"decay": (0.1, 2)}, r"decay=0.1 is outside 0.2 .. 10 s"),
])
def test_bad_ranges_are_refused(bad, pattern):
    with pytest.raises(ValueError, match=pattern):
        qorvell.RandomReverb(ranges=bad)


class Noises:
    """A data set as ML code has one: an item's audio from its index."""

    def __init__(self):
        self.aug = qorvell.RandomReverb(seed=3, tail=0)

    def __len__(self):
        return 8

    def __getitem__(self, index):
        import torch

        return torch.from_numpy(self.aug(noise_burst(2, 16000, seconds=0.25, seed=index), 16000, key=index))


def test_in_a_dataloader_with_worker_processes():
    torch = pytest.importorskip("torch")
    data = Noises()
    in_workers = torch.utils.data.DataLoader(data, batch_size=4, num_workers=2, shuffle=False)
    batches = list(in_workers)
    assert [b.shape for b in batches] == [torch.Size([4, 2, 4000])] * 2
    here = torch.stack([data[i] for i in range(8)])
    assert torch.equal(torch.cat(batches), here)
    assert not torch.equal(here[0], here[1])
