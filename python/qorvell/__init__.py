"""QOR VELL, the warm FDN reverb, on NumPy arrays and torch tensors.

    import qorvell
    rev = qorvell.Reverb(preset="Big Hall", mix=50.0)
    wet = rev.process(audio, sample_rate=48000, tail="auto")

The same engine as the plug-in and vell-render, with the same bits: for the
same input, rate, values and tail, the output equals vell-render's float
output sample for sample.
"""

import math
import numbers
import threading
import warnings

import numpy as np

from . import _qorvell

__all__ = ["Reverb", "RandomReverb", "PARAMETERS", "PRESETS", "LOWEST_RATE", "HIGHEST_RATE"]
__version__ = "2.0.0"

# The rates vell-render renders.
LOWEST_RATE = 1000.0
HIGHEST_RATE = 1.0e6


def _shown(x):
    return float(f"{x:.7g}")  # the float32 as written: 0.1, not 0.10000000149


# id -> (name, minimum, maximum, step, default); in the host's order.
PARAMETERS = {p[0]: (p[1], *map(_shown, p[2:6])) for p in _qorvell.parameters()}
_IDS = tuple(PARAMETERS)
_SWITCHES = {p[0] for p in _qorvell.parameters() if p[6]}
_UNITS = {"size": "%", "decay": "s", "damp": "%", "predelay": "ms", "width": "%", "mix": "%", "bypass": ""}

# The factory presets' names, index order.
PRESETS = tuple(name for name, _ in _qorvell.presets())
_PRESET_VALUES = {name: values for name, values in _qorvell.presets()}


def _quoted(names):
    return ", ".join(f"'{n}'" for n in names)


def _setting(pid, value):
    """A value in the parameter's own units, checked, as the plug-in holds it."""
    if pid not in PARAMETERS:
        raise ValueError(f"unknown parameter '{pid}' (parameters: {_quoted(_IDS)})")
    name, lowest, highest, _, _ = PARAMETERS[pid]
    if pid in _SWITCHES:
        if isinstance(value, (bool, np.bool_)) or value in (0, 1):
            return 1.0 if value else 0.0
        raise ValueError(f"{pid} is a switch: True/False or 1/0, not {value!r}")
    if isinstance(value, (bool, np.bool_)) or not isinstance(value, numbers.Real):
        raise TypeError(f"{pid} takes a number in {_UNITS[pid]}, not {value!r}")
    value = float(value)
    if not math.isfinite(value):
        raise ValueError(f"{pid} must be a finite number, not {value}")
    # Out of range is an error here, not the host's clamping: a value the
    # reverb would not play should not pass unnoticed in a script.
    if not float(np.float32(lowest)) <= float(np.float32(value)) <= float(np.float32(highest)):
        raise ValueError(f"{pid}={value:g} is outside {lowest:g} .. {highest:g} {_UNITS[pid]}".rstrip())
    return _qorvell.settle(_IDS.index(pid), value)


def _preset_name(preset):
    if isinstance(preset, numbers.Integral) and not isinstance(preset, bool):
        if 0 <= preset < len(PRESETS):
            return PRESETS[preset]
        raise ValueError(f"preset {preset} is out of range: 0 to {len(PRESETS) - 1}, or a name ({_quoted(PRESETS)})")
    if isinstance(preset, str):
        for name in PRESETS:
            if name.lower() == preset.strip().lower():
                return name
    raise ValueError(f"unknown preset {preset!r} (presets: {_quoted(PRESETS)}, or 0 to {len(PRESETS) - 1})")


