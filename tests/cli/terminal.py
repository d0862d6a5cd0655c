#!/usr/bin/env python3
"""Runs a program on a pseudo-terminal of ROWS x COLUMNS, as a user at a terminal
does, and shows what the screen holds through a terminal emulator (pyte).

  terminal.py [--rows N] [--columns N] [--term NAME] [--type-after TEXT:KEYS]...
              [--timeout S] -- PROGRAM ARGS...

--type-after TEXT:KEYS types KEYS ("^C" for Ctrl-C, which the terminal turns into
SIGINT and echoes as "^C") once TEXT has been on the screen, each in turn. Prints
one JSON object: {"screen": [the rows, right-stripped], "raw": the bytes written
(as text), "exit": the exit code (or -signal)}."""
import argparse
import json
import os
import pty
import select
import signal
import struct
import sys
import termios
import fcntl
import time

import pyte


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--rows", type=int, default=24)
    parser.add_argument("--columns", type=int, default=80)
    parser.add_argument("--term", default="xterm")
    parser.add_argument("--type-after", action="append", default=[])
    parser.add_argument("--timeout", type=float, default=120)
    parser.add_argument("program", nargs=argparse.REMAINDER)
    a = parser.parse_args()
    program = a.program[1:] if a.program and a.program[0] == "--" else a.program

    screen = pyte.Screen(a.columns, a.rows)
    stream = pyte.ByteStream(screen)
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = a.term
        os.environ.pop("COLUMNS", None)
        os.environ.pop("LINES", None)
        try:
            os.execvp(program[0], program)
        finally:
            os._exit(127)
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", a.rows, a.columns, 0, 0))
    os.kill(pid, signal.SIGWINCH)

    steps = []
    for step in a.type_after:
        text, _, keys = step.rpartition(":")
        steps.append((text, keys.replace("^C", "\x03")))
    raw = b""
    status = None
    deadline = time.monotonic() + a.timeout
    while time.monotonic() < deadline:
        ready, _, _ = select.select([fd], [], [], 0.05)
        if ready:
            try:
                chunk = os.read(fd, 65536)
            except OSError:
                chunk = b""
            if not chunk:
                break
            raw += chunk
            stream.feed(chunk)
        if steps and steps[0][0] in "\n".join(screen.display):
            os.write(fd, steps.pop(0)[1].encode())
        done, st = os.waitpid(pid, os.WNOHANG)
        if done == pid:
            status = st
            # What is still on its way to the screen.
            while select.select([fd], [], [], 0.1)[0]:
                try:
                    chunk = os.read(fd, 65536)
                except OSError:
                    break
                if not chunk:
                    break
                raw += chunk
                stream.feed(chunk)
            break
    if status is None and time.monotonic() < deadline:
        # The program closed the terminal: it has ended, or is about to.
        _, status = os.waitpid(pid, 0)
    if status is None:
        os.kill(pid, signal.SIGKILL)
        _, status = os.waitpid(pid, 0)
        print(json.dumps({"screen": [l.rstrip() for l in screen.display],
                          "raw": raw.decode("utf-8", "replace"), "exit": None,
                          "left": [s[0] for s in steps]}))
        return 1
    code = os.waitstatus_to_exitcode(status)
    print(json.dumps({"screen": [l.rstrip() for l in screen.display],
                      "raw": raw.decode("utf-8", "replace"), "exit": code,
                      "left": [s[0] for s in steps]}))
    return 0


if __name__ == "__main__":
    sys.exit(main())
