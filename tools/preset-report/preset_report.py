#!/usr/bin/env python3
"""The factory presets measured on one fixed phrase, played through tolvek-render
with each default set: level, brightness, modulation depth and tail, printed as
the README's table, and a spectrogram strip of the phrase through each preset
(docs/presets.png).

    /usr/bin/python3 tools/preset-report/preset_report.py [--build build] [--plot docs/presets.png]

The phrase (8 s at 48 kHz): a four-note chord under a rising melody (0-2.5 s),
a held chord (2.5-5.5 s, where the modulation depth is measured), four short
loud notes, and a last note released at 7.0 s, after which the tail is timed.
"""
import argparse
import math
import os
import struct
import subprocess
import sys
import tempfile

import numpy as np

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
sys.path.insert(0, os.path.join(ROOT, "tools", "sound-report"))
sys.path.insert(0, os.path.join(ROOT, "tools", "demo"))
import soundmeasure  # noqa: E402
from make_demo_mid import note, track  # noqa: E402

RATE = 48000
TICKS = 480          # per quarter note; at 120 bpm one tick is 1/960 s
TEMPO_US = 500000
SETS = ("Tolvek Suitcase.rks", "Tolvek Stage.rks")
PHRASE_END = 7.0     # the last key goes up here
TAIL_SECONDS = 4.0
HELD_SPAN = (3.0, 5.5)
TAIL_DROP_DB = 40.0


def ticks(seconds):
    return int(round(seconds * 960))


def write_phrase(path):
    events = [(0, b"\xff\x51\x03" + TEMPO_US.to_bytes(3, "big"), -1)]
    for key in (48, 52, 55, 59):
        note(events, 0, ticks(2.5), key, 80)
    for k, key in enumerate((72, 76, 79, 84)):
        note(events, ticks(0.5 * k), ticks(0.4), key, 90 + 5 * k)
    for key in (45, 52, 55, 60):
        note(events, ticks(2.5), ticks(3.0), key, 70)
    for k, key in enumerate((60, 64, 67, 72)):
        note(events, ticks(5.6 + 0.15 * k), ticks(0.1), key, 110)
    note(events, ticks(6.3), ticks(PHRASE_END - 6.3), 60, 100)
    with open(path, "wb") as f:
        f.write(b"MThd" + struct.pack(">IHHH", 6, 0, 1, TICKS) + track(events))


def descriptions():
    """The comment line under each [Name] of the preset list: what the preset is for."""
    found, name = {}, None
    with open(os.path.join(ROOT, "presets", "factory-presets.txt")) as f:
        for line in f:
            line = line.strip()
            if line.startswith("[") and line.endswith("]"):
                name = line[1:-1]
            elif name and line.startswith("#") and name not in found:
                found[name] = line.lstrip("# ")
    return found


def preset_names(renderer):
    out = subprocess.run([renderer, "--list-presets"], check=True, capture_output=True, text=True).stdout
    return [line for line in out.splitlines() if line]


def render(renderer, samples, preset, set_name, phrase, work):
    wav = os.path.join(work, "phrase.wav")
    subprocess.run([renderer, "--quiet", "--mono", "--format", "float32", "--rate", str(RATE),
                    "--tail", str(TAIL_SECONDS), "--samples", samples, "--preset", preset,
                    "--sample-set", set_name, phrase, wav], check=True)
    x, _ = soundmeasure.read_mono(wav)
    return x