class _Audio:
    """What was passed, as the engine takes it: float32 (channels, frames),
    and how to give the result back in the caller's type and layout."""

    def __init__(self, audio, channels_first):
        self.torch = None
        if type(audio).__module__.startswith("torch"):
            import torch

            if isinstance(audio, torch.Tensor):
                if audio.device.type != "cpu":
                    raise ValueError(f"the tensor is on {audio.device}; QOR VELL runs on the CPU: pass tensor.cpu()")
                if audio.requires_grad:
                    raise ValueError("the tensor requires grad; the reverb has no gradient: pass tensor.detach()")
                self.torch = torch
                audio = audio.numpy()
        if not isinstance(audio, np.ndarray):
            raise TypeError(f"audio must be a NumPy array or a torch tensor, not {type(audio).__name__}")
        if audio.dtype not in (np.float32, np.float64):
            raise TypeError(f"audio must be float32 or float64, not {audio.dtype} (scale integer samples to -1 .. 1 first)")
        self.mono = audio.ndim == 1
        self.transposed = False
        if audio.ndim == 1:
            audio = audio[np.newaxis, :]
        elif audio.ndim == 2:
            rows, columns = audio.shape
            if channels_first is None:
                if rows <= 2 and columns <= 2:
                    raise ValueError(
                        f"audio of shape {audio.shape} is ambiguous: (channels, frames) or (frames, channels)? "
                        "say which with channels_first=True or False")
                if rows > 2 and columns <= 2:
                    raise ValueError(
                        f"audio of shape {audio.shape} looks like (frames, channels); QOR VELL takes (channels, frames): "
                        "pass audio.T, or channels_first=False")
                channels_first = True
            if not channels_first:
                audio = audio.T
                self.transposed = True
        else:
            raise ValueError(f"audio must be (frames,) or (channels, frames), not {audio.ndim}-D of shape {audio.shape}")
        if audio.shape[0] not in (1, 2):
            raise ValueError(f"audio has {audio.shape[0]} channels; QOR VELL takes mono or stereo (1 or 2)")
        # A copy only where needed: the input is never written to.
        self.array = np.ascontiguousarray(audio, dtype=np.float32)

    @property
    def channels(self):
        return self.array.shape[0]

    @property
    def frames(self):
        return self.array.shape[1]

    def give_back(self, out):
        if self.mono:
            out = out[0]
        elif self.transposed:
            out = out.T
        return self.torch.from_numpy(out) if self.torch is not None else out


# Plain numbers, told apart without the numbers ABCs (a call's overhead
# counts for small chunks).
_NUMBERS = (int, float, np.integer, np.floating)


def _tail_frames(tail, sample_rate):
    if isinstance(tail, str):
        if tail == "auto":
            return -1
        raise ValueError(f"tail is 'auto' or seconds, not {tail!r}")
    if isinstance(tail, bool) or not isinstance(tail, _NUMBERS) or not 0 <= tail <= 3600:
        raise ValueError(f"tail is 'auto' or seconds from 0 to 3600, not {tail!r}")
    return math.floor(float(tail) * sample_rate + 0.5)  # rounded as vell-render rounds it


def _check_rate(sample_rate):
    if isinstance(sample_rate, bool) or not isinstance(sample_rate, _NUMBERS) or not math.isfinite(sample_rate):
        raise TypeError(f"sample_rate must be a number of Hz, not {sample_rate!r}")
    if not LOWEST_RATE <= sample_rate <= HIGHEST_RATE:
        raise ValueError(f"sample_rate {sample_rate:g} Hz is outside what QOR VELL renders: 1 kHz to 1 MHz")
    return float(sample_rate)


