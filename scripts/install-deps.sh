#!/usr/bin/env bash
# Installs the Debian packages Tolvek builds and tests with. Safe to re-run:
# it only calls apt when something is missing.
set -euo pipefail

packages=(
    build-essential cmake pkg-config ccache git
    juce-modules-source
    libasound2-dev libfreetype-dev libfontconfig1-dev libx11-dev libxext-dev libxinerama-dev
    libxrandr-dev libxcursor-dev libxcomposite-dev libgl-dev libgtk-3-dev
    libflac-dev libvorbis-dev libogg-dev libpng-dev libjpeg-dev zlib1g-dev
    libsndfile1-dev libsamplerate0-dev
    lv2-dev lilv-utils sordi
    googletest libgtest-dev libbenchmark-dev
    ardour
    clang libclang-rt-14-dev
    xvfb xauth
    python3-numpy python3-scipy python3-pil python3-matplotlib python3-soundfile
    fluid-soundfont-gm
    libjack-jackd2-dev jackd2 python3-jack-client desktop-file-utils
)
# lv2-dev gives lv2_validate, sordi gives sord_validate and sordi, lilv-utils gives
# lv2info: the LV2 metadata tests fail without them.
# fluid-soundfont-gm: the import tests convert its electric piano, a real bank.
# The sound report (tools/sound-report/sound_report.py) renders its reference
# through fluidsynth and that bank, and installs fluidsynth itself when it runs;
# the sound tests use the committed reference figures instead.
# libjack-jackd2-dev: the headers for the standalone app's JACK support (the
# library itself is loaded at run time); jackd2 and python3-jack-client: the
# test that plays the app through a JACK server; desktop-file-utils: checks the
# installed desktop entry.

missing=()
for p in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
    echo "Installing: ${missing[*]}"
    SUDO=""
    [ "$(id -u)" -eq 0 ] || SUDO="sudo"
    $SUDO apt-get update -qq
    # jackd2 asks whether to allow real-time priority; the tests run without it.
    echo "jackd2 jackd/tweak_rt_limits boolean false" | $SUDO debconf-set-selections
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
