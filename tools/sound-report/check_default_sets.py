#!/usr/bin/python3
"""Measures the default sets with the probe and checks every figure they must meet
against the committed reference table. Exit status 0 when all pass.

    check_default_sets.py RENDERER SAMPLE_FOLDER

Needs no SoundFont: the reference's figures come from reference.json.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundmeasure as sm  # noqa: E402

SETS = (("Tolvek Suitcase.rks", 6.0), ("Tolvek Stage.rks", 10.0))


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    renderer, folder = sys.argv[1:]
    if not os.access(renderer, os.X_OK):
        sys.exit("check_default_sets: no renderer at %s" % renderer)
    reference, _ = sm.load_reference()
    failed = 0
    columns = []
    for set_name, band in SETS:
        path = os.path.join(folder, set_name)
        if not os.path.exists(path):
            sys.exit("check_default_sets: no \"%s\" in %s" % (set_name, folder))
        figures = sm.probe_set(renderer, folder, set_name)
        even = sm.evenness(renderer, folder, set_name, sm.set_roots(path))
        columns.append((set_name[:-4], figures))
        print("\n%s (level range velocity 30 to 127: %s dB)" % (
            set_name, ", ".join("%.1f at %d" % (sm.level_range(figures, k), k) for k in sm.PROBE_KEYS)))
        for what, measured, wanted, passed in sm.checks(figures, reference, band, even):
            print("  %-4s %-62s %-24s wanted %s" % ("ok" if passed else "FAIL", what, measured, wanted))
            failed += not passed
    columns.append(("reference", {(k, 100): f for k, f in reference.items()}))
    sm.print_side_by_side(columns)
    print("\n%d figure(s) missed" % failed if failed else "\nevery figure met")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
