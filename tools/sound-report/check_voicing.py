#!/usr/bin/python3
"""Checks tolvek-voice end to end. Exit status 0 when all pass.

    check_voicing.py VOICE_TOOL RENDERER ENGINE_TESTS DEFAULT_SET_FOLDER

- bad input (unknown voicing or control, a value out of range or not a number, a
  folder that cannot take the file) ends with one line naming it, a non-zero exit
  and nothing written;
- each starting voicing, with no control and with every control at its default,
  is the build's default set byte for byte;
- every control, voiced from "stage" at each end of its range, moves each figure
  its --help lists the way and as far as stated, measured with the sound probe
  (only the keys and velocities those figures need);
- the same voiced sets pass the set checks of ENGINE_TESTS (pitch, velocity order,
  loop joins and passes, headroom, size caps; the low end of --damping makes the
  longest zones).
"""
import os
import re
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import soundmeasure as sm  # noqa: E402

CONTROL_LINE = re.compile(r"^  --([a-z-]+) AMOUNT +([-\d.]+) to ([-\d.]+), default ([-\d.]+)$")
CLAIM_LINE = re.compile(r"^ +(richness|bark|level range|attack|bell|T60) at key (\d+) (rises|falls) by ([\d.]+) (dB|s) or more$")
STARTS = (("suitcase", "Tolvek Suitcase"), ("stage", "Tolvek Stage"))
PROBED_FROM = "stage"


def controls_from_help(tool):
    """[(name, low, high, default, [(figure, key, signed change, unit)])] as --help states them."""
    text = subprocess.run([tool, "--help"], check=True, capture_output=True, text=True).stdout
    controls = []
    for line in text.splitlines():
        m = CONTROL_LINE.match(line)
        if m:
            controls.append((m.group(1), float(m.group(2)), float(m.group(3)), float(m.group(4)), []))
            continue
        m = CLAIM_LINE.match(line)
        if m and controls:
            change = float(m.group(4)) * (1 if m.group(3) == "rises" else -1)
            controls[-1][4].append((m.group(1), int(m.group(2)), change, m.group(5)))
    return controls


def velocities_for(figure):
    return (30, 127) if figure in ("bark", "level range") else (100,)


def figure_of(figures, figure, key):
    if figure == "bark":
        return figures[(key, 127)]["richness"] - figures[(key, 30)]["richness"]
    if figure == "level range":
        return sm.level_range(figures, key)
    name = {"richness": "richness", "attack": "attack", "bell": "bell_db", "T60": "t60"}[figure]
    value = figures[(key, 100)][name]
    return -120.0 if value is None else value  # no bell partial found: far below any that is


def listing(folder):
    return {name: open(os.path.join(folder, name), "rb").read() for name in sorted(os.listdir(folder))}


class Checks:
    def __init__(self):
        self.failed = 0

    def check(self, passed, text):
        print("  %-4s %s" % ("ok" if passed else "FAIL", text))
        self.failed += not passed


def check_bad_input(tool, work, checks):
    folder = os.path.join(work, "bad")
    os.makedirs(folder)
    with open(os.path.join(folder, "Keep.rks"), "wb") as f:
        f.write(b"not overwritten")
    not_a_folder = os.path.join(folder, "Keep.rks")
    cases = (
        (["organ", "Keep"], "organ"),
        (["stage", "Keep", "--sparkle", "1"], "--sparkle"),
        (["stage", "Keep", "--swing", "1.6"], "--swing"),
        (["stage", "Keep", "--touch", "-0.1"], "--touch"),
        (["stage", "Keep", "--damping", "lots"], "--damping"),
        (["stage", "Keep", "--kind", "1"], "--kind"),
        (["stage", "Keep", "--swing", "1", "--swing", "1.2"], "--swing"),
        (["stage", "Keep", "--touch"], "--touch"),
        (["stage", "../Keep"], "../Keep"),
        (["stage"], "usage"),
        (["stage", "Keep", "--folder", os.path.join(work, "no such folder")], "no such folder"),
        (["stage", "Keep", "--folder", not_a_folder], not_a_folder),
    )
    before = listing(folder)
    for arguments, named in cases:
        run = subprocess.run([tool] + ([] if "--folder" in arguments else ["--folder", folder]) + arguments,
                             capture_output=True, text=True, cwd=folder)
        lines = run.stderr.strip().splitlines()
        good = run.returncode != 0 and len(lines) == 1 and named in lines[0] and listing(folder) == before
        checks.check(good, "bad input %s: exit %d, %s" % (" ".join(arguments), run.returncode,
                                                          lines if len(lines) != 1 else repr(lines[0])))