class Reverb:
    """The reverb with its seven parameters (by ID, in their own units) and
    its five factory presets (by name or index).

    rev = Reverb(preset="Big Hall", mix=50.0)  # the preset, then the values given
    rev.set(decay=3.2); rev.values             # {'size': 85.0, ...}

    process() returns float32 audio with the tail by vell-render's rule. Each
    instance is one stream; instances are independent, and the GIL is released
    while audio is processed, so threads run side by side.
    """

    def __init__(self, preset=None, **values):
        self._values = [PARAMETERS[pid][4] for pid in _IDS]
        self._engine = _qorvell.Engine()
        self._stream = None  # (channels, sample_rate) of the stream going on
        self._lock = threading.Lock()
        if preset is not None:
            self.load_preset(preset)
        self.set(**values)

    def load_preset(self, preset):
        """A factory preset by name (any case) or index: sets the six values it
        holds; bypass stays as it is."""
        self.set(**dict(zip(_IDS, _PRESET_VALUES[_preset_name(preset)])))

    def set(self, **values):
        """Sets parameters by ID; each is checked before any is set."""
        settled = {pid: _setting(pid, value) for pid, value in values.items()}
        with self._lock:  # not while another thread's process() reads them
            for pid, value in settled.items():
                self._values[_IDS.index(pid)] = value
            self._engine.set_values(self._values)

    @property
    def values(self):
        """The parameters' values as the reverb plays them (on their steps)."""
        return {pid: (bool(v) if pid in _SWITCHES else v) for pid, v in zip(_IDS, self._values)}

    def __repr__(self):
        shown = ", ".join(f"{pid}={v if pid in _SWITCHES else _shown(v)!r}" for pid, v in self.values.items())
        return f"qorvell.Reverb({shown})"

    def process(self, audio, sample_rate, tail="auto", reset=True, channels_first=None):
        """Reverberates audio: a NumPy array or a CPU torch tensor, float32 or
        float64, mono (frames,) or (channels, frames) with 1 or 2 channels
        (channels_first=False takes (frames, channels)). Returns float32 in the
        same type and layout, with the tail: "auto" (until -100 dBFS for 100 ms,
        at most 60 s, as vell-render), seconds, or 0.

        reset=False goes on from the last call (same rate and channels), so
        audio given in pieces, each but the last with tail=0, gives the bits of
        one call. An empty chunk is taken only then, for the tail alone.

        NaN and infinite samples are taken as silence by the reverb (the dry
        part keeps them), with a RuntimeWarning."""
        given = _Audio(audio, channels_first)
        rate = _check_rate(sample_rate)
        frames_of_tail = _tail_frames(tail, rate)
        with self._lock:
            stream = (given.channels, rate)
            if reset or self._stream is None:
                if given.frames == 0:
                    raise ValueError("audio holds no frames")
                self._engine.start(*stream)
                self._stream = stream
            elif stream != self._stream:
                raise ValueError(
                    f"the stream runs {self._stream[0]} ch at {self._stream[1]:g} Hz, this audio is {stream[0]} ch at "
                    f"{stream[1]:g} Hz: pass reset=True to start a new one")
            out, count, first = self._engine.process(given.array, frames_of_tail)
        if count:
            warnings.warn(
                f"the audio has {count} samples that are NaN or infinite (the stream's first at frame {first}); "
                "the reverb takes them as silence", RuntimeWarning, stacklevel=2)
        return given.give_back(out)

    __call__ = process


class RandomReverb:
    """Reverb for data augmentation: each item gets settings drawn at random
    within ranges, reproducibly from (seed, key) alone, so the same item gets
    the same reverb in any worker process, in any order, on every run.

    aug = RandomReverb(seed=7, ranges={"decay": (0.5, 3.0)})
    wet = aug(audio, sample_rate=16000, key=index)  # e.g. in a Dataset's __getitem__

    ranges: {id: (low, high)} for the parameters to draw (the others from
    DEFAULT_RANGES); tail as for Reverb.process.
    """

    DEFAULT_RANGES = {
        "size": (20.0, 90.0),
        "decay": (0.4, 4.0),
        "damp": (20.0, 70.0),
        "predelay": (0.0, 50.0),
        "width": (80.0, 130.0),
        "mix": (15.0, 50.0),
    }

    def __init__(self, seed=0, ranges=None, tail="auto"):
        if isinstance(seed, bool) or not isinstance(seed, numbers.Integral) or seed < 0:
            raise ValueError(f"seed must be a whole number from 0 on, not {seed!r}")
        self.seed = int(seed)
        self.tail = tail
        self.ranges = dict(self.DEFAULT_RANGES)
        for pid, bounds in (ranges or {}).items():
            if pid not in self.DEFAULT_RANGES:
                raise ValueError(f"no range for '{pid}': drawn parameters are {_quoted(self.DEFAULT_RANGES)}")
            low, high = bounds
            _setting(pid, low), _setting(pid, high)
            if low > high:
                raise ValueError(f"the range of {pid} runs from {low:g} down to {high:g}: give (low, high)")
            self.ranges[pid] = (float(low), float(high))

    def settings_for(self, key):
        """The values item `key` (a whole number from 0 on) gets."""
        if isinstance(key, bool) or not isinstance(key, numbers.Integral) or key < 0:
            raise ValueError(f"key must be a whole number from 0 on (an item's index), not {key!r}")
        draw = np.random.default_rng([self.seed, int(key)])
        return {pid: float(draw.uniform(low, high)) for pid, (low, high) in self.ranges.items()}

    def __call__(self, audio, sample_rate, key):
        return Reverb(**self.settings_for(key)).process(audio, sample_rate, tail=self.tail)
