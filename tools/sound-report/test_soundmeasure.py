#!/usr/bin/python3
"""The sound figures measured on synthetic signals whose answers are known."""
import math
import os
import sys
import tempfile
import unittest

import numpy as np

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundmeasure as sm  # noqa: E402

RATE = sm.RATE


def seconds(length):
    return np.arange(int(length * RATE)) / RATE


def tone(f0, amplitudes, length=6.0, decays=None, delay=0.0):
    """Harmonic k at amplitudes[k-1], each decaying at decays[k-1] per second,
    after `delay` seconds of silence."""
    t = seconds(length)
    x = np.zeros_like(t)
    for k, a in enumerate(amplitudes, start=1):
        rate = decays[k - 1] if decays else 0.0
        x += a * np.exp(-rate * t) * np.sin(2 * np.pi * k * f0 * t + 0.3 * k)
    return np.concatenate((np.zeros(int(delay * RATE)), x))


class Figures(unittest.TestCase):
    def test_richness_of_known_harmonics(self):
        # harmonics 2 and 3 at half and a quarter of the fundamental: 0.25 + 0.0625 of its power
        for f0, delay in ((65.4, 0.0), (261.6, 0.2), (1046.5, 0.05)):
            x = tone(f0, [1.0, 0.5, 0.25], delay=delay)
            self.assertAlmostEqual(sm.richness(x, RATE, f0), 10 * math.log10(0.3125), delta=0.1, msg=f0)

    def test_harmonics_above_the_reference_band_do_not_count(self):
        # at 2093 Hz the sixth harmonic (12.6 kHz) lies above 11 kHz
        x = tone(2093.0, [1.0, 0.0, 0.0, 0.0, 0.0, 0.5])
        self.assertLess(sm.richness(x, RATE, 2093.0), -60)

    def test_decay_figures_of_a_known_exponential(self):
        for t60 in (2.0, 4.0, 10.0, 30.0):  # 30 s falls only 12 dB in 6 s: extrapolated
            x = tone(220.0, [1.0], decays=[6.9078 / t60], delay=0.1)
            self.assertAlmostEqual(sm.t60(x, RATE), t60, delta=0.03 * t60, msg=t60)
            self.assertAlmostEqual(sm.level_at_one_second(x, RATE), -60.0 / t60, delta=0.3 + 0.02 * 60 / t60)

    def test_second_harmonic_change(self):
        # the second harmonic fades 2 dB a second against a steady fundamental: windows
        # centred at 0.65 s and 5 s lie 8.7 dB apart
        x = tone(130.8, [1.0, 0.5], decays=[0.0, 2.0 / 8.6859])
        self.assertAlmostEqual(sm.second_harmonic_change(x, RATE, 130.8), 8.7, delta=0.3)

    def test_attack_brightness(self):
        # 500 Hz and, 20 dB weaker, 4 kHz
        x = tone(500.0, [1.0, 0, 0, 0, 0, 0, 0, 0.1], length=0.2)
        self.assertAlmostEqual(sm.attack_brightness(x, RATE), -20.0, delta=0.5)

    def test_inharmonic_partials_found_where_they_are(self):
        f0 = 261.6
        t = seconds(6.0)
        bell = 0.01 * np.sin(2 * np.pi * 19.5 * f0 * t) * np.exp(-t / 0.2)
        x = tone(f0, [1.0, 0.3, 0.1]) + bell
        figures = sm.measure_note(x, RATE, 60)
        self.assertAlmostEqual(figures["bell_ratio"], 19.5, delta=0.05)
        # -40 dB at its start, and the window is centred 50 ms in
        self.assertAlmostEqual(figures["bell_db"], -40.0 + 20 * math.log10(math.exp(-0.05 / 0.2)), delta=1.0)
        self.assertIsNone(figures["mid_partial_db"])
        # strong harmonics alone leave nothing between their multiples
        self.assertEqual(sm.inharmonic_partials(tone(f0, [1.0, 0.5, 0.3], length=1.0), RATE, f0), [])


class Files(unittest.TestCase):
    def test_set_roots_read_from_a_set_file(self):
        # one unlooped zone, root 60, velocity 100, 44100 Hz, one block
        data = bytes([0x01, 0x40, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0,
                      0x00, 0x1e, 0x32, 0x22, 0x56, 0x01, 0x00, 0x60, 0x42, 0x30, 0x1f, 0x00]) + bytes(32)
        with tempfile.NamedTemporaryFile(suffix=".rks") as f:
            f.write(data)
            f.flush()
            self.assertEqual(sm.set_roots(f.name), [60])

    def test_midi_file_holds_one_note(self):
        with tempfile.NamedTemporaryFile(suffix=".mid") as f:
            sm.midi_file(f.name, 60, 100, 6.0, program=4)
            data = open(f.name, "rb").read()
        self.assertTrue(data.startswith(b"MThd"))
        self.assertIn(bytes([0xC0, 4]), data)
        self.assertIn(bytes([0x90, 60, 100]), data)
        # 6 s at 1920 ticks a second: 11520 ticks, a variable-length 0xDA 0x00
        self.assertIn(bytes([0xDA, 0x00, 0x80, 60, 0]), data)


if __name__ == "__main__":
    unittest.main()
