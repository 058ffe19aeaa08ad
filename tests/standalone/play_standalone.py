#!/usr/bin/python3
"""The standalone app played as a keyboard player plays it, through JACK.

A JACK server on the dummy driver, the app on an X server of its own, a JACK
client of the test's own that plays a short MIDI passage into the app's JACK
MIDI input and records the app's two outputs. The recording must match
tolvek-render of the same notes: level within 1 dB per note, onsets within two
JACK periods. While it runs, the JACK outputs it offers (--list-audio-outputs)
must be the clients that take audio, never a MIDI-only one such as its own MIDI
input's. Then the app must quit cleanly on Ctrl-C (SIGINT).

The app runs with HOME set to a temporary folder holding a path file that names
the build's default sets, so its saved settings never touch the real HOME.

With --alsa-without-jack-library instead: no JACK library to be found, the app
starts, runs its audio through ALSA (into a pipe of the test's) and quits
cleanly, never having mapped the library.

usage: play_standalone.py --jack|--alsa-without-jack-library APP TOLVEK_RENDER TOLVEK_SAMPLE_FOLDER SET_DIR
Fails when jackd, Xvfb or the JACK module for Python is missing: scripts/install-deps.sh
installs them, so a missing one is a broken set-up, not a reason to pass.
"""
import glob
import os
import select
import signal
import subprocess
import sys
import tempfile
import threading
import time

import numpy as np

RATE = 48000
PERIOD = 512
APP_OUTPUTS = ["Tolvek:out_1", "Tolvek:out_2"]
APP_MIDI_INPUT = "Tolvek MIDI:in"
TEST_CLIENT = "tolvek-test"
STARTUP_SECONDS = 60  # jackd, Xvfb and the app each get this long to come up
QUIT_SECONDS = 30

# The passage, in JACK periods from the start of the recording: single notes with
# room for their release, then a chord held by the sustain pedal after its keys
# are let go. (period, MIDI bytes)
NOTE_ON, NOTE_OFF, CONTROLLER = 0x90, 0x80, 0xB0
PEDAL = 64
PASSAGE = [
    (4, (NOTE_ON, 60, 100)), (30, (NOTE_OFF, 60, 0)),
    (54, (NOTE_ON, 64, 70)), (80, (NOTE_OFF, 64, 0)),
    (104, (NOTE_ON, 67, 120)), (130, (NOTE_OFF, 67, 0)),
    (154, (CONTROLLER, PEDAL, 127)),
    (154, (NOTE_ON, 48, 90)), (154, (NOTE_ON, 55, 90)), (154, (NOTE_ON, 64, 90)),
    (170, (NOTE_OFF, 48, 0)), (170, (NOTE_OFF, 55, 0)), (170, (NOTE_OFF, 64, 0)),
    (200, (CONTROLLER, PEDAL, 0)),
]
PASSAGE_PERIODS = 240
# The stretch after each group of note-ons whose level is compared.
LEVEL_WINDOW = 20 * PERIOD
# A client of the test's with MIDI ports only, beside the app's own MIDI client.
MIDI_ONLY_CLIENT = "tolvek-test-keys"
# Which JACK clients the app offers as audio outputs, and why. (client, offered, what it is)
OFFERED_OUTPUTS = [
    ("system", True, "the server's playback ports"),
    (TEST_CLIENT, True, "the test's recorder, audio inputs beside a MIDI output"),
    (APP_OUTPUTS[0].split(":")[0], False, "the app's own audio client"),
    (APP_MIDI_INPUT.split(":")[0], False, "the app's own MIDI client"),
    (MIDI_ONLY_CLIENT, False, "a client with MIDI ports only"),
]


def fail(message):
    print("FAILED: " + message)
    sys.exit(1)


def wait_until(condition, seconds, what):
    """Polls `condition` until it holds; fails the test after `seconds`."""
    deadline = time.monotonic() + seconds
    while not condition():
        if time.monotonic() > deadline:
            fail("timed out waiting for " + what)
        time.sleep(0.02)


