#!/usr/bin/python3
# What a screen reader finds in the window: the role and name of every control
# through AT-SPI (the window's toolkit exports them on the accessibility bus), the
# labels the fields are tied to, and a message box as an alert.
#   atspi-names.py KENDRAL
# Runs under a virtual X server and a session bus of its own (the test starts them).
import os
import subprocess
import sys
import tempfile
import time

import pyatspi

CAPTION = "Quorin Tessel(IL) Kendral V1.29"

# role, name, label (the name of the label it is tied to; None: none)
EXPECTED = [
    ("push button", "Open", None),
    ("text", "Download File", "Download File"),
    ("push button", "Start Download", None),
    ("progress bar", "Download progress", None),
    ("label", "UI version of the device", "Version(ui.dsp.gps,db):"),
    ("label", "GPS version of the device", "Version(ui.dsp.gps,db):"),
    ("label", "UI version of the package", "Version(ui.dsp.gps,db):"),
    ("push button", "Close", None),
    ("label", "DSP version of the device", "Version(ui.dsp.gps,db):"),
    ("panel", "Current Version", None),
    ("label", "Model of the device", "Model:"),
    ("label", "Model of the package", "Model:"),
    ("label", "GPS version of the package", "Version(ui.dsp.gps,db):"),
    ("label", "DSP version of the package", "Version(ui.dsp.gps,db):"),
    ("panel", "Download", None),
    ("panel", "Connection Status", None),
    ("label", "Model:", None),
    ("status bar", "Connection state", "Connection Status"),
    ("label", "Version(ui.dsp.gps,db):", None),
    ("label", "Model:", None),
    ("label", "Version(ui.dsp.gps,db):", None),
    ("panel", "Download File", None),
    ("push button", "Read Version", None),
    ("check box", "auto connect", None),
    ("status bar", "Item being written", None),
    ("check box", "Recovery Mode", None),
    ("label", "Database version of the device", "Version(ui.dsp.gps,db):"),
    ("label", "Database version of the package", "Version(ui.dsp.gps,db):"),
    ("label", "Sirra IL", None),
]

# Roles a frame of the toolkit may take (GTK 3 reports a frame as a panel or a frame).
SAME = {"frame": "panel"}


def role(acc):
    r = acc.getRoleName()
    return SAME.get(r, r)


def walk(acc):
    """The controls under acc: the toolkit's containers (an unnamed panel that holds
    the controls) and a frame's own title label are parts of the toolkit, not
    controls."""
    try:
        n = acc.childCount
    except Exception:
        return
    for i in range(n):
        child = acc.getChildAtIndex(i)
        if child is None:
            continue
        if role(child) == "panel" and not child.name and child.childCount > 0:
            yield from walk(child)
            continue
        yield child
        if role(child) != "panel":
            yield from walk(child)


def find_app(pid, patience=60):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        desktop = pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is None:
                continue
            try:
                if app.get_process_id() == pid:
                    return app
            except Exception:
                pass
        time.sleep(0.2)
    return None


def window_of(app, want_roles, want_name=None, patience=30):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        for w in app:
            if w is not None and w.getRoleName() in want_roles and (
                    want_name is None or w.name == want_name):
                return w
        time.sleep(0.2)
    print("windows: %s" % [(w.getRoleName(), w.name) for w in app if w is not None])
    print("children: %d" % app.childCount)
    return None


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def labels_of(acc):
    out = []
    for rel in acc.getRelationSet():
        if rel.getRelationType() == pyatspi.RELATION_LABELLED_BY:
            for i in range(rel.getNTargets()):
                out.append(rel.getTarget(i).name)
    return out


def main():
    kendral = sys.argv[1]
    failures = []
    with tempfile.TemporaryDirectory() as work:
        bad = os.path.join(work, "bad.bin")
        with open(bad, "wb") as f:
            f.write(b"\xff" * 4096)
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            # "Open" on a file that is no package once "auto connect" is switched on
            # (by this script, through the reader's interface): a message box.
            f.write("choose %s\nwait-text 1023 Searching....\nwait-enabled 1000\nclick 1000\n"
                    "wait-box\nsleep 100000\n" % bad)
        # The accessibility bus and its registry are started (on demand, by this first
        # call) before the window: a window that starts while they are still coming up
        # may never register with them.
        pyatspi.Registry.getDesktop(0)
        env = dict(os.environ, KENDRAL_SCRIPT=script)
        env.pop("NO_AT_BRIDGE", None)
        proc = subprocess.Popen([kendral], cwd=work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            app = find_app(proc.pid)
            if app is None:
                print("the window did not come up on the accessibility bus")
                return 1
            dialog = window_of(app, ("dialog", "frame"), CAPTION)
            if dialog is None:
                print("no dialog named %r" % CAPTION)
                return 1
            # The start-up version read has ended (no device): the controls are enabled.
            end = time.monotonic() + 60
            while time.monotonic() < end:
                found = [c for c in walk(dialog) if c.getRoleName() == "status bar"]
                if any(text_of(c) == "Disconnected!" for c in found):
                    break
                time.sleep(0.2)
            controls = [c for c in walk(dialog)
                        if c.getRoleName() not in ("filler", "redundant object")]
            got = [(role(c), c.name, (labels_of(c) or [None])[0]) for c in controls]
            print("%-14s %-34s %s" % ("role", "name", "labelled by"))
            for g in got:
                print("%-14s %-34s %s" % (g[0], g[1], g[2] or ""))
            for want in EXPECTED:
                if want not in got:
                    failures.append("missing: %s" % (want,))
            for g in got:
                if g not in EXPECTED:
                    failures.append("unexpected: %s" % (g,))
            # Every control's name is something a user would say: never empty.
            for g in got:
                if not g[1]:
                    failures.append("no name: %s" % (g,))
            # A message box is an alert. (A click through the reader's interface on a
            # button that opens a modal box would hold the bus until the box ends: the
            # check box starts the script's "Open" instead.)
            boxes = [c for c in controls if role(c) == "check box" and c.name == "auto connect"]
            if not boxes:
                failures.append("no auto connect check box")
            else:
                boxes[0].queryAction().doAction(0)
                alert = window_of(app, ("alert",), patience=90)
                if alert is None:
                    failures.append("the message box is not an alert")
                else:
                    texts = [text_of(c) for c in walk(alert) if c.getRoleName() == "label"]
                    if not any(texts):
                        failures.append("the alert says nothing")
                    print("alert %r: %s" % (alert.name, texts))
        finally:
            proc.kill()
            proc.wait()
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
