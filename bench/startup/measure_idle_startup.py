#!/usr/bin/env python3
"""Start-up time and idle CPU of the game under Xvfb.

Starts a private Xvfb with openbox, then reports
  - the time from starting the process to its first drawn frame, for the game and for a bare
    Qt window with a menu bar started the same way (median of several alternating runs);
  - the CPU the game uses over 10 s with no game, with a local game waiting for a move, and
    with a paused local game.
Both programs say when they drew their first frame through the debug messages of
"tintafall.ui". Usage, after building build/bench (Release, -DTINTAFALL_BENCH=ON):

    cmake --build build/bench --target tintafall startup_bare_window
    bench/startup/measure_idle_startup.py [--build build/bench] [--runs 9] [--seconds 10]
"""

import argparse
import os
import queue
import shutil
import signal
import statistics
import subprocess
import sys
import tempfile
import threading
import time



def start_xvfb():
    read_end, write_end = os.pipe()
    server = subprocess.Popen(
        ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x1024x24", "-nolisten", "tcp"],
        pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    os.close(write_end)
    number = b""
    while not number.endswith(b"\n"):
        chunk = os.read(read_end, 16)
        if not chunk:
            raise RuntimeError("Xvfb did not start")
        number += chunk
    os.close(read_end)
    return server, ":" + number.decode().strip()


class Program:
    """A started program whose stderr lines are collected with their arrival times."""

    def __init__(self, command, env, cwd):
        self.lines = queue.Queue()
        self.started = time.perf_counter()
        self.process = subprocess.Popen(command, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                        stderr=subprocess.PIPE)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for raw in self.process.stderr:
            self.lines.put((time.perf_counter(), raw.decode(errors="replace").rstrip()))
        self.lines.put((time.perf_counter(), None))

    def wait_for(self, text, timeout=20.0):
        """Seconds from the start to the first line containing text."""
        deadline = time.perf_counter() + timeout
        while True:
            left = deadline - time.perf_counter()
            if left <= 0:
                raise RuntimeError(f"no '{text}' within {timeout} s")
            at, line = self.lines.get(timeout=left)
            if line is None:
                raise RuntimeError(f"the program ended before '{text}'")
            if text in line:
                return at - self.started

    def cpu_seconds(self):
        """CPU time of all the program's threads, in nanoseconds' resolution (schedstat)."""
        total = 0
        tasks = f"/proc/{self.process.pid}/task"
        for task in os.listdir(tasks):
            try:
                with open(f"{tasks}/{task}/schedstat") as stat:
                    total += int(stat.read().split()[0])
            except FileNotFoundError:
                pass  # a thread that ended meanwhile
        return total / 1e9

    def stop(self):
        self.process.send_signal(signal.SIGTERM)
        try:
            self.process.wait(timeout=5)
        except subprocess.TimeoutExpired:
            self.process.kill()
            self.process.wait()


def idle_cpu(program, seconds):
    before = program.cpu_seconds()
    time.sleep(seconds)
    return 100.0 * (program.cpu_seconds() - before) / seconds


def xdotool(env, *arguments):
    subprocess.run(["xdotool", *arguments], env=env, check=True, stdout=subprocess.DEVNULL,
                   stderr=subprocess.DEVNULL)


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("--build", default="build/bench")
    parser.add_argument("--runs", type=int, default=9)
    parser.add_argument("--seconds", type=float, default=10.0)
    args = parser.parse_args()

    binaries = os.path.abspath(os.path.join(args.build, "bin"))
    game = os.path.join(binaries, "tintafall")
    bare = os.path.join(binaries, "startup_bare_window")
    for path in (game, bare):
        if not os.access(path, os.X_OK):
            sys.exit(f"missing {path}: build the targets tintafall and startup_bare_window")

    folder = tempfile.mkdtemp(prefix="tintafall-idle-")
    # The game keeps its settings beside the executable: a copy of its own, with a player
    # name remembered so that the new-game dialog can be confirmed at once.
    shutil.copy(game, folder)
    for name in os.listdir(binaries):
        if name.endswith(".lang"):
            shutil.copy(os.path.join(binaries, name), folder)
    with open(os.path.join(folder, "Tintafall.ini"), "w") as ini:
        ini.write("[NewGame]\nPlayer1=Ann\n")

    server, display = start_xvfb()
    env = dict(os.environ, DISPLAY=display, QT_QPA_PLATFORM="xcb",
               QT_LOGGING_RULES="tintafall.ui.debug=true")
    env.pop("QT_SCALE_FACTOR", None)
    manager = subprocess.Popen(["openbox"], env=env, stdout=subprocess.DEVNULL,
                               stderr=subprocess.DEVNULL)
    time.sleep(1.0)
    game_command = [os.path.join(folder, "tintafall")]
    try:
        # Start-up: alternate the two programs so that both see the same caches.
        times = {"game": [], "bare": []}
        for _ in range(args.runs):
            for key, command in (("bare", [bare]), ("game", game_command)):
                program = Program(command, env, folder)
                times[key].append(program.wait_for("first frame shown"))
                program.stop()
        for key in ("bare", "game"):
            values = [1000 * t for t in times[key]]
            print(f"start to first frame, {key:4}: median {statistics.median(values):6.1f} ms "
                  f"(min {min(values):.1f}, max {max(values):.1f}, {len(values)} runs)")
        difference = 1000 * (statistics.median(times["game"]) - statistics.median(times["bare"]))
        print(f"start to first frame, game minus bare window: {difference:+.1f} ms")

        program = Program(game_command, env, folder)
        program.wait_for("first frame shown")
        time.sleep(2.0)
        print(f"idle CPU, no game:     {idle_cpu(program, args.seconds):.2f}% of a core "
              f"over {args.seconds:g} s")
        xdotool(env, "search", "--sync", "--name", "^Tintafall$", "windowactivate", "--sync")
        xdotool(env, "key", "ctrl+g")
        time.sleep(1.0)
        xdotool(env, "key", "Return")
        program.wait_for("local game started", timeout=10)
        time.sleep(2.0)
        print(f"idle CPU, running game waiting for a move: "
              f"{idle_cpu(program, args.seconds):.2f}% of a core over {args.seconds:g} s")
        xdotool(env, "search", "--name", "^Tintafall$", "windowactivate", "--sync")
        xdotool(env, "key", "ctrl+p")
        program.wait_for("game paused", timeout=10)
        time.sleep(2.0)
        print(f"idle CPU, paused game: {idle_cpu(program, args.seconds):.2f}% of a core "
              f"over {args.seconds:g} s")
        program.stop()

        program = Program([bare], env, folder)
        program.wait_for("first frame shown")
        time.sleep(2.0)
        print(f"idle CPU, bare window: {idle_cpu(program, args.seconds):.2f}% of a core "
              f"over {args.seconds:g} s")
        program.stop()
    finally:
        manager.terminate()
        manager.wait()
        server.terminate()
        server.wait()
        shutil.rmtree(folder, ignore_errors=True)


if __name__ == "__main__":
    main()
