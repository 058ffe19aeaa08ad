#!/usr/bin/python3
"""Measures the reference recording once and writes reference.json beside this file.

    /usr/bin/python3 tools/sound-report/make_reference.py

Needs fluidsynth and fluid-soundfont-gm (installed on demand, as root). The table
it writes is committed; the test of the default sets reads it and needs neither.
"""
import json
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import recording  # noqa: E402
import soundmeasure as sm  # noqa: E402

HOW = ("\"Electric Piano 1\" (bank 0, program 4) of Debian's fluid-soundfont-gm "
       "(FluidR3_GM.sf2, MIT licence; one velocity layer, roots stored at 22.05 kHz), "
       "played by fluidsynth 2.3 at 48 kHz with reverb and chorus off, one note at a time, "
       "each held 6 s, both channels averaged; measured by soundmeasure.py. level_1s comes "
       "from the preset's raw sample played at the key's pitch with its loop and no "
       "envelope (level_1s_rendered is the same figure through the SoundFont's envelope); "
       "every other figure from the rendered note.")


def main():
    figures = recording.probe()
    by_velocity = {}
    for (key, velocity), f in sorted(figures.items()):
        by_velocity.setdefault("velocity_%d" % velocity, {})[str(key)] = {
            name: sm.json_ready(value) for name, value in f.items()}
    table = {"made_by": "tools/sound-report/make_reference.py", "how": HOW}
    table.update(by_velocity)
    with open(sm.REFERENCE_PATH, "w") as f:
        json.dump(table, f, indent=1, sort_keys=False)
        f.write("\n")
    print("wrote", sm.REFERENCE_PATH)


if __name__ == "__main__":
    main()
