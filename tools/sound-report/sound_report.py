#!/usr/bin/python3
"""The sound report: measures sample sets with the probe beside the reference
recording, prints the figures side by side, checks the figures to meet and draws
docs/sound.png.

    /usr/bin/python3 tools/sound-report/sound_report.py [--samples DIR] [--renderer PATH]
        [--set NAME ...] [--png OUT.png]

Defaults: the sets built into build/samples, build/bin/tolvek-render, both default
sets, docs/sound.png. The reference is rendered afresh through fluidsynth, which
is installed on demand (see recording.py).
"""
import argparse
import os
import sys
import tempfile

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt  # noqa: E402
import numpy as np  # noqa: E402

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording  # noqa: E402
import soundmeasure as sm  # noqa: E402

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BANDS = {"Tolvek Suitcase": 6.0, "Tolvek Stage": 10.0}


def spectrogram(ax, x, title, seconds=3.0):
    x = x[sm.onset(x):][: int(seconds * sm.RATE)]
    ax.specgram(x, NFFT=2048, Fs=sm.RATE, noverlap=1536, cmap="magma", vmin=-160, vmax=-20, scale="dB")
    ax.set_ylim(0, 11000)
    ax.set_yticks([0, 2000, 4000, 6000, 8000, 10000])
    ax.set_yticklabels(["0", "2k", "4k", "6k", "8k", "10k"])
    ax.set_title(title, fontsize=10)
    ax.set_xlabel("s")
    ax.set_ylabel("Hz")


def decay_panel(ax, signals, title):
    for key in sm.PROBE_KEYS:
        t, level = sm.decay_curve(signals[(key, 100)], sm.RATE)
        ax.plot(t, level, lw=1, label="key %d" % key)
    ax.set_ylim(-60, 3)
    ax.set_xlim(0, 6)
    ax.grid(alpha=0.3)
    ax.set_title(title, fontsize=10)
    ax.set_xlabel("s")
    ax.set_ylabel("dB against the peak")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--samples", default=os.path.join(ROOT, "build", "samples"))
    parser.add_argument("--renderer", default=os.path.join(ROOT, "build", "bin", "tolvek-render"))
    parser.add_argument("--set", action="append", dest="sets")
    parser.add_argument("--png", default=os.path.join(ROOT, "docs", "sound.png"))
    args = parser.parse_args()
    names = args.sets or ["Tolvek Suitcase", "Tolvek Stage"]
    if not os.access(args.renderer, os.X_OK):
        sys.exit("sound_report: no renderer at %s (build the tolvek-render target)" % args.renderer)

    reference_table, _ = sm.load_reference()
    signals, figures = {}, {}
    for name in names:
        signals[name] = {}
        figures[name] = sm.probe_set(args.renderer, args.samples, name + ".rks", keep=signals[name])
    signals["reference"] = {}
    figures["reference"] = recording.probe(keep=signals["reference"])

    columns = [(name, figures[name]) for name in names] + [("reference", figures["reference"])]
    print("Measured with: %s" % " ".join(["/usr/bin/python3", "tools/sound-report/sound_report.py"] + sys.argv[1:]))
    sm.print_side_by_side(columns)
    for velocity in sm.PROBE_VELOCITIES:
        if velocity != 100:
            print("\nrichness (dB), velocity %d\n\n| key | %s |\n|---|%s" % (
                velocity, " | ".join(n for n, _ in columns), "---|" * len(columns)))
            for key in sm.PROBE_KEYS:
                print("| %d | %s |" % (key, " | ".join("%.1f" % f[(key, velocity)]["richness"] for _, f in columns)))
    print("\nlevel range, velocity 30 to 127 (dB)\n\n| key | %s |\n|---|%s" % (
        " | ".join(n for n, _ in columns), "---|" * len(columns)))
    for key in sm.PROBE_KEYS:
        print("| %d | %s |" % (key, " | ".join("%.1f" % sm.level_range(f, key) for _, f in columns)))
    for name in names:
        path = os.path.join(args.samples, name + ".rks")
        even = sm.evenness(args.renderer, args.samples, name + ".rks", sm.set_roots(path))
        rows = sm.checks(figures[name], reference_table, BANDS.get(name, 6.0), even)
        print("\n%s: %d of %d figures met" % (name, sum(r[3] for r in rows), len(rows)))
        for what, measured, wanted, passed in rows:
            if not passed:
                print("  missed: %s: %s, wanted %s" % (what, measured, wanted))

    # The tine layer at half level, for the picture.
    with tempfile.TemporaryDirectory() as work:
        tines = sm.render_tolvek(args.renderer, args.samples, names[0] + ".rks", 60, 100, work, {"tinemix": 0.5})

    sources = names + ["reference"]
    fig, axes = plt.subplots(3, len(sources), figsize=(5.2 * len(sources), 12.5))
    for column, name in enumerate(sources):
        label = name if name != "reference" else "reference recording"
        spectrogram(axes[0][column], signals[name][(60, 100)], "%s: key 60, velocity 100" % label)
        decay_panel(axes[1][column], signals[name], "%s: level, velocity 100" % label)
    axes[1][0].legend(fontsize=8, loc="upper right")
    spectrogram(axes[2][0], tines, "%s, tine mix 0.5: key 60, velocity 100" % names[0])

    ax = axes[2][1]
    colours = plt.cm.viridis(np.linspace(0.1, 0.9, len(sm.PROBE_VELOCITIES)))
    for name, style in zip(names, ("-", "--")):
        for velocity, colour in zip(sm.PROBE_VELOCITIES, colours):
            ax.plot(sm.PROBE_KEYS, [figures[name][(k, velocity)]["richness"] for k in sm.PROBE_KEYS], style,
                    color=colour, lw=1.2, label="%s, velocity %d" % (name.replace("Tolvek ", ""), velocity))
    ax.plot(sm.PROBE_KEYS, [figures["reference"][(k, 100)]["richness"] for k in sm.PROBE_KEYS], "o-", color="red",
            lw=2, label="reference, velocity 100")
    ax.set_title("richness: harmonics 2-8 against the fundamental, 0.3-1 s", fontsize=10)
    ax.set_xlabel("key")
    ax.set_ylabel("dB")
    ax.grid(alpha=0.3)
    ax.legend(fontsize=7, ncol=2)

    ax = axes[2][2] if len(sources) > 2 else None
    if ax is not None:
        for name, style in zip(names, ("-", "--")):
            for key, colour in zip((36, 48, 60), ("C0", "C1", "C2")):
                ax.plot(sm.PROBE_VELOCITIES, [figures[name][(key, v)]["richness"] for v in sm.PROBE_VELOCITIES],
                        style, marker="o", color=colour, label="%s key %d" % (name.replace("Tolvek ", ""), key))
        ax.set_title("bark: richness against velocity", fontsize=10)
        ax.set_xlabel("velocity")
        ax.set_ylabel("dB")
        ax.grid(alpha=0.3)
        ax.legend(fontsize=8)
    fig.tight_layout()
    fig.savefig(args.png, dpi=72)
    print("\nwrote", args.png)


if __name__ == "__main__":
    main()
