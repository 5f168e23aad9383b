#!/usr/bin/env python3
"""Compares the samples of two 32-bit float WAV files (as kv637-render writes them).

Usage: wav-diff.py A.wav B.wav

Prints one line: the largest absolute sample difference, its level in dB relative to full
scale, and the frame and channel where it lies, or "identical". Exit codes: 0 the samples are
identical, 1 they differ (including a different length or channel count), 2 a file could not
be read. The wave module does not read float WAVs, so the RIFF chunks are walked here.
"""

import array
import math
import struct
import sys

WAVE_FORMAT_IEEE_FLOAT = 3
WAVE_FORMAT_EXTENSIBLE = 0xFFFE
FLOAT_SUBFORMAT_TAIL = b"\x00\x00\x00\x00\x10\x00\x80\x00\x00\xaa\x00\x38\x9b\x71"


def read_float_wav(path):
    with open(path, "rb") as f:
        data = f.read()
    if len(data) < 12 or data[0:4] != b"RIFF" or data[8:12] != b"WAVE":
        raise ValueError(f"{path}: not a RIFF WAVE file")

    fmt = samples = None
    pos = 12
    while pos + 8 <= len(data):
        chunk_id = data[pos:pos + 4]
        (size,) = struct.unpack_from("<I", data, pos + 4)
        body = data[pos + 8:pos + 8 + size]
        if chunk_id == b"fmt ":
            fmt = body
        elif chunk_id == b"data":
            samples = body
        pos += 8 + size + (size & 1)

    if fmt is None or samples is None or len(fmt) < 16:
        raise ValueError(f"{path}: no fmt or data chunk")

    tag, channels, rate, _, _, bits = struct.unpack_from("<HHIIHH", fmt)
    if tag == WAVE_FORMAT_EXTENSIBLE and len(fmt) >= 40:
        (tag,) = struct.unpack_from("<H", fmt, 24)
        if fmt[26:40] != FLOAT_SUBFORMAT_TAIL:
            tag = None
    if tag != WAVE_FORMAT_IEEE_FLOAT or bits != 32 or channels < 1:
        raise ValueError(f"{path}: not a 32-bit float WAV")

    values = array.array("f")
    values.frombytes(samples[:len(samples) - len(samples) % 4])
    if sys.byteorder != "little":
        values.byteswap()
    return channels, rate, values


def main(argv):
    if len(argv) != 3:
        print(__doc__.strip().splitlines()[2], file=sys.stderr)
        return 2
    try:
        a_channels, a_rate, a = read_float_wav(argv[1])
        b_channels, b_rate, b = read_float_wav(argv[2])
    except (OSError, ValueError) as e:
        print(f"wav-diff: {e}", file=sys.stderr)
        return 2

    if (a_channels, a_rate) != (b_channels, b_rate):
        print(f"format differs: {a_channels} ch {a_rate} Hz vs {b_channels} ch {b_rate} Hz")
        return 1

    # Byte-wise equality first: equal bytes are equal samples, and it is fast.
    if a.tobytes() == b.tobytes():
        print("identical")
        return 0

    largest, where = 0.0, None
    for i, (x, y) in enumerate(zip(a, b)):
        if x != y and not (math.isnan(x) and math.isnan(y)):
            d = abs(x - y) if not (math.isnan(x) or math.isnan(y)) else math.inf
            if where is None or d > largest:
                largest, where = d, i

    if len(a) != len(b):
        print(f"length differs: {len(a) // a_channels} vs {len(b) // b_channels} frames"
              + (f"; in the common part max {largest:.3g}" if where is not None else ""))
        return 1

    if where is None:
        # Only the bit patterns differ (+0 against -0, or NaN payloads).
        print("max 0 (sign of zero or NaN payload only)")
        return 1

    level = f"{20.0 * math.log10(largest):.1f} dB" if 0.0 < largest < math.inf else "inf"
    print(f"max {largest:.3g} ({level}) at frame {where // a_channels} ch {where % a_channels}")
    return 1


if __name__ == "__main__":
    sys.exit(main(sys.argv))
