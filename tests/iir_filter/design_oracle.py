#!/usr/bin/env python3
"""Checks the bilinear section designs against scipy.signal.bilinear applied to each section's
analogue prototype (no prewarping), coefficient by coefficient and by frequency response.

usage: design_oracle.py <design_dump executable>
"""
import math
import subprocess
import sys

try:
    import numpy as np
    from scipy import signal
except ImportError:
    print("scipy is not available")
    sys.exit(77)

CASES = [
    # kind, f0, q, zero_f0, zero_q, fs
    ("rp", 100.0, 0, 0, 0, 800),
    ("rp", 1000.0, 0, 0, 0, 44100),
    ("rp", 12.25, 0, 0, 0, 48000),
    ("rp", 3500.0, 0, 0, 0, 8000),
    ("rz", 100.0, 0, 0, 0, 800),
    ("rz", 1000.0, 0, 0, 0, 8000),
    ("rz", 20.0, 0, 0, 0, 44100),
    ("cp", 100.0, 0.5, 0, 0, 800),
    ("cp", 1000.0, 0.7071, 0, 0, 44100),
    ("cp", 60.0, 10.0, 0, 0, 1000),
    ("cp", 3000.0, 0.3, 0, 0, 8000),
    ("cz", 100.0, 0.5, 0, 0, 800),
    ("cz", 1000.0, 2.0, 0, 0, 48000),
    ("cz", 50.0, 0.7071, 0, 0, 8000),
    ("cpz", 100.0, 0.5, 400.0, 0.7, 8000),
    ("cpz", 1000.0, 3.0, 60.0, 0.5, 44100),
    ("cpz", 2000.0, 0.7071, 1000.0, 8.0, 48000),
    ("cpz", 150.0, 1.2, 150.0, 0.4, 1000),
]

RTOL = 1e-9


def f32(x):
    return float(np.float32(x))


def prototype(kind, f0, q, zf0, zq):
    """Analogue (b, a) in descending powers of s, as each section's comment states it."""
    w = 2 * math.pi * f32(f0)
    q = f32(q)
    if kind == "rp":
        return [w], [1.0, w]
    if kind == "rz":
        return [1.0 / w, 1.0], [1.0]
    if kind == "cp":  # only the feedback comes from the prototype
        return [w * w], [1.0, w / q, w * w]
    if kind == "cz":  # only the feed-forward comes from the prototype
        return [1.0 / (w * w), 1.0 / (q * w), 1.0], [1.0]
    wz = 2 * math.pi * f32(zf0)
    qz = f32(zq)
    return ([w * w / (wz * wz), w * w / (wz * wz) * wz / qz, w * w], [1.0, w / q, w * w])


def pad(c, n):
    c = list(c)
    return np.array(c + [0.0] * (n - len(c)))


def close(got, want, what, failures, scale=None):
    got = np.asarray(got, dtype=float)
    want = np.asarray(want, dtype=float)
    tol = RTOL * (np.max(np.abs(want)) if scale is None else scale)
    if not np.all(np.abs(got - want) <= tol):
        failures.append("%s: got %r want %r" % (what, got.tolist(), want.tolist()))


def main():
    lines = "".join("%s %r %r %r %r %d\n" % c for c in CASES)
    out = subprocess.run([sys.argv[1]], input=lines, capture_output=True, text=True, check=True).stdout.split("\n")
    failures = []
    for case, line in zip(CASES, out):
        kind, f0, q, zf0, zq, fs = case
        vals = line.split()
        ntaps = int(vals[0])
        b = np.array([float(v) for v in vals[1:1 + ntaps]])
        a = np.array([float(v) for v in vals[1 + ntaps:1 + 2 * ntaps]])
        bs, as_ = prototype(kind, f0, q, zf0, zq)
        zb, za = signal.bilinear(bs, as_, fs)
        zb, za = pad(zb, ntaps), pad(za, ntaps)
        name = "%s %r" % (kind, case)
        if kind == "cp":
            # Feedback is the transformed prototype denominator; the numerator is the fixed
            # polynomial 1, -2, -1 scaled to unit DC gain.
            close(a, za, name + " a", failures)
            close(b / b[0], [1.0, -2.0, -1.0], name + " b shape", failures)
            close([np.sum(b) / np.sum(a)], [1.0], name + " dc gain", failures)
        elif kind == "cz":
            # Feed-forward is the transformed prototype numerator over (1 + z^-1)^2, scaled by
            # -1/2; the feedback is the fixed polynomial 1, -2, -1.
            close(b, -0.5 * zb, name + " b", failures)
            close(za, [1.0, 2.0, 1.0], name + " oracle a", failures)
            close(a, [1.0, -2.0, -1.0], name + " a", failures)
        else:
            close(b, zb, name + " b", failures)
            close(a, za, name + " a", failures)
            # Frequency response against the analogue prototype at the frequencies that the
            # bilinear transform maps onto each other, s = j 2 fs tan(wd / 2).
            wd = np.linspace(0.0, 0.95 * math.pi, 40)
            _, hd = signal.freqz(b, a, worN=wd)
            _, ha = signal.freqs(bs, as_, worN=2 * fs * np.tan(wd / 2))
            close(np.abs(hd - ha) / np.maximum(np.abs(ha), 1e-300), np.zeros_like(wd), name + " response", failures,
                  scale=1e3)
    if len(out) < len(CASES):
        failures.append("design_dump printed %d lines for %d cases" % (len(out), len(CASES)))
    for f in failures:
        print("FAIL", f)
    print("%d cases, %d failures" % (len(CASES), len(failures)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
