#!/usr/bin/python3
"""Peak memory of tolvek-pack importing a large SFZ instrument.

Writes, in a temporary folder that is deleted afterwards, FILES stereo 16-bit
WAV files of SECONDS each (one region a key, each its own tone), runs
/usr/bin/time -v tolvek-pack on them and prints the maximum resident size next
to the set's decoded size and the largest file.

    /usr/bin/python3 scripts/import-memory.py build/bin/tolvek-pack [FILES] [SECONDS]
"""
import math
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import wave

RATE = 44100


def write_tone(path, index, seconds):
    # One period of a tone, repeated: the file is large but quick to write.
    period = 100 + index
    frames = bytearray()
    for i in range(period):
        left = int(8000 * math.sin(2 * math.pi * i / period)) + index
        frames += struct.pack("<hh", left, -left)
    count = int(seconds * RATE) // period
    with wave.open(path, "wb") as out:
        out.setnchannels(2)
        out.setsampwidth(2)
        out.setframerate(RATE)
        out.writeframes(bytes(frames) * count)


def main():
    if len(sys.argv) < 2:
        sys.exit(__doc__)
    tool = os.path.abspath(sys.argv[1])
    files = int(sys.argv[2]) if len(sys.argv) > 2 else 48
    seconds = float(sys.argv[3]) if len(sys.argv) > 3 else 36.0
    folder = tempfile.mkdtemp(prefix="tolvek-import-memory-")
    try:
        regions = []
        for i in range(files):
            name = "tone%03d.wav" % i
            write_tone(os.path.join(folder, name), i, seconds)
            regions.append("<region> sample=%s key=%d\n" % (name, 30 + i))
        with open(os.path.join(folder, "big.sfz"), "w") as sfz:
            sfz.writelines(regions)
        sizes = [os.path.getsize(os.path.join(folder, f)) for f in os.listdir(folder) if f.endswith(".wav")]
        run = subprocess.run(["/usr/bin/time", "-v", tool, os.path.join(folder, "big.sfz"),
                              os.path.join(folder, "big.rks")], capture_output=True, text=True)
        if run.returncode != 0:
            sys.exit(run.stderr)
        peak = int(re.search(r"Maximum resident set size \(kbytes\): (\d+)", run.stderr).group(1)) * 1024
        decoded = float(re.search(r"([0-9.]+) MB decoded", run.stdout).group(1)) * 1e6
        largest = max(sizes)
        print("%d files, %.1f MB in all, the largest %.1f MB; set %.1f MB decoded" %
              (files, sum(sizes) / 1e6, largest / 1e6, decoded / 1e6))
        print("peak resident %.1f MB; twice the set plus the largest file: %.1f MB" %
              (peak / 1e6, (2 * decoded + largest) / 1e6))
    finally:
        shutil.rmtree(folder)


if __name__ == "__main__":
    main()
