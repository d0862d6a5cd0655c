#!/usr/bin/python3
# The bench window as a screen reader finds it: a bench of virtual devices, one of
# them faulty, one of a model that no file is for, one plugged in after the start and
# one unplugged at the end; each tile's state read through AT-SPI (its name, "pts/4:
# done"), each new state announced once, the totals, the report's lines and the
# settings file of the window (the dialog's is left as it was).
#   atspi-station.py KENDRAL_STATION KENDRAL_DEVSIM KENDRAL_PKG
# Runs under a virtual X server and a session bus of its own (the test starts them).
import json
import os
import re
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_tree import children  # noqa: E402

TITLE = "Kendral Station"
TILE = re.compile(r"^(pts/\d+): (.+)$")

MANIFESTS = {
    "sirra.bin": {"type": "image-package", "model": 7,
                  "ui": {"size": 6 * 512 - 9, "fill": 17, "version": 201},
                  "dsp": {"size": 2048, "fill": 34, "version": 202}},
    "israel.bin": {"type": "image-package", "model": 9,
                   "ui": {"size": 4096, "fill": 18, "version": 301}},
    "israel-db.bin": {"type": "database-file",
                      "gps_db": {"size": 1024, "fill": 5, "kind": "IRDB", "stamp": 20250630}},
}

# name: (devsim arguments, state in the end, the report's result)
DEVICES = {
    "sirra": (["--model", "7", "--after", "ui=201", "--after", "dsp=202"], "done", "updated"),
    "faulty": (["--model", "7", "--fault", "ui.block2:nak:*"], "failed", "failed"),
    "brava": (["--model", "3"], "no package", "no_package"),
    "later": (["--model", "9", "--after", "ui=301"], "done", "updated"),
}

announced = []


def on_event(event):
    """A tile's new name (its new state), or an announcement where the toolkit makes
    them: what a reader is told."""
    text = event.any_data if isinstance(event.any_data, str) else ""
    if not text:
        try:
            text = event.source.name
        except Exception:
            return
    if TILE.match(text or ""):
        announced.append((event.type, text))


def pump(seconds):
    """Lets the accessibility events in while time passes."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while time.monotonic() < end:
        while ctx.iteration(False):
            pass
        time.sleep(0.02)


def find_app(pid, patience=60):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        for app in pyatspi.Registry.getDesktop(0):
            try:
                if app is not None and app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        pump(0.2)
    return None


def frame_of(app, patience=30):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        for w in app:
            if w is not None and w.name == TITLE:
                return w
        pump(0.2)
    return None


def descendants(acc):
    for child in children(acc):
        yield child
        yield from descendants(child)


def tiles(frame):
    """port -> state, from the tiles' names."""
    out = {}
    for c in descendants(frame):
        m = TILE.match(c.name or "")
        if m and c.getRoleName() == "panel":
            out[m.group(1)] = m.group(2)
    return out


def tile_objects(frame):
    """port -> the tile's accessible object."""
    out = {}
    for c in descendants(frame):
        m = TILE.match(c.name or "")
        if m and c.getRoleName() == "panel":
            out[m.group(1)] = c
    return out


def labels(frame):
    return [c.name for c in descendants(frame) if c.getRoleName() == "label"]


def wait_for(what, check, patience=90):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        got = check()
        if got:
            return got
        pump(0.3)
    print("timed out waiting for %s" % what)
    return None


