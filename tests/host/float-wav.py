#!/usr/bin/env python3
"""32-bit float WAV files for the Ardour check, sample for sample, no
conversion on the way (sox works in integers and would round them).

  float-wav.py join LEFT RIGHT OUT     two mono files as one stereo file
                                       (RIGHT may be the word silence)
  float-wav.py compare EXPORT REFERENCE [CHANNEL]
      prints how an export differs from a reference render over the
      export's length, channel by channel (a mono reference, or the
      reference's channel CHANNEL, counted from 1, is compared with every
      channel of the export); exits 1 unless bit-identical.
  float-wav.py mix EXPORT DRY WET
      the mix the export's first channel was made with, in five equal parts
      of its length: the least-squares m of export - dry = m * (wet - dry),
      where WET is the fully wet render of the same input (the crossfade is
      linear, so m is the mean of the mix over the part, weighted by the
      wet signal's level), and the first frame that differs from DRY.
"""
import array
import struct
import sys


def read(path):
    with open(path, "rb") as f:
        data = f.read()
    if data[:4] not in (b"RIFF", b"RF64") or data[8:12] != b"WAVE":
        sys.exit(f"{path}: not a WAV file")
    pos, channels, samples = 12, None, None
    while pos + 8 <= len(data):
        tag, size = data[pos:pos + 4], struct.unpack_from("<I", data, pos + 4)[0]
        body = data[pos + 8:pos + 8 + size]
        if tag == b"fmt ":
            format_tag, channels = struct.unpack_from("<HH", body)
            bits = struct.unpack_from("<H", body, 14)[0]
            if format_tag == 0xFFFE:
                format_tag = struct.unpack_from("<H", body, 24)[0]
            if format_tag != 3 or bits != 32:
                sys.exit(f"{path}: not 32-bit float")
        elif tag == b"data":
            samples = array.array("f")
            samples.frombytes(body[:len(body) // 4 * 4])
        pos += 8 + size + (size & 1)
    if channels is None or samples is None:
        sys.exit(f"{path}: no fmt or data chunk")
    return [samples[c::channels] for c in range(channels)]


def write(path, channels):
    frames = len(channels[0])
    interleaved = array.array("f", [0.0]) * (frames * len(channels))
    for c, samples in enumerate(channels):
        interleaved[c::len(channels)] = samples
    body = interleaved.tobytes()
    fmt = struct.pack("<HHIIHHH", 3, len(channels), 48000, 48000 * 4 * len(channels), 4 * len(channels), 32, 0)
    fact = struct.pack("<I", frames)
    with open(path, "wb") as f:
        f.write(b"RIFF" + struct.pack("<I", 4 + 8 + len(fmt) + 8 + len(fact) + 8 + len(body)) + b"WAVE")
        f.write(b"fmt " + struct.pack("<I", len(fmt)) + fmt)
        f.write(b"fact" + struct.pack("<I", len(fact)) + fact)
        f.write(b"data" + struct.pack("<I", len(body)) + body)


def compare(export_path, reference_path, channel=None):
    export, reference = read(export_path), read(reference_path)
    if channel is not None:
        reference = [reference[channel - 1]]
    frames = len(export[0])
    identical = len(reference[0]) >= frames
    report = []
    for c, channel in enumerate(export):
        expected = reference[c if len(reference) > 1 else 0]
        first = next((i for i in range(min(frames, len(expected))) if channel[i] != expected[i]), None)
        peak = max((abs(x) for x in channel), default=0.0)
        if first is None:
            report.append(f"ch{c + 1} identical (peak {peak:.3f})")
        else:
            identical = False
            worst = max(abs(channel[i] - expected[i]) for i in range(min(frames, len(expected))))
            report.append(f"ch{c + 1} differs from frame {first} (max |difference| {worst:.3g}, peak {peak:.3f})")
    print(f"{frames} frames: " + "; ".join(report))
    return 0 if identical else 1


def mix(export_path, dry_path, wet_path):
    export, dry, wet = read(export_path)[0], read(dry_path)[0], read(wet_path)[0]
    frames = min(len(export), len(dry), len(wet))
    parts = []
    for p in range(5):
        lo, hi = frames * p // 5, frames * (p + 1) // 5
        along = sum((export[i] - dry[i]) * (wet[i] - dry[i]) for i in range(lo, hi))
        span = sum((wet[i] - dry[i]) ** 2 for i in range(lo, hi)) or 1.0
        parts.append(f"{along / span:.3f}")
    first = next((i for i in range(frames) if export[i] != dry[i]), frames)
    print(" ".join(parts) + f" first {first}")
    return 0


if __name__ == "__main__":
    if len(sys.argv) == 5 and sys.argv[1] == "join":
        left = read(sys.argv[2])[0]
        right = read(sys.argv[3])[0] if sys.argv[3] != "silence" else array.array("f", [0.0]) * len(left)
        write(sys.argv[4], [left, right])
    elif len(sys.argv) in (4, 5) and sys.argv[1] == "compare":
        sys.exit(compare(sys.argv[2], sys.argv[3], int(sys.argv[4]) if len(sys.argv) == 5 else None))
    elif len(sys.argv) == 5 and sys.argv[1] == "mix":
        sys.exit(mix(sys.argv[2], sys.argv[3], sys.argv[4]))
    else:
        sys.exit(__doc__)
