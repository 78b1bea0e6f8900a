#!/usr/bin/python3
"""Makes the built-in speech clip (src/local_provider/builtin_clip.wav), run once by hand and committed:
about 2.2 s of espeak-ng speech followed by silence, 46,400 samples of 16 kHz mono 16-bit PCM in
a RIFF/WAVE file of exactly 92,846 bytes with an 18-byte format chunk.
Usage: make-builtin-clip.py OUT.wav"""
import struct
import subprocess
import sys
import tempfile
import os

SAMPLES = 46400


def main():
    out = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "s.wav")
        raw = os.path.join(tmp, "s.raw")
        subprocess.run(["espeak-ng", "-s", "150", "-w", wav, "This is a test of the speech model."], check=True)
        subprocess.run(["sox", wav, "-r", "16000", "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw],
                       check=True)
        data = open(raw, "rb").read()
    data = data[: 2 * SAMPLES]
    data += b"\0" * (2 * SAMPLES - len(data))
    fmt = struct.pack("<HHIIHHH", 1, 1, 16000, 32000, 2, 16, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    blob = b"RIFF" + struct.pack("<I", len(body)) + body
    assert len(blob) == 92846, len(blob)
    open(out, "wb").write(blob)


if __name__ == "__main__":
    main()