def bench(work, procs):
    """The test in the folder work; every process it starts goes into procs."""
    station, devsim, pkg = sys.argv[1:4]
    failures = []
    for name, manifest in MANIFESTS.items():
        m = os.path.join(work, name + ".json")
        with open(m, "w") as f:
            json.dump(manifest, f)
        subprocess.run([pkg, "build", m, "-o", os.path.join(work, name)], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    ports = {}
    for name, (args, _, _) in DEVICES.items():
        p = subprocess.Popen([devsim] + args, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                             stderr=subprocess.DEVNULL, text=True, bufsize=1)
        procs.append(p)
        ports[name] = p.stdout.readline().strip()
    device = {name: procs[i] for i, name in enumerate(DEVICES)}
    # Plugged in only once the bench has started.
    device["later"].stdin.write("unplug\n")
    device["later"].stdin.flush()
    device["later"].stdout.readline()

    config = os.path.join(work, "config")
    os.makedirs(os.path.join(config, "kendral"))
    dialog_settings = os.path.join(config, "kendral", "QuorinTessel(IL)Toolv00.ini")
    dialog_text = "[serial]\nextra ports = pts/999\n"
    with open(dialog_settings, "w") as f:
        f.write(dialog_text)
    report = os.path.join(work, "report.jsonl")
    files = [os.path.join(work, n) for n in MANIFESTS]

    pyatspi.Registry.getDesktop(0)
    pyatspi.Registry.registerEventListener(on_event, "object:announcement",
                                           "object:property-change:accessible-name")
    env = dict(os.environ, XDG_CONFIG_HOME=config)
    env.pop("NO_AT_BRIDGE", None)
    argv = [station, "--start", "--report", report] + files
    for name in DEVICES:
        argv += ["-p", ports[name]]
    proc = subprocess.Popen(argv, cwd=work, env=env, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL)
    procs.append(proc)
    app = find_app(proc.pid)
    frame = frame_of(app) if app else None
    if frame is None:
        print("the bench window did not come up on the accessibility bus")
        return 1
    want = {ports[n]: DEVICES[n][1] for n in ("sirra", "faulty", "brava")}
    want[ports["later"]] = "waiting"
    got = wait_for("the first three devices", lambda: (
        tiles(frame) if tiles(frame) == want else None))
    if got is None:
        failures.append("tiles %s, want %s" % (tiles(frame), want))
    device["later"].stdin.write("plug\n")
    device["later"].stdin.flush()
    want[ports["later"]] = "done"
    if wait_for("the device plugged in later",
                lambda: tiles(frame) == want) is None:
        failures.append("after the plug: tiles %s, want %s" % (tiles(frame), want))
    # The tiles take the keyboard focus, and their descriptions say what they show:
    # the model and the versions, a failure's sentence.
    objects = tile_objects(frame)
    for port, tile in objects.items():
        if not tile.getState().contains(pyatspi.STATE_FOCUSABLE):
            failures.append("%s: the tile cannot take the keyboard focus" % port)
    faulty = objects.get(ports["faulty"])
    described = faulty.description if faulty else ""
    if "Model Sirra" not in described or "refused" not in described:
        failures.append("the failed tile's description: %r" % described)
    later = objects.get(ports["later"])
    described = later.description if later else ""
    if "after 301." not in described:
        failures.append("the tile of the device plugged in later: %r" % described)
    for text in ("Updated: 2", "Current: 0", "No package: 1", "Failed: 1"):
        if text not in labels(frame):
            failures.append("no total %r among %s" % (text, labels(frame)))
    # A device dealt with that leaves.
    device["sirra"].stdin.write("unplug\n")
    device["sirra"].stdin.flush()
    want[ports["sirra"]] = "unplugged"
    if wait_for("the device unplugged", lambda: tiles(frame) == want) is None:
        failures.append("after the unplug: tiles %s, want %s" % (tiles(frame), want))
    # A few more passes of the watchers: nothing new is said.
    pump(3)
    print("tiles:", tiles(frame))
    print("announced:", announced)
    # What a reader was told: the names; the announcements (where the toolkit
    # has them) must say the same.
    kinds = {k for k, _ in announced}
    heard = [a for k, a in announced if k == sorted(kinds)[-1]] if kinds else []
    for port in want:
        said = [a.split(": ", 1)[1] for a in heard if a.startswith(port + ": ")]
        for a, b in zip(said, said[1:]):
            if a == b:
                failures.append("%s: %r announced twice in a row: %s" % (port, a, said))
        if not said or said[-1] != want[port]:
            failures.append("%s: the last state announced is not %r: %s"
                            % (port, want[port], said))
    if not any(a.endswith(": writing") for a in heard):
        failures.append("no tile announced 'writing'")

    lines = [json.loads(l) for l in open(report)] if os.path.exists(report) else []
    by_port = {l["port"]: l for l in lines}
    if len(lines) != 4:
        failures.append("report: %d lines, want 4" % len(lines))
    for name, (_, _, result) in DEVICES.items():
        line = by_port.get(ports[name])
        if line is None or line.get("result") != result:
            failures.append("report of %s: %s, want result %r" % (name, line, result))
    settings = os.path.join(config, "kendral", "kendral-station.ini")
    text = open(settings).read() if os.path.exists(settings) else ""
    for f in files + [report]:
        if f not in text:
            failures.append("the window's settings do not remember %s: %r" % (f, text))
    if open(dialog_settings).read() != dialog_text:
        failures.append("the dialog's settings file was written")
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


def main():
    procs = []
    with tempfile.TemporaryDirectory() as work:
        try:
            return bench(work, procs)
        finally:
            # The devices and the window go on every way out, a failure to start included.
            for p in procs:
                p.kill()
                p.wait()


if __name__ == "__main__":
    sys.exit(main())
