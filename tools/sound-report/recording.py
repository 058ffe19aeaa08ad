"""The reference recording: "Electric Piano 1" (bank 0, program 4) of Debian's
fluid-soundfont-gm (FluidR3 GM, MIT licence), played by fluidsynth, and its raw
samples read straight from the SoundFont file.

fluidsynth and the SoundFont are installed on demand: `ensure_fluidsynth()`
installs them through apt when they are missing (as root), or says how.
"""
import os
import shutil
import struct
import subprocess
import tempfile

import numpy as np

import soundmeasure as sm

SOUNDFONT = "/usr/share/sounds/sf2/FluidR3_GM.sf2"
BANK, PROGRAM = 0, 4
PACKAGES = ("fluidsynth", "fluid-soundfont-gm")


def ensure_fluidsynth():
    if shutil.which("fluidsynth") and os.path.exists(SOUNDFONT):
        return
    if os.geteuid() == 0:
        subprocess.run(["apt-get", "install", "-y", "-qq", "--no-install-recommends", *PACKAGES], check=True)
    if not (shutil.which("fluidsynth") and os.path.exists(SOUNDFONT)):
        raise SystemExit("the reference needs fluidsynth and %s: sudo apt-get install %s"
                         % (SOUNDFONT, " ".join(PACKAGES)))


