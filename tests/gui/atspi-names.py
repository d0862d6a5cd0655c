#!/usr/bin/python3
# What a screen reader finds in the window, through AT-SPI (the window's toolkit
# exports it on the accessibility bus): the role and name of every control, the labels
# tied to the fields in both directions, the connection state announced once over
# several passes of the watcher, the keyboard focus where it was after a control
# disabled itself (Read Version, Start Download and its message box, the watcher's
# read with the focus on Open), and the message boxes as alerts whose icon has a name
# and whose message is their description.
#   atspi-names.py KENDRAL DEVSIM PKG
# Runs under a virtual X server, a window manager (run-with-wm.sh) and a session bus
# of its own (the test starts them); DEVSIM is the virtual device, PKG the package
# tool.
import json
import os
import subprocess
import sys
import tempfile
import time

import pyatspi
from gi.repository import GLib

sys.dont_write_bytecode = True  # nothing written into the source tree
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from atspi_tree import children  # noqa: E402

CAPTION = "Quorin Tessel(IL) Kendral V1.29"
# The message of a download that broke off, as its box shows it (line breaks as such).
FAILED = (" D O W N L O A D  F A I L E D ! ! ! \n\n P l e a s e   r e t r y   a g a i n ,\n"
          " a f t e r   r e c o n n e c t   t h e   U S B   c a b l e .")