def check_defaults(tool, work, default_folder, controls, checks):
    folder = os.path.join(work, "defaults")
    os.makedirs(folder)
    explicit = []
    for name, _, _, default, _ in controls:
        explicit += ["--" + name, "%g" % default]
    for start, set_name in STARTS:
        wanted = open(os.path.join(default_folder, set_name + ".rks"), "rb").read()
        for arguments in ([], explicit):
            subprocess.run([tool, start, set_name, "--folder", folder] + arguments, check=True, stdout=subprocess.DEVNULL)
            made = open(os.path.join(folder, set_name + ".rks"), "rb").read()
            checks.check(made == wanted, "%s %s is \"%s.rks\" byte for byte" % (
                start, "with every control at its default" if arguments else "with no control", set_name))


def voice_and_probe(tool, renderer, folder, controls, checks):
    seconds = []
    for name, low, high, _, claims in controls:
        probed = {}
        for end, amount in (("low", low), ("high", high)):
            set_name = "%s %s" % (name, end)
            began = time.monotonic()
            subprocess.run([tool, PROBED_FROM, set_name, "--folder", folder, "--" + name, "%g" % amount],
                           check=True, stdout=subprocess.DEVNULL)
            seconds.append(time.monotonic() - began)
            probed[end] = {}
            for figure, key, _, _ in claims:
                probed[end].update(sm.probe_set(renderer, folder, set_name + ".rks", keys=(key,),
                                                velocities=velocities_for(figure) + (100,)))
        for figure, key, change, unit in claims:
            a, b = figure_of(probed["low"], figure, key), figure_of(probed["high"], figure, key)
            moved = b - a
            passed = moved >= change if change > 0 else moved <= change
            checks.check(passed, "--%s %g -> %g: %s at key %d %.1f -> %.1f %s (%+.1f, claimed %+g)" % (
                name, low, high, figure, key, a, b, unit, moved, change))
    return seconds


def main():
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    tool, renderer, engine_tests, default_folder = (os.path.abspath(p) for p in sys.argv[1:])
    for path in (tool, renderer, engine_tests):
        if not os.access(path, os.X_OK):
            sys.exit("check_voicing: no program at %s" % path)
    controls = controls_from_help(tool)
    checks = Checks()
    checks.check(4 <= len(controls) <= 8 and all(c[4] for c in controls),
                 "--help lists %d controls, each with the figures it moves" % len(controls))
    with tempfile.TemporaryDirectory() as work:
        print("Bad input")
        check_bad_input(tool, work, checks)
        print("Defaults")
        check_defaults(tool, work, default_folder, controls, checks)
        print("Controls, from \"%s\", each end of its range" % PROBED_FROM)
        folder = os.path.join(work, "voiced")
        os.makedirs(folder)
        seconds = voice_and_probe(tool, renderer, folder, controls, checks)
        print("  one voiced set took %.2f to %.2f s" % (min(seconds), max(seconds)))
        print("Set checks of the voiced sets")
        run = subprocess.run([engine_tests, "--gtest_filter=SetsInFolder.*"], env=dict(os.environ, TOLVEK_SET_FOLDER=folder),
                             capture_output=True, text=True)
        for line in run.stdout.splitlines():
            if not line.startswith("[") and line.strip() and "Running main()" not in line and "filter" not in line:
                print("    " + line)
        checks.check(run.returncode == 0, "the set checks pass on the %d voiced sets" % len(os.listdir(folder)))
    print("\n%d check(s) failed" % checks.failed if checks.failed else "\nevery check passed")
    return 1 if checks.failed else 0


if __name__ == "__main__":
    sys.exit(main())