class Processes:
    """Every process the test starts, stopped again however the test ends."""

    def __init__(self, folder):
        self.folder = folder
        self.running = []

    def start(self, name, command, **options):
        log = open(os.path.join(self.folder, name + ".log"), "w")
        process = subprocess.Popen(command, stdout=log, stderr=subprocess.STDOUT, start_new_session=True, **options)
        process.log_name = log.name
        self.running.append(process)
        return process

    def log(self, process):
        with open(process.log_name, errors="replace") as f:
            return f.read()

    def stop_all(self):
        for process in reversed(self.running):
            if process.poll() is None:
                process.terminate()
                try:
                    process.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    process.kill()
                    process.wait()


def start_x_server(processes):
    """An X server on a free display, which it reports on a pipe once it listens."""
    read_end, write_end = os.pipe()
    processes.start("xvfb", ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp", "-noreset"],
                    pass_fds=[write_end])
    os.close(write_end)
    # The number and its newline come in two writes: closing the pipe before the
    # second would make the server quit.
    reported = b""
    deadline = time.monotonic() + STARTUP_SECONDS
    while not reported.endswith(b"\n"):
        ready, _, _ = select.select([read_end], [], [], max(0.0, deadline - time.monotonic()))
        chunk = os.read(read_end, 64) if ready else b""
        if not chunk:
            break
        reported += chunk
    os.close(read_end)
    if not reported.endswith(b"\n"):
        fail("Xvfb reported no display")
    return ":" + reported.decode().strip()


def write_midi_file(path, events):
    """A format-0 MIDI file whose ticks are samples: 480 ticks a quarter at 10 ms a quarter."""
    track = bytearray(b"\x00\xff\x51\x03" + (10000).to_bytes(3, "big"))
    last = 0
    for frame, message in events:
        delta = frame - last
        last = frame
        quantity = bytearray([delta & 0x7F])
        delta >>= 7
        while delta:
            quantity.insert(0, 0x80 | (delta & 0x7F))
            delta >>= 7
        track += quantity + bytes(message)
    track += b"\x00\xff\x2f\x00"
    with open(path, "wb") as f:
        f.write(b"MThd" + (6).to_bytes(4, "big") + (0).to_bytes(2, "big") + (1).to_bytes(2, "big") + (480).to_bytes(2, "big"))
        f.write(b"MTrk" + len(track).to_bytes(4, "big") + track)


def onset(signal_, at):
    """Where the note starting near `at` first reaches a tenth of its early peak."""
    start = max(0, at - PERIOD)
    stretch = np.abs(signal_[start:at + 8 * PERIOD])
    peak = stretch.max()
    if peak < 1e-4:
        return None
    return start + int(np.argmax(stretch >= 0.1 * peak))


def rms_db(samples):
    return 10 * np.log10(np.mean(np.square(samples.astype(np.float64))) + 1e-30)


class Player:
    """The test's JACK client: plays MIDI into the app and records its outputs."""

    def __init__(self, jack, server):
        self.client = jack.Client(TEST_CLIENT, servername=server, no_start_server=True)
        self.midi_out = self.client.midi_outports.register("midi_out")
        self.inputs = [self.client.inports.register("in_%d" % (i + 1)) for i in range(2)]
        self.recording = np.zeros((2, PASSAGE_PERIODS * PERIOD), dtype=np.float32)
        self.recorded = 0
        self.recording_started = False
        self.pending = []  # messages for the next cycle, before the passage
        self.schedule = sorted((period * PERIOD, bytes(message)) for period, message in PASSAGE)
        self.last_peak = 0.0
        self.quiet_cycles = 0
        self.done = threading.Event()
        self.lock = threading.Lock()
        self.client.set_process_callback(self.process)

    def process(self, frames):
        self.midi_out.clear_buffer()
        with self.lock:
            pending, self.pending = self.pending, []
            recording = self.recording_started
        for message in pending:
            self.midi_out.write_midi_event(0, message)
        left = self.inputs[0].get_array()
        self.last_peak = float(np.max(np.abs(left)))
        self.quiet_cycles = self.quiet_cycles + 1 if self.last_peak < 1e-5 else 0
        if not recording or self.done.is_set():
            return
        begin = self.recorded
        for frame, message in self.schedule:
            if begin <= frame < begin + frames:
                self.midi_out.write_midi_event(frame - begin, message)
        count = min(frames, self.recording.shape[1] - begin)
        for channel, port in enumerate(self.inputs):
            self.recording[channel, begin:begin + count] = port.get_array()[:count]
        self.recorded += count
        if self.recorded >= self.recording.shape[1]:
            self.done.set()

    def send(self, *message):
        with self.lock:
            self.pending.append(bytes(message))

    def start_recording(self):
        with self.lock:
            self.recording_started = True


