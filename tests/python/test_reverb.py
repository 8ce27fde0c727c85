import subprocess
import sys
import threading
import warnings

import numpy as np
import pytest

import qorvell
from conftest import noise_burst

# The module and vell-render over the same input: the same bits.
SAME_AS_TOOL = [
    # (channels, rate, preset, values, tail, vell-render's block)
    (2, 48000, None, {}, "auto", 512),
    (2, 44100, "Big Hall", {"mix": 50.0}, "auto", 37),
    (1, 22050, "Tight Drums", {}, 0.5, 1000),
    (2, 96000, "ambient wash", {"decay": 1.234, "mix": 33.33, "predelay": 150}, 0, 4096),
    (1, 8000, 0, {"size": 0.05, "width": 200, "damp": 99.95}, "auto", 1),
    (2, 48000, "Vocal Plate", {"bypass": True}, 0.25, 512),
]


@pytest.mark.parametrize("channels, rate, preset, values, tail, block", SAME_AS_TOOL)
def test_output_equals_vell_render(render_with_tool, channels, rate, preset, values, tail, block):
    dry = noise_burst(channels, rate)
    options = ["--tail", str(tail), "--block", str(block)]
    if preset is not None:
        options += ["--preset", str(preset)]
    for pid, value in values.items():
        options += ["--set", f"{pid}={'on' if value is True else value}"]
    expected = render_with_tool(dry, rate, *options)

    wet = qorvell.Reverb(preset=preset, **values).process(dry if channels == 2 else dry[0], sample_rate=rate, tail=tail)
    wet = wet if channels == 2 else wet[np.newaxis, :]
    assert wet.dtype == np.float32
    assert wet.shape == expected.shape
    assert np.array_equal(wet, expected), f"differs at {np.argwhere(wet != expected)[:3].tolist()}"


def test_pieces_give_the_bits_of_one_call():
    dry = noise_burst(2, 48000, seconds=1.0, seed=3)
    whole = qorvell.Reverb(preset="Big Hall").process(dry, 48000, tail="auto")

    rev = qorvell.Reverb(preset="Big Hall")
    cuts = [0, 1, 2, 513, 1024, 7777, 30000, dry.shape[1]]
    # A piece of one or two frames says its layout: its shape cannot.
    pieces = [rev.process(dry[:, a:b], 48000, tail=0, reset=(a == 0), channels_first=True) for a, b in zip(cuts, cuts[1:])]
    pieces.append(rev.process(np.zeros((2, 0), np.float32), 48000, tail="auto", reset=False, channels_first=True))
    assert np.array_equal(np.concatenate(pieces, axis=1), whole)


def test_a_stream_goes_on_exactly_after_an_automatic_tail():
    first, second = noise_burst(2, 44100, seed=4), noise_burst(2, 44100, seed=5)
    rev = qorvell.Reverb(decay=0.5)
    a = rev.process(first, 44100, tail="auto")
    b = rev.process(second, 44100, tail="auto", reset=False)
    # The tail's length is what decides: one frame more or less run through
    # the engine and the rest would differ.
    gap = np.zeros((2, a.shape[1] - first.shape[1]), np.float32)
    whole = qorvell.Reverb(decay=0.5).process(np.concatenate([first, gap, second], axis=1), 44100, tail="auto")
    assert np.array_equal(np.concatenate([a, b], axis=1), whole)


def test_reset_starts_afresh():
    dry = noise_burst(2, 48000)
    rev = qorvell.Reverb()
    first = rev.process(dry, 48000)
    rev.process(noise_burst(2, 48000, seed=9), 48000)
    assert np.array_equal(rev.process(dry, 48000), first)


def test_layouts_types_and_the_input_left_alone():
    stereo = noise_burst(2, 16000)
    expected = qorvell.Reverb().process(stereo, 16000, tail=0.1)
    assert expected.shape == (2, stereo.shape[1] + 1600)

    keep = stereo.copy()
    frames_first = np.asfortranarray(stereo.T)  # (frames, 2), columns contiguous
    assert np.array_equal(qorvell.Reverb().process(frames_first, 16000, tail=0.1, channels_first=False), expected.T)
    as_double = qorvell.Reverb().process(stereo.astype(np.float64), 16000, tail=0.1)
    assert as_double.dtype == np.float32 and np.array_equal(as_double, expected)
    read_only = stereo.copy()
    read_only.flags.writeable = False
    assert np.array_equal(qorvell.Reverb().process(read_only, 16000, tail=0.1), expected)
    strided = np.repeat(stereo, 2, axis=1)[:, ::2]
    assert np.array_equal(qorvell.Reverb().process(strided, 16000, tail=0.1), expected)
    assert np.array_equal(stereo, keep)

    mono = stereo[0]
    one_d = qorvell.Reverb().process(mono, 16000, tail=0)
    assert one_d.shape == mono.shape
    assert np.array_equal(qorvell.Reverb().process(mono[np.newaxis], 16000, tail=0), one_d[np.newaxis])


def test_torch_tensors_in_and_out():
    torch = pytest.importorskip("torch")
    dry = noise_burst(2, 16000)
    expected = qorvell.Reverb().process(dry, 16000)
    wet = qorvell.Reverb().process(torch.from_numpy(dry), 16000)
    assert isinstance(wet, torch.Tensor) and wet.dtype == torch.float32
    assert np.array_equal(wet.numpy(), expected)
    with pytest.raises(ValueError, match="requires grad.*detach"):
        qorvell.Reverb().process(torch.zeros(2, 100, requires_grad=True), 16000)


