"""The sound figures of a tine piano voice, measured on a rendered note.

One module for the sound report, the reference table and the test of the
default sets. A probe is keys 36 to 96 by octaves at velocities 30, 64, 100 and
127, each note held 6 s and rendered alone at 48 kHz, mono, no effects. Every
figure is taken below 11 kHz, the top of the reference recording.
"""
import json
import math
import os
import shutil
import struct
import subprocess
import tempfile

import numpy as np

RATE = 48000
PROBE_KEYS = (36, 48, 60, 72, 84, 96)
PROBE_VELOCITIES = (30, 64, 100, 127)
HELD_SECONDS = 6.0
TOP_HZ = 11000.0

RICHNESS_SPAN = (0.3, 1.0)  # seconds after the onset
LATE_SPAN = (4.0, 6.0)
ATTACK_SECONDS = 0.03
BELL_SECONDS = 0.1
FRAME_SECONDS = 0.05  # level envelope: RMS over 50 ms, every 10 ms
HOP_SECONDS = 0.01

# Parameters that switch every effect off and leave the tine layer silent.
DRY_PARAMETERS = {
    "tinemix": 0, "tremon": 0, "driveon": 0, "eqon": 0, "choruson": 0, "reverbon": 0,
    "mainout": 1, "attack": 0, "decay": 0, "sustain": 1, "release": 0.1,
}


def key_hz(key):
    return 440.0 * 2.0 ** ((key - 69) / 12.0)


def db(power_ratio):
    return 10.0 * math.log10(max(power_ratio, 1e-30))


# ---------------------------------------------------------------- figures

def onset(x):
    """Index of the first sample above 1 % of the peak."""
    peak = np.max(np.abs(x))
    if peak <= 0:
        return 0
    return int(np.argmax(np.abs(x) > 0.01 * peak))


def level_envelope(x, rate):
    """RMS level in dB over 50 ms frames every 10 ms, and each frame's centre time."""
    frame, hop = int(FRAME_SECONDS * rate), int(HOP_SECONDS * rate)
    if len(x) < frame:
        return np.zeros(0), np.zeros(0)
    count = 1 + (len(x) - frame) // hop
    squares = np.concatenate(([0.0], np.cumsum(np.asarray(x, float) ** 2)))
    starts = np.arange(count) * hop
    power = (squares[starts + frame] - squares[starts]) / frame
    return (starts + frame / 2) / rate, 10.0 * np.log10(np.maximum(power, 1e-30))


def harmonic_powers(segment, rate, f0, count):
    """Power of harmonics 1..count (0 where above TOP_HZ): the spectrum summed within
    a quarter of f0 of each multiple, Blackman-Harris windowed."""
    n = len(segment)
    window = np.blackman(n)
    spectrum = np.abs(np.fft.rfft(segment * window, 4 * n)) ** 2
    hz = np.fft.rfftfreq(4 * n, 1.0 / rate)
    powers = np.zeros(count)
    for k in range(1, count + 1):
        if k * f0 > TOP_HZ:
            break
        band = np.abs(hz - k * f0) <= 0.25 * f0
        powers[k - 1] = spectrum[band].sum()
    return powers


def span(x, rate, start, seconds):
    begin, end = int(start[0] * rate), int(start[1] * rate)
    return x[seconds + begin: seconds + end]


def richness(x, rate, f0, at=None):
    """Power of harmonics 2 to 8 against the fundamental (dB), 0.3 to 1.0 s after the onset."""
    at = onset(x) if at is None else at
    p = harmonic_powers(span(x, rate, RICHNESS_SPAN, at), rate, f0, 8)
    return db(p[1:].sum() / max(p[0], 1e-30))


def second_harmonic_change(x, rate, f0, at=None):
    """How far the second harmonic against the fundamental moves (dB) from 0.3-1 s to 4-6 s."""
    at = onset(x) if at is None else at
    early = harmonic_powers(span(x, rate, RICHNESS_SPAN, at), rate, f0, 2)
    late = harmonic_powers(span(x, rate, LATE_SPAN, at), rate, f0, 2)
    if late[0] <= 0 or early[0] <= 0:
        return float("nan")
    return db(early[1] / early[0]) - db(late[1] / late[0])


def level_at_one_second(x, rate, at=None):
    """Level 1 s after the onset against the loudest frame (dB)."""
    at = onset(x) if at is None else at
    t, level = level_envelope(x[at:], rate)
    return float(np.interp(1.0, t, level) - level.max())


