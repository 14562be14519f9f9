#!/usr/bin/python3
"""The song meter on small made-up signals whose answers are known: a
step in a sine is a click and the edge of a low saw is not, a lean is found
where it is, the octave balance puts a tone in its band, and a drop that
does not rise fails the check.

    song_meter_test.py SONG_METER WORKDIR
"""
import importlib.machinery
import math
import os
import re
import subprocess
import sys
import types
import unittest

import mido
import numpy as np
from scipy.io import wavfile

RATE = 44100
METER = sys.argv.pop(1)
WORK = sys.argv.pop(1)

# The tool has no .py name: load it as a module by hand.
meter = types.ModuleType('song_meter')
meter.__file__ = METER
importlib.machinery.SourceFileLoader('song_meter', METER).exec_module(meter)

rng = np.random.default_rng(7)


def stereo(mono, left=1.0, right=1.0):
    return np.stack([mono * left, mono * right], axis=1)


def sine(freq, seconds, amplitude=0.5, phase=0.0):
    t = np.arange(int(seconds * RATE)) / RATE
    return amplitude * np.sin(2 * math.pi * freq * t + phase)


def saw(freq, seconds, amplitude=0.5):
    # Band-limited: the harmonics below 10 kHz.
    t = np.arange(int(seconds * RATE)) / RATE
    out = np.zeros_like(t)
    for k in range(1, int(10000 / freq)):
        out += np.sin(2 * math.pi * k * freq * t) / k
    return amplitude * out / 1.8


class Clicks(unittest.TestCase):
    def test_a_restarted_sine_clicks_once_where_it_restarts(self):
        first = sine(55, 1.0) * np.exp(-np.arange(RATE) / (0.3 * RATE))
        x = np.concatenate([first, sine(55, 1.0)])  # the second starts at phase 0
        clicks = meter.find_clicks(RATE, stereo(x))
        self.assertEqual(len(clicks), 1)
        self.assertAlmostEqual(clicks[0][0], 1.0, delta=0.001)

    def test_waveform_edges_noise_onsets_and_fades_are_no_clicks(self):
        cases = {
            'a low saw': saw(43.65, 2.0),
            'a noise burst out of silence': np.concatenate(
                [np.zeros(RATE // 2), 0.3 * rng.standard_normal(RATE // 2), np.zeros(RATE // 2)]),
            'a sine faded in over 20 ms': sine(55, 1.0) * np.minimum(1.0, np.arange(RATE) / (0.02 * RATE)),
        }
        for name, x in cases.items():
            with self.subTest(name):
                self.assertEqual(meter.find_clicks(RATE, stereo(x)), [])


class Balance(unittest.TestCase):
    def run_balance(self, x, limit=1.5):
        path = os.path.join(WORK, 'balance.wav')
        wavfile.write(path, RATE, x.astype(np.float32))
        return subprocess.run([METER, 'balance', path, '--limit', str(limit)], capture_output=True, text=True)

    def test_a_lean_to_the_right_is_found_where_it_is(self):
        noise = 0.1 * rng.standard_normal(12 * RATE)
        gains = np.ones(12 * RATE)
        gains[6 * RATE:9 * RATE] = 10 ** (2.0 / 20)
        x = np.stack([noise, noise * gains], axis=1)
        done = self.run_balance(x)
        self.assertEqual(done.returncode, 1, done.stdout)
        self.assertIn('2.00 dB to the right at 6.0-9.0 s', done.stdout)

    def test_a_centred_mix_passes(self):
        done = self.run_balance(stereo(0.1 * rng.standard_normal(8 * RATE)))
        self.assertEqual(done.returncode, 0, done.stdout)


class Octaves(unittest.TestCase):
    def test_two_tones_of_equal_power_share_it_in_their_octaves(self):
        x = stereo(sine(125, 4.0, 0.3) + sine(2000, 4.0, 0.3))
        bands = dict(meter.octave_balance(RATE, x))
        self.assertAlmostEqual(bands[125.0], -3.01, delta=0.1)
        self.assertAlmostEqual(bands[2000.0], -3.01, delta=0.1)
        self.assertLess(bands[500.0], -40.0)


class Sections(unittest.TestCase):
    """Eight bars of a 997 Hz tone at -20 LUFS, then four at the level given."""

    def render(self, rise_db):
        bar = 4 * 0.5  # 120 BPM
        quiet = sine(997, 8 * bar, 0.1)
        loud = sine(997, 4 * bar, 0.1 * 10 ** (rise_db / 20))
        wav = os.path.join(WORK, f'sections-{rise_db}.wav')
        wavfile.write(wav, RATE, stereo(np.concatenate([quiet, loud])).astype(np.float32))
        mid = mido.MidiFile(ticks_per_beat=96)
        track = mido.MidiTrack([mido.MetaMessage('set_tempo', tempo=500000), mido.MetaMessage('marker', text='calm'),
                                mido.MetaMessage('marker', text='drop', time=8 * 4 * 96),
                                mido.MetaMessage('marker', text='end', time=4 * 4 * 96)])
        mid.tracks.append(track)
        midi = os.path.join(WORK, 'sections.mid')
        mid.save(midi)
        return subprocess.run([METER, 'sections', wav, '--midi', midi, '--drops', '9'], capture_output=True,
                              text=True)

    def test_the_rise_is_measured_and_judged(self):
        for rise, code in ((3.0, 0), (1.0, 1)):
            with self.subTest(rise=rise):
                done = self.render(rise)
                self.assertEqual(done.returncode, code, done.stdout + done.stderr)
                row = next(line for line in done.stdout.splitlines() if line.split()[:1] == ['9'])
                before, after, measured = re.search(r'(-?[0-9.]+) +(-?[0-9.]+) +(-?[0-9.]+) +drop', row).groups()
                self.assertEqual((before, after, measured), ('-20.0', f'{-20 + rise:.1f}', f'{rise:.1f}'))

if __name__ == '__main__':
    os.makedirs(WORK, exist_ok=True)
    unittest.main()