def test_nan_and_infinity_are_silence_to_the_reverb():
    dry = noise_burst(2, 16000)
    spoiled = dry.copy()
    spoiled[0, 100], spoiled[1, 50], spoiled[1, 3000] = np.nan, np.inf, -np.inf
    zeroed = np.where(np.isfinite(spoiled), spoiled, 0).astype(np.float32)
    with pytest.warns(RuntimeWarning, match="3 samples that are NaN or infinite .*first at frame 50"):
        wet = qorvell.Reverb(mix=50).process(spoiled, 16000)
    # The dry part keeps what it was given (as the plug-in's does); the
    # reverb, and so every other sample, heard silence there.
    spoilt = ~np.isfinite(np.pad(spoiled, ((0, 0), (0, wet.shape[1] - spoiled.shape[1]))))
    assert not np.isfinite(wet[spoilt]).any()
    assert np.array_equal(wet[~spoilt], qorvell.Reverb(mix=50).process(zeroed, 16000)[~spoilt])


def raises(error, pattern, call):
    return (error, pattern, call)


ERRORS = {
    "integer samples": raises(TypeError, "float32 or float64, not int16", lambda r: r.process(np.zeros(100, np.int16), 48000)),
    "three channels": raises(ValueError, "3 channels; QOR VELL takes mono or stereo", lambda r: r.process(np.zeros((3, 100), np.float32), 48000)),
    "frames first": raises(ValueError, r"looks like \(frames, channels\).*audio.T", lambda r: r.process(np.zeros((1000, 2), np.float32), 48000)),
    "ambiguous": raises(ValueError, r"\(2, 2\) is ambiguous.*channels_first", lambda r: r.process(np.zeros((2, 2), np.float32), 48000)),
    "3-D": raises(ValueError, "not 3-D", lambda r: r.process(np.zeros((1, 2, 100), np.float32), 48000)),
    "a list": raises(TypeError, "NumPy array or a torch tensor, not list", lambda r: r.process([0.0] * 100, 48000)),
    "empty": raises(ValueError, "holds no frames", lambda r: r.process(np.zeros(0, np.float32), 48000)),
    "rate too low": raises(ValueError, "500 Hz is outside what QOR VELL renders: 1 kHz to 1 MHz", lambda r: r.process(np.zeros(10, np.float32), 500)),
    "rate NaN": raises(TypeError, "sample_rate must be a number", lambda r: r.process(np.zeros(10, np.float32), float("nan"))),
    "bad tail": raises(ValueError, "tail is 'auto' or seconds from 0 to 3600, not -1", lambda r: r.process(np.zeros(10, np.float32), 48000, tail=-1)),
    "tail word": raises(ValueError, "tail is 'auto' or seconds, not 'long'", lambda r: r.process(np.zeros(10, np.float32), 48000, tail="long")),
    "stream changes": raises(ValueError, "the stream runs 2 ch at 48000 Hz, this audio is 1 ch at 48000 Hz: pass reset=True",
                             lambda r: (r.process(np.zeros((2, 10), np.float32), 48000), r.process(np.zeros(10, np.float32), 48000, reset=False))),
    "unknown parameter": raises(ValueError, "unknown parameter 'room' .*'size', 'decay', 'damp', 'predelay', 'width', 'mix', 'bypass'", lambda r: r.set(room=3)),
    "out of range": raises(ValueError, "mix=150 is outside 0 .. 100 %", lambda r: r.set(mix=150)),
    "decay too short": raises(ValueError, "decay=0.1 is outside 0.2 .. 10 s", lambda r: r.set(decay=0.1)),
    "NaN value": raises(ValueError, "size must be a finite number", lambda r: r.set(size=float("nan"))),
    "text value": raises(TypeError, "mix takes a number in %, not '50'", lambda r: r.set(mix="50")),
    "switch": raises(ValueError, "bypass is a switch", lambda r: r.set(bypass=0.5)),
    "unknown preset": raises(ValueError, "unknown preset 'Cathedral' .*'Vocal Plate', 'Small Room', 'Big Hall', 'Ambient Wash', 'Tight Drums'", lambda r: r.load_preset("Cathedral")),
    "preset index": raises(ValueError, "preset 5 is out of range: 0 to 4", lambda r: r.load_preset(5)),
}


@pytest.mark.parametrize("case", ERRORS, ids=list(ERRORS))
def test_bad_input_is_one_clear_error(case):
    error, pattern, call = ERRORS[case]
    rev = qorvell.Reverb(mix=40)
    with pytest.raises(error, match=pattern) as caught:
        call(rev)
    assert "\n" not in str(caught.value)
    assert rev.values["mix"] == pytest.approx(40)  # nothing half set


def test_presets_and_values_as_the_plug_in_holds_them():
    rev = qorvell.Reverb(preset=2, mix=12.34)
    assert rev.values["size"] == 85.0 and rev.values["mix"] == pytest.approx(12.3, abs=1e-5)  # on mix's 0.1 step
    assert qorvell.Reverb(preset=" big HALL ").values == qorvell.Reverb(preset="Big Hall").values
    assert qorvell.PRESETS[2] == "Big Hall" and qorvell.PARAMETERS["decay"] == ("Decay", 0.2, 10.0, 0.01, 2.5)


def test_threads_share_nothing():
    inputs = [noise_burst(2, 48000, seconds=2.0, seed=s) for s in range(4)]
    alone = [qorvell.Reverb().process(x, 48000) for x in inputs]
    together = [None] * 4

    def work(i):
        together[i] = qorvell.Reverb().process(inputs[i], 48000)

    threads = [threading.Thread(target=work, args=(i,)) for i in range(4)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    assert all(np.array_equal(a, b) for a, b in zip(alone, together))