def figures(x):
    """Level (RMS and peak, dBFS, over the phrase), brightness (spectral centroid
    below 16 kHz, Hz), modulation depth (the spread, 5th to 95th percentile, of
    the 50 ms level around its own 0.5 s average over the held chord, dB) and
    tail (seconds from the last release until the level is 40 dB below its
    level just before)."""
    phrase = x[: int(PHRASE_END * RATE)]
    rms = math.sqrt(float(np.mean(phrase ** 2)))
    peak = float(np.max(np.abs(phrase)))

    spectrum = np.abs(np.fft.rfft(phrase * np.hanning(len(phrase)))) ** 2
    hz = np.fft.rfftfreq(len(phrase), 1.0 / RATE)
    band = hz < 16000
    centroid = float(np.sum(hz[band] * spectrum[band]) / np.sum(spectrum[band]))

    times, level = soundmeasure.level_envelope(x, RATE)
    held = (times >= HELD_SPAN[0]) & (times <= HELD_SPAN[1])
    smooth = np.convolve(level, np.ones(50) / 50, mode="same")
    residual = (level - smooth)[held]
    depth = float(np.percentile(residual, 95) - np.percentile(residual, 5))

    before = level[(times > PHRASE_END - 0.1) & (times <= PHRASE_END)].max()
    after = (times > PHRASE_END) & (level < before - TAIL_DROP_DB)
    tail = float(times[np.argmax(after)] - PHRASE_END) if after.any() else float("inf")
    return {"rms": 20 * math.log10(max(rms, 1e-12)), "peak": 20 * math.log10(max(peak, 1e-12)),
            "centroid": centroid, "depth": depth, "tail": tail}


def plot(strips, names, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    from matplotlib import mlab
    rows = len(names)
    fig, axes = plt.subplots(rows, len(SETS), figsize=(13, 1.05 * rows + 0.8), sharex=True, sharey=True, squeeze=False)
    for r, name in enumerate(names):
        for c, set_name in enumerate(SETS):
            ax = axes[r][c]
            spectrum, hz, seconds = mlab.specgram(strips[(name, set_name)], NFFT=2048, Fs=RATE, noverlap=1536)
            shown = hz <= 8000
            ax.pcolormesh(seconds, hz[shown], 10 * np.log10(spectrum[shown] + 1e-20), cmap="magma", vmin=-150, vmax=-40,
                          shading="auto", rasterized=True)
            ax.set_ylim(0, 8000)
            ax.set_yticks([0, 4000, 8000])
            ax.set_yticklabels(["0", "4k", "8k"], fontsize=7)
            ax.tick_params(axis="x", labelsize=7)
            if c == 0:
                ax.set_ylabel(name, rotation=0, ha="right", va="center", fontsize=9)
            if r == 0:
                ax.set_title(set_name[:-4], fontsize=10)
    for ax in axes[-1]:
        ax.set_xlabel("seconds (last key up at 7 s)", fontsize=8)
    fig.suptitle("The fixed phrase through each factory preset: spectrogram, 0 to 8 kHz", fontsize=11)
    fig.tight_layout(rect=(0, 0, 1, 0.98))
    fig.savefig(path, dpi=80)
    # A spectrogram's noise floor makes a large PNG: 96 colours keep the picture and a third of the bytes.
    from PIL import Image
    Image.open(path).convert("RGB").quantize(colors=96, method=Image.Quantize.MEDIANCUT,
                                             dither=Image.Dither.NONE).save(path, optimize=True)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default=os.path.join(ROOT, "build"))
    parser.add_argument("--plot", help="write the picture here (docs/presets.png)")
    args = parser.parse_args()
    renderer = os.path.join(args.build, "bin", "tolvek-render")
    samples = os.path.join(args.build, "samples")

    with tempfile.TemporaryDirectory() as work:
        phrase = os.path.join(work, "phrase.mid")
        write_phrase(phrase)
        names = preset_names(renderer)
        strips, measured = {}, {}
        for name in names:
            for set_name in SETS:
                x = render(renderer, samples, name, set_name, phrase, work)
                strips[(name, set_name)] = x
                measured[(name, set_name)] = figures(x)

    what = descriptions()
    print("| preset | for | level, RMS / peak (dBFS) | brightness (Hz) | modulation depth (dB) | tail (s) |")
    print("|---|---|---|---|---|---|")
    for name in names:
        a, b = (measured[(name, s)] for s in SETS)
        print("| %s | %s | %.1f / %.1f, %.1f / %.1f | %.0f, %.0f | %.1f, %.1f | %.2f, %.2f |" % (
            name, what.get(name, ""), a["rms"], a["peak"], b["rms"], b["peak"], a["centroid"], b["centroid"],
            a["depth"], b["depth"], a["tail"], b["tail"]))
    if args.plot:
        plot(strips, names, args.plot)


if __name__ == "__main__":
    main()
