#!/usr/bin/env python3
"""Writes synthetic pieces that behave like music for fingerprint measurements.

    tools/music_like_pieces.py OUTDIR [NUMBER ...]

writes pieces 1 to 12 (or the numbered ones) of 45 seconds each.

Each piece (piece-01.wav ...; 44100 Hz, 16-bit stereo) is different: its own
tempo (84-150 BPM), key, mode, four-chord progression and a mix of four to
seven instruments out of plucked string (Karplus-Strong), FM electric piano,
bass, detuned-saw pad, square lead with vibrato, kick, snare and hi-hat,
panned across the stereo field, with a little reverb.  Some pieces start at
once, some with a short fade-in.  Only the standard library is used; the
output depends on nothing but the piece number.
"""
import array
import math
import random
import struct
import sys
import wave

RATE = 44100


def note_hz(midi):
    return 440.0 * 2.0 ** ((midi - 69) / 12.0)


class Mix:
    def __init__(self, seconds):
        self.n = int(seconds * RATE)
        self.left = array.array("d", bytes(8 * self.n))
        self.right = array.array("d", bytes(8 * self.n))

    def add(self, start, samples, pan, gain):
        """Adds mono samples at start (seconds), pan -1 (left) .. 1 (right)."""
        i0 = int(start * RATE)
        gl = gain * math.cos((pan + 1) * math.pi / 4)
        gr = gain * math.sin((pan + 1) * math.pi / 4)
        left, right, n = self.left, self.right, self.n
        for k, s in enumerate(samples):
            i = i0 + k
            if i >= n:
                break
            left[i] += gl * s
            right[i] += gr * s


def pluck(hz, seconds, rng, bright=0.5):
    period = max(2, int(RATE / hz))
    buf = [rng.uniform(-1, 1) for _ in range(period)]
    out = []
    idx = 0
    decay = 0.996
    for _ in range(int(seconds * RATE)):
        a = buf[idx]
        b = buf[(idx + 1) % period]
        buf[idx] = decay * (bright * a + (1 - bright) * 0.5 * (a + b))
        out.append(a)
        idx = (idx + 1) % period
    return out


def epiano(hz, seconds):
    out = []
    w = 2 * math.pi * hz / RATE
    for k in range(int(seconds * RATE)):
        t = k / RATE
        env = math.exp(-3.0 * t)
        index = 2.5 * math.exp(-8.0 * t)
        out.append(env * math.sin(w * k + index * math.sin(w * k)))
    return out


def bass(hz, seconds):
    out = []
    phase = 0.0
    y = 0.0
    n = int(seconds * RATE)
    for k in range(n):
        phase = (phase + hz / RATE) % 1.0
        saw = 2 * phase - 1
        y += 0.08 * (saw - y)  # one-pole low-pass
        env = min(1.0, k / 200) * math.exp(-2.0 * k / RATE) * min(1.0, (n - k) / 300)
        out.append(env * y * 2.5)
    return out


def pad(hzs, seconds):
    out = []
    phases = [0.0] * (3 * len(hzs))
    freqs = []
    for hz in hzs:
        freqs += [hz * 0.996, hz, hz * 1.004]
    y = 0.0
    n = int(seconds * RATE)
    for k in range(n):
        s = 0.0
        for j, f in enumerate(freqs):
            phases[j] = (phases[j] + f / RATE) % 1.0
            s += 2 * phases[j] - 1
        y += 0.03 * (s - y)
        env = min(1.0, k / (0.4 * RATE)) * min(1.0, (n - k) / (0.3 * RATE))
        out.append(env * y / len(freqs))
    return out


def lead(hz, seconds):
    out = []
    phase = 0.0
    n = int(seconds * RATE)
    for k in range(n):
        t = k / RATE
        f = hz * (1 + 0.006 * math.sin(2 * math.pi * 5.5 * t))
        phase = (phase + f / RATE) % 1.0
        env = min(1.0, k / 300) * min(1.0, (n - k) / 600)
        out.append(env * (1.0 if phase < 0.5 else -1.0))
    return out


def kick(seconds=0.35):
    out = []
    phase = 0.0
    for k in range(int(seconds * RATE)):
        t = k / RATE
        f = 45 + 90 * math.exp(-30 * t)
        phase += 2 * math.pi * f / RATE
        out.append(math.exp(-9 * t) * math.sin(phase))
    return out


def snare(rng, seconds=0.2):
    return [math.exp(-18 * k / RATE) * (0.7 * rng.uniform(-1, 1) + 0.4 * math.sin(2 * math.pi * 185 * k / RATE))
            for k in range(int(seconds * RATE))]


def hihat(rng, seconds=0.06):
    out = []
    prev = 0.0
    for k in range(int(seconds * RATE)):
        x = rng.uniform(-1, 1)
        out.append(math.exp(-60 * k / RATE) * (x - prev))  # first difference: high-pass
        prev = x
    return out