def t60(x, rate, at=None):
    """Seconds to fall 60 dB: a straight line through the level in dB from 5 to 35 dB
    below the peak, extrapolated where the note ends before it falls that far."""
    at = onset(x) if at is None else at
    t, level = level_envelope(x[at:], rate)
    top = int(np.argmax(level))
    t, level = t[top:], level[top:] - level[top]
    below = np.nonzero(level <= -5.0)[0]
    if len(below) == 0:
        return float("inf")
    first = below[0]
    last = np.nonzero(level > -35.0)[0][-1] + 1
    if last - first < 20:  # under 0.2 s of decay to fit: take what follows the peak
        first = min(first, max(0, last - 20))
    slope = np.polyfit(t[first:last], level[first:last], 1)[0]
    return float("inf") if slope >= 0 else float(-60.0 / slope)


def band_energy(segment, rate, low, high):
    spectrum = np.abs(np.fft.rfft(segment * np.hanning(len(segment)), 8 * len(segment))) ** 2
    hz = np.fft.rfftfreq(8 * len(segment), 1.0 / rate)
    return spectrum[(hz >= low) & (hz <= high)].sum()


def attack_brightness(x, rate, at=None):
    """Energy from 2 to 11 kHz against 20 Hz to 11 kHz (dB) in the first 30 ms."""
    at = onset(x) if at is None else at
    segment = x[at: at + int(ATTACK_SECONDS * rate)]
    return db(band_energy(segment, rate, 2000.0, TOP_HZ) / band_energy(segment, rate, 20.0, TOP_HZ))


def inharmonic_partials(x, rate, f0, at=None):
    """Spectral peaks of the first 100 ms that lie away from every whole multiple
    of f0 (by more than a quarter of f0), below 11 kHz: (ratio to f0, dB against the
    strongest peak), strongest first."""
    at = onset(x) if at is None else at
    segment = x[at: at + int(BELL_SECONDS * rate)]
    n = len(segment)
    size = 16 * n
    a = [0.35875, 0.48829, 0.14128, 0.01168]  # Blackman-Harris: sidelobes under -92 dB
    i = np.arange(n) * 2 * np.pi / (n - 1)
    window = a[0] - a[1] * np.cos(i) + a[2] * np.cos(2 * i) - a[3] * np.cos(3 * i)
    spectrum = np.abs(np.fft.rfft(segment * window, size)) ** 2
    hz = np.fft.rfftfreq(size, 1.0 / rate)
    level = 10 * np.log10(np.maximum(spectrum, 1e-30) / spectrum[hz <= TOP_HZ].max())
    lobe = int(4 * size / n)  # the window's main lobe half-width in bins
    found = []
    for k in range(1 + lobe, len(hz) - lobe):
        if hz[k] > TOP_HZ or hz[k] < 0.5 * f0:
            continue
        if level[k] < -90 or level[k] < level[k - lobe: k + lobe + 1].max():
            continue
        ratio = hz[k] / f0
        if abs(ratio - round(ratio)) > 0.25:
            found.append((ratio, float(level[k])))
    return sorted(found, key=lambda p: -p[1])


def strongest_in(partials, low, high):
    inside = [p for p in partials if low <= p[0] <= high]
    return inside[0] if inside else None


def measure_note(x, rate, key):
    """Every figure of one rendered note."""
    x = np.asarray(x, float)
    f0 = key_hz(key)
    at = onset(x)
    partials = inharmonic_partials(x, rate, f0, at)
    bell = strongest_in(partials, 15.0, 22.0)
    side = strongest_in(partials, 5.0, 8.0)
    t, level = level_envelope(x[at:], rate)
    return {
        "peak_db": float(level.max()),
        "richness": richness(x, rate, f0, at),
        "level_1s": level_at_one_second(x, rate, at),
        "t60": t60(x, rate, at),
        "attack": attack_brightness(x, rate, at),
        "h2_change": second_harmonic_change(x, rate, f0, at),
        "bell_ratio": bell[0] if bell else None,
        "bell_db": bell[1] if bell else None,
        "mid_partial_db": side[1] if side else None,
    }


def decay_curve(x, rate):
    """(seconds, dB against the peak) after the onset, for plotting."""
    t, level = level_envelope(x[onset(x):], rate)
    return t, level - level.max()


# ---------------------------------------------------------------- rendering

def midi_file(path, key, velocity, seconds, program=None):
    """A one-note standard MIDI file: the key pressed at 0 and released after `seconds`."""
    ticks = 960  # per quarter note, at 120 bpm: 1920 ticks a second

    def vlq(n):
        out = [n & 0x7F]
        n >>= 7
        while n:
            out.insert(0, 0x80 | (n & 0x7F))
            n >>= 7
        return bytes(out)

    events = b""
    if program is not None:
        events += vlq(0) + bytes([0xC0, program])
    events += vlq(0) + bytes([0x90, key, velocity])
    events += vlq(int(round(seconds * 1920))) + bytes([0x80, key, 0])
    events += vlq(0) + b"\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, ticks))
        f.write(b"MTrk" + struct.pack(">I", len(events)) + events)


