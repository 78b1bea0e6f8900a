#!/usr/bin/python3
"""Writes reference log-Mel features for the front end's tests, straight from the formulas.

Run with Debian's /usr/bin/python3 (python3-numpy). Deterministic. Usage: gen-mel-reference.py OUTDIR

Every file is raw little-endian 32-bit floats:
  filters-80.f32, filters-128.f32   the mel filter banks (bins x 201)
  {name}.in.f32                      the input samples
  {name}-{bins}.out.f32              their features (bins x 3000)
for the inputs sine440 (1 s of a 440 Hz sine at half scale), noise (1 s of uniform noise in
[-1, 1)) and long (31 s of quiet noise over a 1 kHz tone, so only the first 30 s count).
"""
import os
import sys

import numpy as np

SR = 16000
N_FFT = 400
HOP = 160
FRAMES = 3000
WINDOW = 480000
MEL_TOP = 45.245640471924965


def mel_to_hz(m):
    return np.where(m < 15.0, m * 200.0 / 3.0, 1000.0 * np.exp((m - 15.0) * (np.log(6.4) / 27.0)))


def filters(bins):
    pts = mel_to_hz(np.arange(bins + 2, dtype=np.float64) * MEL_TOP / (bins + 1))
    hz = 40.0 * np.arange(N_FFT // 2 + 1, dtype=np.float64)
    out = np.zeros((bins, hz.size))
    for j in range(bins):
        f0, f1, f2 = pts[j], pts[j + 1], pts[j + 2]
        up = (hz - f0) / (f1 - f0)
        down = (f2 - hz) / (f2 - f1)
        out[j] = np.maximum(0.0, np.minimum(up, down)) * 2.0 / (f2 - f0)
    return out.astype(np.float32)


def log_mel(x, bank):
    x = np.asarray(x, dtype=np.float64)[:WINDOW]
    window = np.zeros(WINDOW)
    window[:x.size] = x
    # 200 samples reflected on each side, the edge itself not repeated.
    p = np.pad(window, N_FFT // 2, mode="reflect")
    i = np.arange(N_FFT)
    hann = 0.5 - 0.5 * np.cos(2.0 * np.pi * i / N_FFT)
    # The plain 400-point DFT as a matrix product, bins 0..200.
    k = np.arange(N_FFT // 2 + 1)
    dft = np.exp(-2j * np.pi * np.outer(k, i) / N_FFT)
    frames = np.stack([p[HOP * t:HOP * t + N_FFT] * hann for t in range(FRAMES)])
    power = np.abs(frames @ dft.T) ** 2                       # FRAMES x 201
    energy = bank.astype(np.float64) @ power.T                # bins x FRAMES
    v = np.log10(np.maximum(energy, 1e-10))
    v = np.maximum(v, v.max() - 8.0)
    return ((v + 4.0) / 4.0).astype(np.float32)


def write(path, array):
    np.asarray(array, dtype="<f4").tofile(path)


def main():
    if len(sys.argv) != 2:
        sys.exit("usage: gen-mel-reference.py OUTDIR")
    out = sys.argv[1]
    os.makedirs(out, exist_ok=True)
    rng = np.random.default_rng(61)
    t = np.arange(31 * SR) / SR
    inputs = {
        "sine440": (0.5 * np.sin(2 * np.pi * 440.0 * t[:SR])).astype(np.float32),
        "noise": rng.uniform(-1.0, 1.0, SR).astype(np.float32),
        "long": (0.05 * rng.uniform(-1.0, 1.0, t.size) + 0.3 * np.sin(2 * np.pi * 1000.0 * t)).astype(np.float32),
    }
    banks = {b: filters(b) for b in (80, 128)}
    for b, bank in banks.items():
        write(os.path.join(out, "filters-%d.f32" % b), bank)
    for name, x in inputs.items():
        write(os.path.join(out, name + ".in.f32"), x)
        for b, bank in banks.items():
            write(os.path.join(out, "%s-%d.out.f32" % (name, b)), log_mel(x, bank))
    with open(os.path.join(out, "stamp"), "w") as f:
        f.write("ok\n")


if __name__ == "__main__":
    main()