def reverb(mix, amount):
    for channel, delays in ((mix.left, (1557, 1617, 1491, 1422)), (mix.right, (1277, 1356, 1188, 1116))):
        dry = array.array("d", channel)
        for d in delays:
            comb = array.array("d", bytes(8 * len(dry)))
            for i in range(d, len(dry)):
                comb[i] = dry[i - d] + 0.7 * comb[i - d]
            for i in range(len(dry)):
                channel[i] += amount * 0.25 * comb[i]


def piece(number, seconds):
    rng = random.Random(number * 7919)
    mix = Mix(seconds)
    bpm = rng.randint(84, 150)
    beat = 60.0 / bpm
    root = rng.randint(40, 52)
    modes = {"major": [0, 2, 4, 5, 7, 9, 11], "minor": [0, 2, 3, 5, 7, 8, 10], "dorian": [0, 2, 3, 5, 7, 9, 10]}
    scale = modes[rng.choice(sorted(modes))]
    progression = rng.choice([[0, 5, 3, 4], [0, 3, 4, 0], [0, 4, 5, 3], [5, 3, 0, 4], [0, 6, 5, 4]])
    pool = ["pluck", "epiano", "bass", "pad", "lead", "drums"]
    chosen = set(rng.sample(pool, rng.randint(3, 5))) | {"bass" if rng.random() < 0.7 else "pluck"}
    if rng.random() < 0.8:
        chosen.add("drums")
    pans = {name: rng.uniform(-0.7, 0.7) for name in pool}
    fade_in = rng.random() < 0.4

    def degree(d, octave=0):
        return root + 12 * (octave + d // 7) + scale[d % 7]

    bar = 4 * beat
    t_bar = 0.0
    bar_index = 0
    while t_bar < seconds:
        chord = progression[(bar_index // 2) % 4]
        triad = [degree(chord + i, 1) for i in (0, 2, 4)]
        if "pad" in chosen and bar_index % 2 == 0:
            mix.add(t_bar, pad([note_hz(m) for m in triad], 2 * bar), pans["pad"], 0.35)
        if "bass" in chosen:
            pattern = rng.choice([[0, 2], [0, 1.5, 2, 3.5], [0, 0.75, 2, 2.75, 3.5]])
            for p in pattern:
                mix.add(t_bar + p * beat, bass(note_hz(degree(chord, -1)), 0.45 * beat * 2), 0.0, 0.45)
        if "pluck" in chosen:
            step = rng.choice([0.5, 0.25])
            k = 0
            while k * step < 4:
                m = triad[rng.randrange(3)] + 12 * rng.choice([0, 0, 1])
                mix.add(t_bar + k * step * beat, pluck(note_hz(m), 0.9, rng, rng.uniform(0.3, 0.7)), pans["pluck"], 0.5)
                k += 1
        if "epiano" in chosen:
            for p in rng.choice([[0, 2], [0, 1, 2, 3], [0.5, 1.5, 2.5, 3.5]]):
                for m in triad:
                    mix.add(t_bar + p * beat, epiano(note_hz(m), 1.2 * beat), pans["epiano"], 0.22)
        if "lead" in chosen and bar_index % 4 in (2, 3):
            p = 0.0
            while p < 4:
                length = rng.choice([0.5, 1, 1.5])
                m = degree(chord + rng.choice([0, 2, 4, 7, 9]), 2)
                mix.add(t_bar + p * beat, lead(note_hz(m), min(length, 4 - p) * beat * 0.9), pans["lead"], 0.12)
                p += length
        if "drums" in chosen:
            for b in range(4):
                if b % 2 == 0 or rng.random() < 0.2:
                    mix.add(t_bar + b * beat, kick(), 0.0, 0.8)
                if b % 2 == 1:
                    mix.add(t_bar + b * beat, snare(rng), 0.1, 0.45)
            for h in range(8):
                mix.add(t_bar + h * 0.5 * beat, hihat(rng), pans["drums"], 0.25 if h % 2 else 0.4)
        t_bar += bar
        bar_index += 1

    reverb(mix, rng.uniform(0.1, 0.3))
    peak = max(max(abs(x) for x in mix.left), max(abs(x) for x in mix.right)) or 1.0
    gain = 0.89 / peak
    frames = bytearray()
    for i in range(mix.n):
        g = gain * (min(1.0, i / (1.5 * RATE)) if fade_in else 1.0)
        frames += struct.pack("<hh", int(round(32767 * g * mix.left[i])), int(round(32767 * g * mix.right[i])))
    return bytes(frames)


def main():
    out = sys.argv[1]
    numbers = [int(a) for a in sys.argv[2:]] or list(range(1, 13))
    seconds = 45.0
    for number in numbers:
        path = "%s/piece-%02d.wav" % (out, number)
        with wave.open(path, "wb") as w:
            w.setnchannels(2)
            w.setsampwidth(2)
            w.setframerate(RATE)
            w.writeframes(piece(number, seconds))
        print(path, flush=True)


if __name__ == "__main__":
    main()