def read_mono(path):
    import soundfile
    x, rate = soundfile.read(path, dtype="float64", always_2d=True)
    return x.mean(axis=1), rate


def render_tolvek(renderer, folder, set_name, key, velocity, work, extra=None, seconds=HELD_SECONDS):
    """One held note through tolvek-render: the mono dry signal at 48 kHz."""
    mid = os.path.join(work, "note.mid")
    wav = os.path.join(work, "note_%s_%d_%d.wav" % (set_name.replace(" ", "_"), key, velocity))
    midi_file(mid, key, velocity, seconds)
    parameters = dict(DRY_PARAMETERS)
    parameters.update(extra or {})
    command = [renderer, "--quiet", "--mono", "--format", "float32", "--rate", str(RATE), "--tail", "0",
               "--samples", folder, "--sample-set", set_name]
    for name, value in parameters.items():
        command += ["--set", "%s=%s" % (name, value)]
    subprocess.run(command + [mid, wav], check=True, stdout=subprocess.DEVNULL)
    x, rate = read_mono(wav)
    os.remove(wav)
    return x[: int(seconds * RATE)]


def probe_set(renderer, folder, set_name, keys=PROBE_KEYS, velocities=PROBE_VELOCITIES, extra=None, keep=None):
    """{(key, velocity): figures} for a set of a sample folder; `keep` collects the signals."""
    figures = {}
    with tempfile.TemporaryDirectory() as work:
        for key in keys:
            for velocity in velocities:
                x = render_tolvek(renderer, folder, set_name, key, velocity, work, extra)
                figures[(key, velocity)] = measure_note(x, RATE, key)
                if keep is not None:
                    keep[(key, velocity)] = x
    return figures


# ---------------------------------------------------------------- the reference table

REFERENCE_PATH = os.path.join(os.path.dirname(os.path.abspath(__file__)), "reference.json")


def load_reference(path=REFERENCE_PATH):
    with open(path) as f:
        table = json.load(f)
    return {int(key): figures for key, figures in table["velocity_100"].items()}, table


def json_ready(value):
    if isinstance(value, float):
        if math.isinf(value):
            return "inf"
        return round(value, 2)
    return value


def from_json(value):
    return float("inf") if value == "inf" else value


def find_renderer(build):
    path = os.path.join(build, "bin", "tolvek-render")
    return path if os.path.exists(path) else shutil.which("tolvek-render")


# ---------------------------------------------------------------- the figures to meet

def set_roots(path):
    """The root notes of a set file's zones, read from its zone headers."""
    with open(path, "rb") as f:
        data = f.read()
    position = 8 * 12 + 6

    def take(n):
        nonlocal position
        first = position // 8
        word = int.from_bytes(data[first: first + 8], "little")
        value = (word >> (position % 8)) & ((1 << n) - 1)
        position += n
        return value

    roots = []
    for _ in range(data[0]):
        looped = take(1)
        roots.append(take(8))
        take(8)
        take(17)
        blocks = take(20)
        take(1)
        if looped:
            take(19)
            take(20)
            take(7)
        for _ in range(blocks):
            width = take(4) + 1
            position += 64 * width
    return sorted(set(roots))


def evenness(renderer, folder, set_name, roots, velocity=100, seconds=1.2):
    """{root: (peak level dB, richness dB)} of every root note, played alone."""
    found = {}
    with tempfile.TemporaryDirectory() as work:
        for root in roots:
            x = render_tolvek(renderer, folder, set_name, root, velocity, work, seconds=seconds)
            found[root] = (float(level_envelope(x[onset(x):], RATE)[1].max()), richness(x, RATE, key_hz(root)))
    return found