def write_settings(home, device_type, output):
    """The app's audio setup, as a player picks it in the settings dialog."""
    with open(os.path.join(home, ".config", "Tolvek.settings"), "w") as f:
        f.write('<?xml version="1.0" encoding="UTF-8"?>\n<PROPERTIES>\n  <VALUE name="audioSetup">\n'
                '    <DEVICESETUP deviceType="%s" audioOutputDeviceName="%s" audioInputDeviceName=""/>\n'
                "  </VALUE>\n</PROPERTIES>\n" % (device_type, output))


def quit_cleanly(app_process, processes, home, device_type):
    """Ctrl-C ends the app with status 0, its settings saved in the test's HOME."""
    app_process.send_signal(signal.SIGINT)
    try:
        status = app_process.wait(timeout=QUIT_SECONDS)
    except subprocess.TimeoutExpired:
        fail("the app did not quit on SIGINT")
    if status != 0:
        fail("the app quit with status %d:\n%s" % (status, processes.log(app_process)))
    with open(os.path.join(home, ".config", "Tolvek.settings")) as f:
        saved = f.read()
    for what, text in (("the audio setup", 'deviceType="%s"' % device_type), ("the instrument's state", 'name="filterState"')):
        if text not in saved:
            fail("the app's settings in the test's HOME lack %s:\n%s" % (what, saved))


def start_app(processes, app, environment, home):
    app_process = processes.start("app", [app], env=environment, cwd=home)

    def still_running():
        if app_process.poll() is not None:
            fail("the app ended at start with status %d:\n%s" % (app_process.returncode, processes.log(app_process)))
    return app_process, still_running


def check_offered_outputs(jack, app, environment, server):
    """The JACK outputs the app lists, with its MIDI client and one of the test's
    MIDI-only clients up, are those that take audio."""
    keys = jack.Client(MIDI_ONLY_CLIENT, servername=server, no_start_server=True)
    try:
        keys.midi_outports.register("out")
        keys.midi_inports.register("in")
        keys.activate()
        listing = subprocess.run([app, "--list-audio-outputs"], env=environment, capture_output=True, text=True,
                                 timeout=STARTUP_SECONDS)
    except subprocess.TimeoutExpired:
        fail("--list-audio-outputs did not end")
    finally:
        keys.close()
    if listing.returncode != 0:
        fail("--list-audio-outputs ended with status %d:\n%s" % (listing.returncode, listing.stderr))
    offered = {line.split("\t", 1)[1] for line in listing.stdout.splitlines() if line.startswith("JACK\t")}
    wrong = ["%s (%s) is %s" % (client, what, "missing" if expected else "offered")
             for client, expected, what in OFFERED_OUTPUTS if (client in offered) != expected]
    if wrong:
        fail("the app's JACK outputs %s: %s" % (sorted(offered), "; ".join(wrong)))


