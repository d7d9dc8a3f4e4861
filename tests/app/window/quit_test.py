#!/usr/bin/env python3
"""Every way a person ends the game in its window ends it with exit status 0 and keeps what the
game saves: the game runs in a 1280x720 window (under xvfb-run) against the sample content, the
campaign's crate is opened and a piece moved with the pointer, and then the game is ended by the
main menu's "Quit" (after Esc has left the puzzle), by the window's close request (what a window
manager sends for its close button), by another client destroying the window (`xdotool
windowclose`), by SIGTERM or by SIGINT. Each must exit with 0, and leave a
saved game with the moved piece, the player's profile with the opened puzzle, and no half-written
file.

    quit_test.py BUILD_DIR      (QUIT_WAYS="close destroy" runs only those ways)
"""
import ctypes
import json
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

build_dir = sys.argv[1]
game_bin = os.path.join(build_dir, "apps", "gildrave", "gildrave")
server_bin = os.path.join(build_dir, "services", "content_server", "gildrave-content-server")
root = os.path.join(build_dir, "content-root")
CAMPAIGN_BOX = (1090, 270)  # on the right of the main menu
QUIT_ITEM = (1170, 263)     # beside it
A_PIECE = (540, 360)        # the second of the crate's four pieces


def xdotool(*args):
    subprocess.run(["xdotool", *map(str, args)], check=True)


def click(x, y):
    xdotool("mousemove", x, y)
    time.sleep(0.3)
    xdotool("mousedown", 1)
    time.sleep(0.15)
    xdotool("mouseup", 1)


def request_close(window):
    """Sends the window WM_DELETE_WINDOW, as a window manager does for its close button."""
    x11 = ctypes.cdll.LoadLibrary("libX11.so.6")
    x11.XOpenDisplay.restype = ctypes.c_void_p
    x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x11.XInternAtom.restype = ctypes.c_ulong
    x11.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x11.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
    x11.XFlush.argtypes = [ctypes.c_void_p]
    x11.XCloseDisplay.argtypes = [ctypes.c_void_p]

    class ClientMessage(ctypes.Structure):
        _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                    ("display", ctypes.c_void_p), ("window", ctypes.c_ulong), ("message_type", ctypes.c_ulong),
                    ("format", ctypes.c_int), ("data", ctypes.c_long * 5)]

    class Event(ctypes.Union):
        _fields_ = [("xclient", ClientMessage), ("pad", ctypes.c_long * 24)]

    display = x11.XOpenDisplay(None)
    event = Event()
    event.xclient.type = 33  # ClientMessage
    event.xclient.window = window
    event.xclient.message_type = x11.XInternAtom(display, b"WM_PROTOCOLS", 0)
    event.xclient.format = 32
    event.xclient.data[0] = x11.XInternAtom(display, b"WM_DELETE_WINDOW", 0)
    x11.XSendEvent(display, window, 0, 0, ctypes.byref(event))
    x11.XFlush(display)
    x11.XCloseDisplay(display)


class Game:
    def __init__(self, url, data):
        self.lines = []
        self.process = subprocess.Popen(
            [game_bin, "--content-url=" + url, "--data-dir=" + data, "--camera-pose-port", "-1", "--verbose"],
            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True)
        threading.Thread(target=self._read, daemon=True).start()

    def _read(self):
        for line in self.process.stdout:
            self.lines.append(line.rstrip("\n"))

    def seen(self, pattern):
        return any(re.search(pattern, line) for line in list(self.lines))

    def wait_for(self, pattern, seconds, every=None):
        """Waits until a line matches; `every` is done now and again meanwhile."""
        end = time.time() + seconds
        next_try = 0
        while time.time() < end:
            if self.seen(pattern):
                return
            if self.process.poll() is not None:
                break
            if every and time.time() >= next_try:
                every()
                next_try = time.time() + 3
            time.sleep(0.2)
        sys.exit("no line like %r within %d s; the game said:\n%s" % (pattern, seconds, "\n".join(self.lines[-30:])))


