#!/usr/bin/python3
"""Makes the clip the provider "Test" button sends (src/commands_home/test_clip.wav), run once by
hand and committed: 55 ms of digital silence, a short espeak-ng phrase fitted to end at about
1.37 s and scaled to a peak of 31,000, then digital silence; 33,200 samples (2.075 s) of 16 kHz
mono 16-bit PCM in a RIFF/WAVE file of exactly 66,446 bytes with an 18-byte format chunk.
Usage: make-test-clip.py OUT.wav"""
import array
import os
import struct
import subprocess
import sys
import tempfile

RATE = 16000
SAMPLES = 33200
LEAD = 880            # 55 ms
SPEECH_END = 21920    # 1.37 s
PEAK = 31000


def main():
    out = sys.argv[1]
    with tempfile.TemporaryDirectory() as tmp:
        wav = os.path.join(tmp, "s.wav")
        raw = os.path.join(tmp, "s.raw")
        subprocess.run(["espeak-ng", "-s", "170", "-w", wav, "Testing one two three."], check=True)
        # Silence trimmed at both ends, then stretched or squeezed to the speech window.
        subprocess.run(["sox", wav, "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw",
                        raw, "silence", "1", "0.01", "0.5%", "reverse", "silence", "1", "0.01", "0.5%", "reverse"],
                       check=True)
        n = os.path.getsize(raw) // 2
        want = SPEECH_END - LEAD - 16
        subprocess.run(["sox", "-r", str(RATE), "-c", "1", "-b", "16", "-e", "signed-integer", "-t", "raw", raw,
                        "-t", "raw", raw + "2", "tempo", "-s", "%.5f" % (n / want)], check=True)
        speech = array.array("h", open(raw + "2", "rb").read())
    speech = speech[:want]
    top = max(abs(x) for x in speech)
    speech = array.array("h", (int(round(x * PEAK / top)) for x in speech))
    if max(abs(x) for x in speech) != PEAK:
        speech[max(range(len(speech)), key=lambda i: abs(speech[i]))] = PEAK
    samples = array.array("h", [0] * LEAD) + speech
    samples += array.array("h", [0] * (SAMPLES - len(samples)))
    data = samples.tobytes()
    fmt = struct.pack("<HHIIHHH", 1, 1, RATE, 2 * RATE, 2, 16, 0)
    body = b"WAVE" + b"fmt " + struct.pack("<I", len(fmt)) + fmt + b"data" + struct.pack("<I", len(data)) + data
    blob = b"RIFF" + struct.pack("<I", len(body)) + body
    assert len(blob) == 66446, len(blob)
    open(out, "wb").write(blob)


if __name__ == "__main__":
    main()