def render_note(key, velocity, work, seconds=sm.HELD_SECONDS):
    """One held note, effects off, at 48 kHz, both channels averaged."""
    mid = os.path.join(work, "note.mid")
    wav = os.path.join(work, "note.wav")
    sm.midi_file(mid, key, velocity, seconds, program=PROGRAM)
    subprocess.run(["fluidsynth", "-q", "-n", "-i", "-R", "0", "-C", "0", "-g", "0.5", "-r", str(sm.RATE),
                    "-O", "float", "-T", "wav", "-F", wav, SOUNDFONT, mid],
                   check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    x, rate = sm.read_mono(wav)
    assert rate == sm.RATE
    return x[: int(seconds * rate)]


# ---------------------------------------------------------------- raw samples

def _chunks(data, start, end):
    while start + 8 <= end:
        tag, size = data[start:start + 4], struct.unpack("<I", data[start + 4:start + 8])[0]
        yield tag, start + 8, size
        start += 8 + size + (size & 1)


def _records(data, offset, size, fmt):
    n = struct.calcsize(fmt)
    return [struct.unpack(fmt, data[offset + i * n: offset + (i + 1) * n]) for i in range(size // n)]


class SoundFont:
    """Just enough of a SoundFont 2 reader to find the sample a preset plays for a key."""

    def __init__(self, path=SOUNDFONT):
        with open(path, "rb") as f:
            data = f.read()
        self.data = data
        lists = {}
        for tag, offset, size in _chunks(data, 12, len(data)):
            if tag == b"LIST":
                lists[data[offset:offset + 4]] = (offset + 4, offset + size)
        sdta, pdta = lists[b"sdta"], lists[b"pdta"]
        for tag, offset, size in _chunks(data, *sdta):
            if tag == b"smpl":
                self.smpl = (offset, size)
        p = {tag: (offset, size) for tag, offset, size in _chunks(data, *pdta)}
        self.phdr = _records(data, *p[b"phdr"], "<20sHHHIII")
        self.pbag = _records(data, *p[b"pbag"], "<HH")
        self.pgen = _records(data, *p[b"pgen"], "<HH")
        self.inst = _records(data, *p[b"inst"], "<20sH")
        self.ibag = _records(data, *p[b"ibag"], "<HH")
        self.igen = _records(data, *p[b"igen"], "<HH")
        self.shdr = _records(data, *p[b"shdr"], "<20sIIIIIBbHH")

    @staticmethod
    def _zones(bags, gens, first, last):
        zones = []
        for b in range(first, last):
            generators = {}
            for g in range(bags[b][0], bags[b + 1][0]):
                generators[gens[g][0]] = gens[g][1]
            zones.append(generators)
        return zones

    @staticmethod
    def _covers(generators, key, velocity):
        key_lo, key_hi = generators.get(43, 0x7F00) & 0xFF, generators.get(43, 0x7F00) >> 8
        vel_lo, vel_hi = generators.get(44, 0x7F00) & 0xFF, generators.get(44, 0x7F00) >> 8
        return key_lo <= key <= key_hi and vel_lo <= velocity <= vel_hi

    def sample_for(self, bank, program, key, velocity):
        """(samples as floats, sample rate, root key, loop start, loop end) of the first
        sample the preset plays for this key and velocity."""
        index = next(i for i, h in enumerate(self.phdr[:-1]) if h[1] == program and h[2] == bank)
        preset_zones = self._zones(self.pbag, self.pgen, self.phdr[index][3], self.phdr[index + 1][3])
        for pz in preset_zones:
            if 41 not in pz or not self._covers(pz, key, velocity):
                continue
            i = pz[41]
            for iz in self._zones(self.ibag, self.igen, self.inst[i][1], self.inst[i + 1][1]):
                if 53 not in iz or not self._covers(iz, key, velocity):
                    continue
                name, start, end, loop_start, loop_end, rate, root, _, _, _ = self.shdr[iz[53]]
                offsets = [iz.get(g, 0) for g in (0, 1, 2, 3, 4, 12, 45, 50)]
                offsets = [o - 65536 if o >= 32768 else o for o in offsets]
                start += offsets[0] + 32768 * offsets[4]
                end += offsets[1] + 32768 * offsets[5]
                loop_start += offsets[2] + 32768 * offsets[6]
                loop_end += offsets[3] + 32768 * offsets[7]
                root = iz.get(58, root)
                base = self.smpl[0]
                x = np.frombuffer(self.data[base + 2 * start: base + 2 * end], dtype="<i2").astype(float)
                looped = iz.get(54, 0) & 1
                return x / 32768.0, rate, root, (loop_start - start if looped else None), loop_end - start
        raise LookupError("no sample for key %d velocity %d" % (key, velocity))


def raw_note(font, key, velocity=100, seconds=sm.HELD_SECONDS):
    """The preset's raw sample played at the key's pitch and 48 kHz, its loop repeated,
    with no envelope: what the recording itself does."""
    x, rate, root, loop_start, loop_end = font.sample_for(BANK, PROGRAM, key, velocity)
    step = 2.0 ** ((key - root) / 12.0) * rate / sm.RATE
    positions = np.arange(int(seconds * sm.RATE)) * step
    if loop_start is not None and loop_end > loop_start:
        length = loop_end - loop_start
        beyond = positions >= loop_end
        positions[beyond] = loop_start + np.mod(positions[beyond] - loop_start, length)
    else:
        positions = positions[positions < len(x) - 1]
    return np.interp(positions, np.arange(len(x)), x), (loop_start / (rate * 2.0 ** ((key - root) / 12.0))
                                                        if loop_start is not None else None)


def probe(keys=sm.PROBE_KEYS, velocities=sm.PROBE_VELOCITIES, keep=None):
    """{(key, velocity): figures} of the recording through fluidsynth; level at 1 s
    from the raw samples (the SoundFont's envelope shapes the rendered decay)."""
    ensure_fluidsynth()
    font = SoundFont()
    figures = {}
    with tempfile.TemporaryDirectory() as work:
        for key in keys:
            raw, loop_seconds = raw_note(font, key)
            raw_level = sm.level_at_one_second(raw, sm.RATE)
            for velocity in velocities:
                x = render_note(key, velocity, work)
                f = sm.measure_note(x, sm.RATE, key)
                f["level_1s_rendered"] = f["level_1s"]
                f["level_1s"] = raw_level
                f["raw_loop_starts"] = loop_seconds
                figures[(key, velocity)] = f
                if keep is not None:
                    keep[(key, velocity)] = x
    return figures