def play_through_jack(jack, processes, app, render, set_dir, folder, home, environment, server):
    write_settings(home, "JACK", "system")
    # Real-time scheduling where the system allows it (the server carries on
    # without it otherwise), so that other work on the machine does not delay
    # the passage.
    processes.start("jackd", ["jackd", "-n", server, "-d", "dummy", "-r", str(RATE), "-p", str(PERIOD)])

    player = None

    def server_answers():
        nonlocal player
        try:
            player = Player(jack, server)
            return True
        except jack.JackError:
            return False
    wait_until(server_answers, STARTUP_SECONDS, "the JACK server")
    try:
        player.client.activate()
        environment.update(JACK_DEFAULT_SERVER=server)
        app_process, still_running = start_app(processes, app, environment, home)

        def app_ports_up():
            still_running()
            names = {port.name for port in player.client.get_ports()}
            return all(name in names for name in APP_OUTPUTS + [APP_MIDI_INPUT])
        wait_until(app_ports_up, STARTUP_SECONDS, "the app's JACK ports")
        # A port exists as soon as it is registered, but connects only once its
        # client is active.
        connections = [(player.midi_out.name, APP_MIDI_INPUT)] + list(zip(APP_OUTPUTS, (port.name for port in player.inputs)))

        def connected():
            try:
                for source, destination in connections:
                    if destination not in {port.name for port in player.client.get_all_connections(source)}:
                        player.client.connect(source, destination)
                return True
            except jack.JackError:
                return False
        wait_until(connected, STARTUP_SECONDS, "connections to the app's JACK ports")

        # The app sounds once its device has started and its set is loaded: a
        # note that sounds says so; then silence before the passage.
        player.send(NOTE_ON, 72, 100)
        wait_until(lambda: player.last_peak > 1e-3, STARTUP_SECONDS, "the app's first note")
        player.send(NOTE_OFF, 72, 0)
        wait_until(lambda: player.quiet_cycles > 20, STARTUP_SECONDS, "silence after the first note")

        player.start_recording()
        if not player.done.wait(PASSAGE_PERIODS * PERIOD / RATE + STARTUP_SECONDS):
            fail("the recording did not finish")
        recording = player.recording.copy()
        check_offered_outputs(jack, app, environment, server)
        player.client.deactivate()
    finally:
        player.client.close()

    midi_path = os.path.join(folder, "passage.mid")
    reference_path = os.path.join(folder, "reference.wav")
    write_midi_file(midi_path, sorted((period * PERIOD, message) for period, message in PASSAGE))
    subprocess.run([render, "--quiet", "--samples", set_dir, "--rate", str(RATE), "--block", str(PERIOD),
                    "--tail", "3", "--format", "float32", midi_path, reference_path], check=True)
    import soundfile
    reference, reference_rate = soundfile.read(reference_path, dtype="float32", always_2d=True)
    assert reference_rate == RATE
    reference = reference[:, 0]

    problems = []
    if not np.array_equal(recording[0], recording[1]):
        problems.append("the two outputs differ")
    starts = sorted({period * PERIOD for period, message in PASSAGE if message[0] == NOTE_ON})
    for start in starts:
        heard, expected = onset(recording[0], start), onset(reference, start)
        if heard is None or expected is None:
            problems.append("no note at %.3f s (recording %s, render %s)" % (start / RATE, heard, expected))
            continue
        late = heard - expected
        level = rms_db(recording[0][heard:heard + LEVEL_WINDOW]) - rms_db(reference[expected:expected + LEVEL_WINDOW])
        print("note at %.3f s: onset %+d samples (%.2f periods) from the render's, level %+.2f dB"
              % (start / RATE, late, late / PERIOD, level))
        if abs(late) > 2 * PERIOD:
            problems.append("onset at %.3f s off by %d samples" % (start / RATE, late))
        if abs(level) > 1.0:
            problems.append("level at %.3f s off by %.2f dB" % (start / RATE, level))
    if problems:
        fail("; ".join(problems))
    quit_cleanly(app_process, processes, home, "JACK")
    print("played through JACK and quit cleanly")