def checks(figures, reference, richness_band, even=None):
    """Every figure to meet, as (what, measured, wanted, passed) rows."""
    rows = []

    def row(what, measured, wanted, passed):
        rows.append((what, measured, wanted, bool(passed)))

    def near(name, key, band, what):
        ours, theirs = figures[(key, 100)][name], from_json(reference[key][name])
        row("%s at key %d" % (what, key), "%.1f" % ours, "%.1f +-%g" % (theirs, band), abs(ours - theirs) <= band)

    for key in (36, 48, 60, 72):
        near("richness", key, richness_band, "richness (dB)")
    for key, most in ((84, -28.0), (96, -38.0)):
        r = figures[(key, 100)]["richness"]
        row("richness (dB) at key %d" % key, "%.1f" % r, "<= %g" % most, r <= most)
    for key in (36, 48, 60):
        rise = figures[(key, 127)]["richness"] - figures[(key, 30)]["richness"]
        row("bark: richness rise 30->127 at key %d" % key, "%.1f" % rise, ">= 10", rise >= 10.0)
    for key, band in ((36, 3), (48, 3), (60, 3), (72, 5)):
        near("level_1s", key, band, "level at 1 s (dB)")
    row("T60 (s) at key 48", "%.1f" % figures[(48, 100)]["t60"], ">= 20", figures[(48, 100)]["t60"] >= 20.0)
    row("T60 (s) at key 96", "%.1f" % figures[(96, 100)]["t60"], "<= 3", figures[(96, 100)]["t60"] <= 3.0)
    for key in (72, 84):
        near("attack", key, 8, "attack 2-11 kHz (dB)")
    for key in (36, 48):
        change = figures[(key, 100)]["h2_change"]
        row("2nd harmonic change (dB) at key %d" % key, "%.1f" % change, ">= 8", change >= 8.0)
    for key in (48, 60):
        f = figures[(key, 100)]
        bell = f["bell_ratio"] is not None and -55.0 <= f["bell_db"] <= -30.0
        text = "none" if f["bell_ratio"] is None else "%.1f x f0, %.0f dB" % (f["bell_ratio"], f["bell_db"])
        row("bell partial at key %d" % key, text, "15-22 x f0, -55..-30 dB", bell)
        mid = f["mid_partial_db"]
        row("partial 5-8 x f0 at key %d" % key, "none" if mid is None else "%.0f dB" % mid, "none above -60",
            mid is None or mid <= -60.0)
    for key in PROBE_KEYS:
        peaks = [figures[(key, v)]["peak_db"] for v in PROBE_VELOCITIES]
        row("louder with velocity at key %d" % key, " < ".join("%.0f" % p for p in peaks), "rising",
            all(b > a for a, b in zip(peaks, peaks[1:])))
    if even:
        roots = sorted(even)
        worst_level, worst_rich, worst_at = 0.0, 0.0, (roots[0], roots[0])
        for i in range(1, len(roots) - 1):
            smooth = 0.5 * (even[roots[i - 1]][0] + even[roots[i + 1]][0])
            if abs(even[roots[i]][0] - smooth) > abs(worst_level):
                worst_level, worst_at = even[roots[i]][0] - smooth, (roots[i], worst_at[1])
        for a, b in zip(roots, roots[1:]):
            if abs(even[b][1] - even[a][1]) > abs(worst_rich):
                worst_rich, worst_at = even[b][1] - even[a][1], (worst_at[0], a)
        row("even: root level off its neighbours' line (worst, root %d)" % worst_at[0], "%.1f" % worst_level,
            "within 3", abs(worst_level) <= 3.0)
        row("even: richness step between neighbouring roots (worst, from %d)" % worst_at[1], "%.1f" % worst_rich,
            "within 4", abs(worst_rich) <= 4.0)
    return rows


def level_range(figures, key):
    return figures[(key, 127)]["peak_db"] - figures[(key, 30)]["peak_db"]


def print_side_by_side(columns, velocity=100, out=None):
    """One table per figure: a row per key, a column per source (name, figures)."""
    import sys
    out = out or sys.stdout
    names = [("richness", "richness: harmonics 2-8 against the fundamental, 0.3-1.0 s (dB)"),
             ("level_1s", "level at 1 s against the peak (dB)"),
             ("t60", "T60 (s)"),
             ("attack", "energy 2-11 kHz against 20 Hz-11 kHz, first 30 ms (dB)"),
             ("h2_change", "2nd harmonic against the fundamental, change 0.3-1 s to 4-6 s (dB)"),
             ("bell_ratio", "strongest inharmonic partial 15-22 x f0, first 100 ms (x f0)"),
             ("bell_db", "  its level against the strongest peak (dB)")]
    header = "| key | " + " | ".join(name for name, _ in columns) + " |"
    for name, title in names:
        out.write("\n%s, velocity %d\n\n%s\n|---|%s\n" % (title, velocity, header, "---|" * len(columns)))
        for key in PROBE_KEYS:
            cells = []
            for _, figures in columns:
                value = from_json(figures[(key, velocity)][name]) if (key, velocity) in figures else None
                cells.append("" if value is None or (isinstance(value, float) and math.isnan(value))
                             else "%.1f" % value)
            out.write("| %d | %s |\n" % (key, " | ".join(cells)))