def end_by(way, game):
    if way == "quit":
        xdotool("key", "Escape")
        time.sleep(3)  # the puzzle is left, the menu comes back
        deadline = time.time() + 60
        while game.process.poll() is None and time.time() < deadline:
            click(*QUIT_ITEM)
            time.sleep(2)
    elif way in ("close", "destroy"):
        window = int(subprocess.run(["xdotool", "search", "--name", "^Gildrave$"], check=True,
                                    capture_output=True, text=True).stdout.split()[0])
        if way == "close":
            request_close(window)
        else:
            xdotool("windowclose", window)
    else:
        game.process.send_signal(getattr(signal, way))


def main():
    work = tempfile.mkdtemp(prefix="gildrave-quit-")
    server = subprocess.Popen([server_bin, "--root", root, "--listen", "127.0.0.1:0", "--data",
                               os.path.join(work, "server"), "--quiet"], stdout=subprocess.PIPE,
                              stderr=subprocess.STDOUT, text=True)
    failures = []
    try:
        url = None
        for line in server.stdout:
            m = re.search(r"http://127\.0\.0\.1:[0-9]+", line)
            if m:
                url = m.group(0)
                break
        if not url:
            sys.exit("the content server did not start")
        for way in os.environ.get("QUIT_WAYS", "quit close destroy SIGTERM SIGINT").split():
            data = os.path.join(work, way)
            os.makedirs(data)
            game = Game(url, data)
            game.wait_for(r"\[MenuSystem\] Loading Crate/Crate in four", 120, every=lambda: click(*CAMPAIGN_BOX))
            game.wait_for(r"^\[info\] Done slicing: 4 pieces\.$", 120)
            game.wait_for(r"^\[info\] Autosaving to ", 30)
            # The line is written as the save starts: the file is in place a moment later.
            save = os.path.join(data, "Gildrave", "saves", "crate-4.json")
            deadline = time.time() + 30
            while not os.path.exists(save) and time.time() < deadline:
                time.sleep(0.1)
            with open(save, encoding="utf-8") as f:
                laid_out = json.load(f)
            # A piece carried up and to the right, and let go: slowly enough for the frames of a
            # loaded machine (several seconds of a software renderer's frames).
            xdotool("mousemove", *A_PIECE)
            time.sleep(1)
            xdotool("mousedown", 1)
            time.sleep(1)
            for step in range(1, 6):
                xdotool("mousemove", A_PIECE[0] + 20 * step, A_PIECE[1] - 15 * step)
                time.sleep(0.4)
            time.sleep(0.6)
            xdotool("mouseup", 1)
            time.sleep(0.3)
            end_by(way, game)
            try:
                code = game.process.wait(60)
            except subprocess.TimeoutExpired:
                game.process.kill()
                code = "none (still running after 60 s)"
            problems = []
            if code != 0:
                problems.append("exit status %s" % code)
            with open(save, encoding="utf-8") as f:
                kept = json.load(f)
            if len(kept.get("pieceInfos", [])) != 4:
                problems.append("the saved game has no four pieces")
            elif kept["pieceInfos"] == laid_out["pieceInfos"]:
                problems.append("the saved game does not have the moved piece")
            with open(os.path.join(data, "Gildrave", "profiledb.json"), encoding="utf-8") as f:
                if "crate-4" not in f.read():
                    problems.append("the profile has not recorded the opened puzzle")
            left = [os.path.join(d, n) for d, _, names in os.walk(data) for n in names if ".tmp-" in n]
            if left:
                problems.append("half-written files left: %s" % left)
            print("%s: %s" % (way, "; ".join(problems) if problems else "exit 0, saved"))
            if problems:
                failures.append(way)
                print("\n".join(game.lines[-20:]))
    finally:
        server.terminate()
        server.wait()
        shutil.rmtree(work, ignore_errors=True)
    if failures:
        sys.exit("failed: " + ", ".join(failures))


main()
