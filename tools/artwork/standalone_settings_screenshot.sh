#!/usr/bin/env bash
# The standalone app's audio settings for the documentation: starts a JACK
# server on the dummy driver and the built app on an X server of its own (with a
# temporary HOME, its audio set to JACK), opens Options > Audio/MIDI Settings
# as a player would, and saves the dialog as a PNG (docs/standalone-settings.png
# by default). Needs jackd (jackd2), Xvfb, xdotool and ImageMagick's import.
#
#   bash tools/artwork/standalone_settings_screenshot.sh [OUTPUT.png]
set -euo pipefail
cd "$(dirname "$0")/../.."
output=$(realpath -m "${1:-docs/standalone-settings.png}")
app=$(pwd)/build/Tolvek_artefacts/Release/Standalone/Tolvek
for tool in jackd Xvfb xdotool import; do
    command -v "$tool" > /dev/null || { echo "standalone_settings_screenshot.sh: $tool is missing" >&2; exit 1; }
done
[ -x "$app" ] || { echo "standalone_settings_screenshot.sh: build the app first ($app)" >&2; exit 1; }

work=$(mktemp -d)
export HOME=$work/home JACK_DEFAULT_SERVER=tolvek-screenshot-$$
pids=()
app_pid=
cleanup() {
    # The app quits on Ctrl-C and closes its JACK clients; then the servers.
    if [ -n "$app_pid" ]; then kill -INT "$app_pid" 2> /dev/null || true; wait "$app_pid" 2> /dev/null || true; fi
    for pid in "${pids[@]}"; do kill "$pid" 2> /dev/null || true; done
    wait 2> /dev/null || true
    rm -f /dev/shm/jack_sem.*_"$JACK_DEFAULT_SERVER"_*
    rm -rf -- "$work"
}
trap cleanup EXIT

# Waits up to 30 s for a command to succeed.
wait_for() {
    for _ in $(seq 300); do "$@" > /dev/null 2>&1 && return 0; sleep 0.1; done
    echo "standalone_settings_screenshot.sh: timed out waiting for: $*" >&2
    exit 1
}

mkdir -p "$HOME/.config"
build/bin/tolvek-sample-folder --set "$(pwd)/build/samples" > /dev/null
cat > "$HOME/.config/Tolvek.settings" << 'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<PROPERTIES>
  <VALUE name="audioSetup">
    <DEVICESETUP deviceType="JACK" audioOutputDeviceName="system" audioInputDeviceName=""/>
  </VALUE>
</PROPERTIES>
EOF

jackd -n "$JACK_DEFAULT_SERVER" --no-realtime -d dummy -r 48000 -p 256 > "$work/jackd.log" 2>&1 &
pids+=($!)
exec 3> "$work/display"
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp -noreset > "$work/xvfb.log" 2>&1 &
pids+=($!)
exec 3>&-
wait_for grep -q . "$work/display"
export DISPLAY=:$(head -1 "$work/display")
wait_for jack_lsp system:playback_1

"$app" > "$work/app.log" 2>&1 &
app_pid=$!
wait_for jack_lsp "Tolvek:out_1"
window=$(xdotool search --sync --name '^Tolvek$' | head -1)
sleep 1 # let the editor paint
# The Options button on the title bar, then the menu's first item.
xdotool mousemove --window "$window" 30 12 click 1
sleep 0.5
xdotool mousemove --window "$window" 116 23 click 1
dialog=$(xdotool search --sync --name 'Audio/MIDI Settings' | head -1)
sleep 1 # let the dialog paint
mkdir -p "$(dirname "$output")"
import -window "$dialog" "$output"
echo "wrote $output"