# role, name, label (the name of the label it is tied to; None: none), and for a label
# or a frame the names of the controls it is the label for.
EXPECTED = [
    ("push button", "Open", None, ()),
    ("text", "Download File", "Download File", ()),
    ("push button", "Start Download", None, ()),
    ("progress bar", "Download progress", None, ()),
    ("label", "UI version of the device", "Version(ui.dsp.gps,db):", ()),
    ("label", "GPS version of the device", "Version(ui.dsp.gps,db):", ()),
    ("label", "UI version of the package", "Version(ui.dsp.gps,db):", ()),
    ("push button", "Close", None, ()),
    ("label", "DSP version of the device", "Version(ui.dsp.gps,db):", ()),
    ("panel", "Current Version", None, ()),
    ("label", "Model of the device", "Model:", ()),
    ("label", "Model of the package", "Model:", ()),
    ("label", "GPS version of the package", "Version(ui.dsp.gps,db):", ()),
    ("label", "DSP version of the package", "Version(ui.dsp.gps,db):", ()),
    ("panel", "Download", None, ()),
    ("panel", "Connection Status", None, ("Connection state",)),
    ("label", "Model:", None, ("Model of the device",)),
    ("status bar", "Connection state", "Connection Status", ()),
    ("label", "Version(ui.dsp.gps,db):", None,
     ("DSP version of the device", "Database version of the device",
      "GPS version of the device", "UI version of the device")),
    ("label", "Model:", None, ("Model of the package",)),
    ("label", "Version(ui.dsp.gps,db):", None,
     ("DSP version of the package", "Database version of the package",
      "GPS version of the package", "UI version of the package")),
    ("panel", "Download File", None, ("Download File",)),
    ("push button", "Read Version", None, ()),
    ("check box", "auto connect", None, ()),
    ("status bar", "Item being written", None, ()),
    ("check box", "Recovery Mode", None, ()),
    ("label", "Database version of the device", "Version(ui.dsp.gps,db):", ()),
    ("label", "Database version of the package", "Version(ui.dsp.gps,db):", ()),
    ("label", "Sirra IL", None, ()),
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
    for child in children(acc):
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
    if patience >= 1:
        print("windows: %s" % [(w.getRoleName(), w.name) for w in app if w is not None])
    return None


def text_of(acc):
    try:
        t = acc.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return ""


def targets(acc, relation):
    out = []
    for rel in acc.getRelationSet():
        if rel.getRelationType() == relation:
            for i in range(rel.getNTargets()):
                out.append(rel.getTarget(i))
    return out


def labels_of(acc):
    return [t.name for t in targets(acc, pyatspi.RELATION_LABELLED_BY)]


def key(acc):
    """The same object on the bus, whichever proxy stands for it."""
    return acc.path


def pump(seconds=0.0):
    """Lets the bus's events in (they are handled on this thread's main context)."""
    end = time.monotonic() + seconds
    ctx = GLib.MainContext.default()
    while True:
        while ctx.iteration(False):
            pass
        if time.monotonic() >= end:
            return
        time.sleep(0.05)


def wait_until(pred, patience=60):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        pump()
        try:
            if pred():
                return True
        except Exception:
            pass
        time.sleep(0.1)
    return False


def has_state(acc, state):
    return acc.getState().contains(state)


def focused(acc):
    return has_state(acc, pyatspi.STATE_FOCUSED)


def enabled(acc):
    return has_state(acc, pyatspi.STATE_SENSITIVE)


def press(keysym_name):
    """A key as the keyboard sends it (the registry synthesises it on the X server)."""
    keysym = {"space": 0x20, "Return": 0xFF0D}[keysym_name]
    pyatspi.Registry.generateKeyboardEvent(keysym, None, pyatspi.KEY_SYM)



def wait_for_window_manager(patience=20):
    end = time.monotonic() + patience
    while time.monotonic() < end:
        out = subprocess.run(["xprop", "-root", "_NET_SUPPORTING_WM_CHECK"],
                             capture_output=True, text=True).stdout
        if "window id" in out:
            return True
        time.sleep(0.1)
    return False


class Device:
    """The virtual device, commanded through its standard input."""

    def __init__(self, devsim):
        self.proc = subprocess.Popen([devsim], stdin=subprocess.PIPE,
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     text=True, bufsize=1)
        self.port = self.proc.stdout.readline().strip()
        self.send("unplug")

    def send(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        self.proc.stdout.readline()  # its answer

    def stop(self):
        try:
            self.send("quit")
        except Exception:
            pass
        self.proc.wait(timeout=10)


def check_controls(dialog, failures):
    controls = [c for c in walk(dialog)
                if c.getRoleName() not in ("filler", "redundant object")]
    rows = []
    for c in controls:
        label_for = tuple(sorted(t.name for t in targets(c, pyatspi.RELATION_LABEL_FOR)))
        rows.append((role(c), c.name, (labels_of(c) or [None])[0], label_for))
    print("%-14s %-34s %-26s %s" % ("role", "name", "labelled by", "label for"))
    for g in rows:
        print("%-14s %-34s %-26s %s" % (g[0], g[1], g[2] or "", ", ".join(g[3])))
    for want in EXPECTED:
        if want not in rows:
            failures.append("missing: %s" % (want,))
    for g in rows:
        if g not in EXPECTED:
            failures.append("unexpected: %s" % (g,))
        if not g[1]:
            failures.append("no name: %s" % (g,))
    # Both directions, object by object: a control labelled by L is among L's "label
    # for" targets, and every target of L's "label for" is labelled by L.
    for c in controls:
        for label in targets(c, pyatspi.RELATION_LABELLED_BY):
            if key(c) not in [key(t) for t in targets(label, pyatspi.RELATION_LABEL_FOR)]:
                failures.append("%r is labelled by %r, which is not its label"
                                % (c.name, label.name))
        for target in targets(c, pyatspi.RELATION_LABEL_FOR):
            if key(c) not in [key(t) for t in targets(target, pyatspi.RELATION_LABELLED_BY)]:
                failures.append("%r is the label for %r, which is not labelled by it"
                                % (c.name, target.name))
    return controls


def check_alert(alert, message, icon_name, failures):
    """The box's icon says what it means, its message is its description, and its
    lines are labels of nothing (the toolkit would tie them to the OK button)."""
    parts = list(walk(alert))
    print("alert %r: %s" % (alert.name, [(role(c), c.name, text_of(c)) for c in parts]))
    if alert.description != message:
        failures.append("the alert's description is %r, not %r" % (alert.description, message))
    lines = [c for c in parts if role(c) == "label" and text_of(c)]
    described = [text_of(t) for t in targets(alert, pyatspi.RELATION_DESCRIBED_BY)]
    if "\n".join(t for t in described if t) != "\n".join(
            line for line in message.split("\n") if line):
        failures.append("the alert is described by %r" % described)
    for line in lines:
        if targets(line, pyatspi.RELATION_LABEL_FOR):
            failures.append("the line %r is a label for %r" % (
                text_of(line), [t.name for t in targets(line, pyatspi.RELATION_LABEL_FOR)]))
    icons = [c for c in parts if role(c) in ("icon", "image")]
    if icon_name is None:
        if icons:
            failures.append("an icon on a box without one: %r" % [c.name for c in icons])
    elif [c.name for c in icons] != [icon_name]:
        failures.append("the alert's icons are %r, not %r" % ([c.name for c in icons], icon_name))


def by_name(controls, role_name, name):
    found = [c for c in controls if role(c) == role_name and c.name == name]
    return found[0] if found else None


def ok_button(alert):
    buttons = [c for c in walk(alert) if role(c) == "push button"]
    return buttons[0] if buttons else None


def main():
    kendral, devsim, pkg = sys.argv[1:4]
    failures = []
    if not wait_for_window_manager():
        print("the window manager did not start")
        return 1
    with tempfile.TemporaryDirectory() as work:
        package = os.path.join(work, "update.bin")
        recipe = os.path.join(work, "update.json")
        with open(recipe, "w") as f:
            json.dump({"type": "image-package", "model": 7,
                       "ui": {"size": 4096, "fill": 17, "version": 201},
                       "dsp": {"size": 2048, "fill": 34, "version": 202},
                       "gps": {"size": 2048, "fill": 51, "version": 203}}, f)
        subprocess.run([pkg, "build", recipe, "-o", package], check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        device = Device(devsim)
        with open(os.path.join(work, "QuorinTessel(IL)Toolv00.ini"), "w") as f:
            f.write("[serial]\nextra ports = %s\n" % device.port)
        script = os.path.join(work, "script.txt")
        with open(script, "w") as f:
            # The package opened at once; the reader's interface does the rest.
            f.write("choose %s\nwait-enabled 1000\nclick 1000\nwait-text 1001 update.bin\n"
                    "sleep 100000\n" % package)
        # The accessibility bus and its registry are started (on demand, by this first
        # call) before the window: a window that starts while they are still coming up
        # may never register with them.
        pyatspi.Registry.getDesktop(0)
        changes = []
        pyatspi.Registry.registerEventListener(
            lambda e: changes.append((e.source.name, e.any_data)),
            "object:text-changed:insert")
        env = dict(os.environ, KENDRAL_SCRIPT=script)
        env.pop("NO_AT_BRIDGE", None)
        proc = subprocess.Popen([kendral], cwd=work, env=env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        try:
            run(proc, device, failures)
        finally:
            proc.kill()
            proc.wait()
            device.stop()
        # Each new text once, however often the watcher wrote it.
        states = [c[1] for c in changes if c[0] == "Connection state"]
        print("connection state changes: %s" % states)
        # ("Disconnected!", at start-up, may come before the window is on the bus.)
        if [s for s in states if s != "Disconnected!"] != ["Searching....", "Connected!"] or \
                states.count("Disconnected!") > 1:
            failures.append("the connection state changed %d times: %s" % (len(states), states))
    for f in failures:
        print("FAIL " + f)
    return 1 if failures else 0


def run(proc, device, failures):
    app = find_app(proc.pid)
    if app is None:
        failures.append("the window did not come up on the accessibility bus")
        return
    dialog = window_of(app, ("dialog", "frame"), CAPTION)
    if dialog is None:
        failures.append("no dialog named %r" % CAPTION)
        return
    controls = list(walk(dialog))
    state = by_name(controls, "status bar", "Connection state")
    read_version = by_name(controls, "push button", "Read Version")
    open_button = by_name(controls, "push button", "Open")
    start = by_name(controls, "push button", "Start Download")
    auto = by_name(controls, "check box", "auto connect")
    recovery = by_name(controls, "check box", "Recovery Mode")
    file_name = by_name(controls, "text", "Download File")
    # The start-up version read has ended (no device) and the package is shown.
    if not wait_until(lambda: text_of(state) == "Disconnected!" and enabled(open_button)
                      and text_of(file_name) == "update.bin"):
        failures.append("the window did not settle: %r" % text_of(state))
        return
    check_controls(dialog, failures)

    print("-- Read Version, focused and pressed with Space")
    read_version.queryComponent().grabFocus()
    if not wait_until(lambda: focused(read_version), 10):
        failures.append("Read Version does not take the focus")
    press("space")
    wait_until(lambda: not enabled(read_version), 10)
    if not wait_until(lambda: enabled(read_version) and focused(read_version), 20):
        failures.append("after its read, Read Version has no focus (focused: %r)"
                        % [c.name for c in walk(dialog) if focused(c)])

    print("-- auto connect, the device plugged in, the focus on Open")
    auto.queryAction().doAction(0)
    open_button.queryComponent().grabFocus()
    wait_until(lambda: text_of(state) == "Searching....", 20)
    device.send("plug")
    if not wait_until(lambda: text_of(state) == "Connected!", 30):
        failures.append("the device was not found: %r" % text_of(state))
        return
    if not wait_until(lambda: enabled(open_button) and focused(open_button), 20):
        failures.append("after the watcher's read, Open has no focus (focused: %r)"
                        % [c.name for c in walk(dialog) if focused(c)])
    # The watcher writes "Connected!" on every pass (500 ms): it changes once.
    pump(3)

    print("-- Start Download, its message box closed with Enter")
    start.queryComponent().grabFocus()
    wait_until(lambda: focused(start), 10)
    press("space")
    alert = window_of(app, ("alert",), patience=90)
    if alert is None:
        failures.append("no message box after the download")
        return
    check_alert(alert, "Download completed!", None, failures)
    press("Return")
    if not wait_until(lambda: window_of(app, ("alert",), patience=0.1) is None, 20):
        failures.append("Enter did not close the message box")
        ok_button(alert).queryAction().doAction(0)
    if not wait_until(lambda: enabled(start) and focused(start), 20):
        failures.append("after the message box, Start Download has no focus (focused: %r)"
                        % [c.name for c in walk(dialog) if focused(c)])

    print("-- a download that fails: the failure message and its error icon")
    recovery.queryAction().doAction(0)
    device.send("fault ui.rdy:silent")
    wait_until(lambda: enabled(start), 20)
    start.queryComponent().grabFocus()
    start.queryAction().doAction(0)
    alert = window_of(app, ("alert",), patience=90)
    if alert is None:
        failures.append("no message box after the failed download")
        return
    check_alert(alert, FAILED, "Error", failures)
    ok_button(alert).queryAction().doAction(0)
    if not wait_until(lambda: enabled(start) and focused(start), 20):
        failures.append("after the failure message, Start Download has no focus (focused: %r)"
                        % [c.name for c in walk(dialog) if focused(c)])


if __name__ == "__main__":
    sys.exit(main())