def run_without_jack_library(processes, app, folder, home, environment):
    """No JACK library to be found (an empty file in its place, as dlopen sees
    it on a machine without JACK): the app starts, plays through ALSA and never
    maps the library. ALSA's file plugin hands the app's output to a pipe that
    the test reads, paced by the reading."""
    hidden = os.path.join(folder, "no-jack")
    os.makedirs(hidden)
    for name in ("libjack.so.0", "libjack.so"):
        open(os.path.join(hidden, name), "w").close()
    pipe = os.path.join(folder, "alsa-output")
    os.mkfifo(pipe)
    with open(os.path.join(home, ".asoundrc"), "w") as f:
        f.write('pcm.tolvektest {\n    type file\n    slave.pcm "null"\n    file "%s"\n    format "raw"\n'
                '    hint { show on description "Tolvek test" }\n}\n' % pipe)
    write_settings(home, "ALSA", "tolvektest")
    environment.update(LD_LIBRARY_PATH=hidden)
    app_process, still_running = start_app(processes, app, environment, home)

    # The reader keeps draining until the app closes the device, so that the
    # app's audio thread never waits on a full pipe while it quits.
    fd = os.open(pipe, os.O_RDONLY | os.O_NONBLOCK)
    received = bytearray()
    enough = 2 * 4 * RATE  # a second of stereo, at 32 bits a sample at most
    try:
        deadline = time.monotonic() + STARTUP_SECONDS
        while len(received) < enough:
            still_running()
            if time.monotonic() > deadline:
                fail("the app sent %d bytes through ALSA, not %d" % (len(received), enough))
            chunk = os.read(fd, 65536) if select.select([fd], [], [], 0.1)[0] else b""
            if not chunk:
                time.sleep(0.02)  # no writer yet: the pipe reads as ended
            received += chunk
        with open("/proc/%d/maps" % app_process.pid) as f:
            if "libjack" in f.read():
                fail("the app mapped a JACK library")
        if any(received):
            fail("the app played sound with no notes")
        drained = threading.Event()

        def drain():
            os.set_blocking(fd, True)
            while os.read(fd, 65536):
                pass
            drained.set()
        threading.Thread(target=drain, daemon=True).start()
        quit_cleanly(app_process, processes, home, "ALSA")
        if not drained.wait(QUIT_SECONDS):
            fail("the app kept its ALSA device open after quitting")
    finally:
        os.close(fd)
    print("ran through ALSA without the JACK library and quit cleanly")


def main():
    modes = ("--jack", "--alsa-without-jack-library")
    if len(sys.argv) != 6 or sys.argv[1] not in modes:
        print(__doc__)
        return 2
    mode = sys.argv[1]
    app, render, sample_folder_tool, set_dir = (os.path.abspath(argument) for argument in sys.argv[2:])
    needed = ["Xvfb"] + (["jackd"] if mode == "--jack" else [])
    for program in needed:
        if subprocess.call(["sh", "-c", "command -v " + program], stdout=subprocess.DEVNULL) != 0:
            print("FAILED: %s is missing (Debian jackd2, xvfb; scripts/install-deps.sh installs them)" % program)
            return 1
    if mode == "--jack":
        try:
            import jack
        except ImportError:
            print("FAILED: the JACK module for Python is missing (Debian python3-jack-client; scripts/install-deps.sh installs it)")
            return 1
        jack.set_error_function(lambda message: None)
        jack.set_info_function(lambda message: None)

    server = "tolvek-test-%d" % os.getpid()
    with tempfile.TemporaryDirectory(prefix="tolvek-standalone-") as folder:
        processes = Processes(folder)
        try:
            home = os.path.join(folder, "home")
            os.makedirs(os.path.join(home, ".config"))
            environment = dict(os.environ, HOME=home)
            environment.pop("JACK_DEFAULT_SERVER", None)
            subprocess.run([sample_folder_tool, "--set", set_dir], env=environment, check=True,
                           stdout=subprocess.DEVNULL)
            environment.update(DISPLAY=start_x_server(processes))
            if mode == "--jack":
                play_through_jack(jack, processes, app, render, set_dir, folder, home, environment, server)
            else:
                run_without_jack_library(processes, app, folder, home, environment)
            return 0
        finally:
            processes.stop_all()
            # The server's semaphores, which it does not always remove itself.
            for leftover in glob.glob("/dev/shm/jack_sem.*_%s_*" % server):
                os.unlink(leftover)


if __name__ == "__main__":
    sys.exit(main())
