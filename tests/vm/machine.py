"""The machine of the vm tests: Debian's kernel under QEMU with the project's programs.

One `Machine` is a guest booted from an initramfs built here: busybox, kendral-cli and
kendral-devsim with the libraries ldd names, and the USB serial modules of the installed
kernel. Its serial ports are QEMU's own devices, each with a `Devsim` on the host as its
far end:

- `usb=`  an FTDI adapter (`-device usb-serial` on `qemu-xhci`): ttyUSB0, ftdi_sio;
- `uart=` a 16550A (`-device isa-serial`, index 1): ttyS1, the 8250 driver.

ttyS0 is the guest's console, over which `run` executes shell commands in the guest.
`unplug_usb` and `plug_usb` pull out and plug in the adapter through QMP.
"""

import base64
import glob
import json
import os
import re
import shutil
import socket
import subprocess
import queue
import tempfile
import threading
import time
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
BUILD = os.environ.get("KENDRAL_BINARY_DIR", os.path.join(HERE, "..", "..", "build"))
CLI = os.path.join(BUILD, "src", "cli", "kendral-cli")
DEVSIM = os.path.join(BUILD, "tools", "devsim", "kendral-devsim")
PKG = os.path.join(BUILD, "tools", "pkg", "kendral-pkg")

# The modules the guest loads, each after the modules it depends on.
MODULES = ["usb-common", "usbcore", "xhci-hcd", "xhci-pci", "usbserial", "ftdi_sio"]

# The guest's accounts: a user without rights to the serial ports and one in dialout.
PASSWD = """root:x:0:0:root:/root:/bin/sh
nobody:x:65534:65534:nobody:/nonexistent:/bin/sh
kuser:x:1000:1000:user:/home/kuser:/bin/sh
kdial:x:1001:1001:dialout user:/home/kdial:/bin/sh
"""
GROUP = """root:x:0:
dialout:x:20:kdial
nogroup:x:65534:
kuser:x:1000:
kdial:x:1001:
"""

INIT = r"""#!/bin/busybox sh
/bin/busybox mkdir -p /usr/bin /usr/sbin /sbin
/bin/busybox --install -s /bin
export PATH=/usr/bin:/bin
mount -t proc proc /proc
mount -t sysfs sys /sys
mount -t devtmpfs dev /dev
mkdir -p /dev/pts /run/lock /tmp
mount -t devpts devpts /dev/pts
dmesg -n "$(cat /etc/console-loglevel)"
for m in $(cat /etc/modules-load); do insmod "$m"; done
exec 0</dev/ttyS0 1>/dev/ttyS0 2>&1
stty -echo -onlcr
echo "@@READY"
while read -r id script; do
    echo "$script" | base64 -d >/tmp/.cmd
    (cd /tmp && sh /tmp/.cmd </dev/null >/tmp/.out 2>/tmp/.err)
    rc=$?
    echo "@@OUT $id"; base64 /tmp/.out; echo "@@ERR $id"; base64 /tmp/.err
    echo "@@END $id $rc"
done
poweroff -f
"""


def _end_with_the_test():
    """In the child before exec: killed when the test process ends, however it ends (a
    ctest time-out included), so that no machine or device outlives it."""
    import ctypes
    import signal
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL)


def kernel():
    """The newest installed kernel that has its modules: (vmlinuz path, modules dir)."""
    override = os.environ.get("KENDRAL_VM_KERNEL")
    found = []
    for path in [override] if override else glob.glob("/boot/vmlinuz-*"):
        release = os.path.basename(path)[len("vmlinuz-"):]
        for base in ("/lib/modules", "/usr/lib/modules"):
            if os.path.isfile(os.path.join(base, release, "modules.dep")):
                found.append((release, path, os.path.join(base, release)))
                break
    if not found:
        raise RuntimeError("no kernel in /boot with its modules (install linux-image-amd64)")

    def key(entry):
        return [int(x) if x.isdigit() else x for x in re.split(r"[.-]", entry[0])]

    found.sort(key=key)
    vmlinuz = found[-1][1]
    if not os.access(vmlinuz, os.R_OK):
        raise RuntimeError(f"{vmlinuz} cannot be read by this user (Debian installs it "
                           "0600 root): run the vm tests as root, or make it readable")
    return vmlinuz, found[-1][2]


def module_files(moddir, names):
    """The module files for names, each after those it depends on (from modules.dep)."""
    deps = {}
    with open(os.path.join(moddir, "modules.dep")) as f:
        for line in f:
            target, _, rest = line.partition(":")
            deps[target.strip()] = rest.split()

    def name_of(path):
        base = os.path.basename(path)
        base = re.sub(r"\.ko(\.(xz|zst|gz))?$", "", base)
        return base.replace("-", "_")

    by_name = {name_of(p): p for p in deps}
    order = []

    def add(path):
        if path in order:
            return
        # modules.dep lists a module's dependencies with the deepest last.
        for dep in reversed(deps.get(path, [])):
            add(dep)
        order.append(path)

    for n in names:
        path = by_name.get(n.replace("-", "_"))
        if path is None:
            # Built into the kernel: nothing to load.
            if n.replace("-", "_") in builtin_modules(moddir):
                continue
            raise RuntimeError(f"module {n} not found in {moddir}")
        add(path)
    return order


def builtin_modules(moddir):
    names = set()
    path = os.path.join(moddir, "modules.builtin")
    if os.path.exists(path):
        with open(path) as f:
            for line in f:
                names.add(re.sub(r"\.ko$", "", os.path.basename(line.strip())).replace("-", "_"))
    return names


def uncompressed_module(src):
    """The bytes of a module file, decompressed (.ko.xz, .ko.zst, .ko.gz) as insmod needs."""
    if src.endswith(".xz"):
        import lzma
        with open(src, "rb") as f:
            return lzma.decompress(f.read())
    if src.endswith(".gz"):
        import gzip
        with open(src, "rb") as f:
            return gzip.decompress(f.read())
    if src.endswith(".zst"):
        return subprocess.run(["zstd", "-dc", src], check=True, capture_output=True).stdout
    with open(src, "rb") as f:
        return f.read()


def libraries(program):
    """The shared libraries that ldd names for program, the loader included."""
    out = subprocess.run(["ldd", program], check=True, capture_output=True, text=True).stdout
    libs = []
    for line in out.splitlines():
        m = re.search(r"=>\s*(/\S+)", line) or re.match(r"\s*(/\S+)", line)
        if m:
            libs.append(m.group(1))
    return libs


def build_initramfs(path, programs, files=None):
    """Writes the guest's initramfs (a newc cpio archive) to path.

    programs go to /usr/bin with their libraries; files maps guest paths to host files.
    """
    _, moddir = kernel()
    root = tempfile.mkdtemp(prefix="kendral-vm-root-")
    os.chmod(root, 0o755)
    try:
        for d in ("bin", "usr/bin", "etc", "proc", "sys", "dev", "tmp", "root",
                  "home/kuser", "home/kdial", "lib/modules", "pkg"):
            os.makedirs(os.path.join(root, d), exist_ok=True)
        busybox = shutil.which("busybox") or "/bin/busybox"
        shutil.copy(busybox, os.path.join(root, "bin", "busybox"))
        for program in programs:
            dest = os.path.join(root, "usr", "bin", os.path.basename(program))
            # Without its debugging sections the program loads in a fraction of the time.
            if subprocess.run(["strip", "--strip-debug", "-o", dest, program],
                              capture_output=True).returncode != 0:
                shutil.copy(program, dest)
            for lib in libraries(program):
                dest = os.path.join(root, lib.lstrip("/"))
                os.makedirs(os.path.dirname(dest), exist_ok=True)
                shutil.copy(os.path.realpath(lib), dest)
        loads = []
        for src in module_files(moddir, MODULES):
            name = re.sub(r"\.(xz|zst|gz)$", "", os.path.basename(src))
            with open(os.path.join(root, "lib", "modules", name), "wb") as f:
                f.write(uncompressed_module(os.path.join(moddir, src)))
            loads.append("/lib/modules/" + name)
        with open(os.path.join(root, "etc", "modules-load"), "w") as f:
            f.write("\n".join(loads) + "\n")
        # Kernel messages on the console only when asked for (they would cut into
        # the answers of run()).
        with open(os.path.join(root, "etc", "console-loglevel"), "w") as f:
            f.write(os.environ.get("KENDRAL_VM_CONSOLE_LOGLEVEL", "1") + "\n")
        with open(os.path.join(root, "etc", "passwd"), "w") as f:
            f.write(PASSWD)
        with open(os.path.join(root, "etc", "group"), "w") as f:
            f.write(GROUP)
        for guest, host in (files or {}).items():
            dest = os.path.join(root, guest.lstrip("/"))
            os.makedirs(os.path.dirname(dest), exist_ok=True)
            shutil.copy(host, dest)
        for d in ("home/kuser", "home/kdial"):
            os.chmod(os.path.join(root, d), 0o755)
        os.chmod(os.path.join(root, "tmp"), 0o1777)
        with open(os.path.join(root, "init"), "w") as f:
            f.write(INIT)
        os.chmod(os.path.join(root, "init"), 0o755)
        names = subprocess.run(["find", "."], cwd=root, check=True, capture_output=True).stdout
        with open(path, "wb") as out:
            # The guest's files belong to root, as the kernel unpacks them.
            subprocess.run(["cpio", "--quiet", "-o", "-H", "newc", "-R", "0:0"], cwd=root,
                           input=names, stdout=out, check=True)
    finally:
        shutil.rmtree(root, ignore_errors=True)


class Devsim:
    """A kendral-devsim on the host, its pty the far end of one of the guest's ports."""

    def __init__(self, workdir, name, args=()):
        self.dir = os.path.join(workdir, name)
        os.makedirs(self.dir, exist_ok=True)
        self.log = os.path.join(self.dir, "device.log")
        self.store = os.path.join(self.dir, "store")
        shutil.rmtree(self.dir, ignore_errors=True)
        os.makedirs(self.store)
        self.proc = subprocess.Popen(
            [DEVSIM, "--log", self.log, "--store", self.store, *args],
            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True, bufsize=1,
            preexec_fn=_end_with_the_test)
        self.port = self.proc.stdout.readline().strip()  # pts/N
        if not self.port.startswith("pts/"):
            raise RuntimeError(f"kendral-devsim did not start: {self.port!r}")
        self.path = "/dev/" + self.port

    def command(self, line):
        self.proc.stdin.write(line + "\n")
        self.proc.stdin.flush()
        return self.proc.stdout.readline().strip()

    def log_text(self):
        try:
            with open(self.log) as f:
                return f.read()
        except FileNotFoundError:
            return ""

    def stored(self, part):
        path = os.path.join(self.store, part + ".bin")
        if not os.path.exists(path):
            return None
        with open(path, "rb") as f:
            return f.read()

    def wait_log(self, pattern, timeout=60.0, start=0):
        """Waits until the log, from offset start, has a line matching pattern."""
        deadline = time.monotonic() + timeout
        rx = re.compile(pattern, re.M)
        while time.monotonic() < deadline:
            if rx.search(self.log_text(), start):
                return True
            time.sleep(0.01)
        return False

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self.proc.stdin.close()
        self.proc.stdout.close()


class Qmp:
    """QEMU's machine protocol over its unix socket; a thread reads what QEMU sends."""

    def __init__(self, path, timeout=30.0):
        deadline = time.monotonic() + timeout
        while True:
            try:
                self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
                self.sock.connect(path)
                break
            except (FileNotFoundError, ConnectionRefusedError):
                self.sock.close()
                if time.monotonic() > deadline:
                    raise
                time.sleep(0.05)
        self.file = self.sock.makefile("rw")
        self._events = []
        self._replies = queue.Queue()
        self._cv = threading.Condition()
        self.file.readline()  # the greeting
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        self.execute("qmp_capabilities")

    def _read(self):
        try:
            for line in self.file:
                msg = json.loads(line)
                if "event" in msg:
                    with self._cv:
                        self._events.append(msg)
                        self._cv.notify_all()
                else:
                    self._replies.put(msg)
        except (OSError, ValueError):
            pass
        self._replies.put({"error": "QMP closed"})

    def execute(self, command, timeout=30.0, **arguments):
        msg = {"execute": command}
        if arguments:
            msg["arguments"] = arguments
        self.file.write(json.dumps(msg) + "\n")
        self.file.flush()
        reply = self._replies.get(timeout=timeout)
        if "error" in reply:
            raise RuntimeError(f"QMP {command}: {reply['error']}")
        return reply.get("return")

    def wait_event(self, name, timeout=30.0, **data):
        def match(e):
            return e["event"] == name and all(e.get("data", {}).get(k) == v
                                              for k, v in data.items())

        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for e in self._events:
                    if match(e):
                        self._events.remove(e)
                        return e
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError(f"no QMP event {name}")
                self._cv.wait(left)

    def close(self):
        self.sock.shutdown(socket.SHUT_RDWR)
        self._reader.join(5)
        self.file.close()
        self.sock.close()


_accel = None


def accelerator():
    """kvm when /dev/kvm works, else tcg (software emulation); KENDRAL_VM_ACCEL decides
    when set. Whether KVM works is found once per build and remembered: a kernel started
    under KVM must reach its first words within seconds (on some hosts /dev/kvm opens but
    the guest never runs)."""
    global _accel
    if _accel:
        return _accel
    _accel = os.environ.get("KENDRAL_VM_ACCEL")
    if _accel:
        return _accel
    if not os.access("/dev/kvm", os.R_OK | os.W_OK):
        _accel = "tcg"
        return _accel
    import fcntl
    base = os.path.join(BUILD, "tests", "vm")
    os.makedirs(base, exist_ok=True)
    with open(os.path.join(base, "accel.lock"), "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        remembered = os.path.join(base, "accel")
        if os.path.exists(remembered):
            with open(remembered) as f:
                _accel = f.read().strip()
        else:
            _accel = "kvm" if kvm_runs_a_kernel() else "tcg"
            with open(remembered, "w") as f:
                f.write(_accel + "\n")
    return _accel


def kvm_runs_a_kernel(timeout=5.0):
    """Boots the kernel under KVM without a root file system: it must panic in time."""
    vmlinuz, _ = kernel()
    proc = subprocess.Popen(
        ["qemu-system-x86_64", "-accel", "kvm", "-machine", "pc", "-nodefaults",
         "-no-user-config", "-display", "none", "-no-reboot", "-m", "128",
         "-kernel", vmlinuz, "-append", "console=ttyS0 panic=-1 loglevel=1",
         "-chardev", "stdio,id=console,signal=off", "-device", "isa-serial,chardev=console"],
        stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
        preexec_fn=_end_with_the_test)
    try:
        out, _ = proc.communicate(timeout=timeout)
        return b"Kernel panic" in out
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.communicate()
        return False


class Result:
    def __init__(self, rc, out, err):
        self.rc, self.out, self.err = rc, out, err

    def __repr__(self):
        return f"Result(rc={self.rc}, out={self.out!r}, err={self.err!r})"


class Machine:
    """The guest with its ports; a context manager that powers it off at the end."""

    def __init__(self, workdir, initramfs, uart=None, usb=None, memory=None):
        if memory is None:
            # The initramfs is unpacked into the guest's memory and its programs run
            # from there: room for both, and more than enough for a release build's (a
            # sanitizer build's programs are several times larger, and use more).
            size_mib = os.path.getsize(initramfs) // (1 << 20)
            memory = max(256, 256 + 4 * size_mib)
        self.workdir = workdir
        self.qmp_path = os.path.join(workdir, "qmp.sock")
        self.console_log = open(os.path.join(workdir, "console.log"), "w")
        vmlinuz, _ = kernel()
        cmd = [
            "qemu-system-x86_64", "-nodefaults", "-no-user-config", "-machine", "pc",
            "-accel", accelerator(), "-m", str(memory), "-smp", "1", "-display", "none",
            "-no-reboot", "-kernel", vmlinuz, "-initrd", initramfs,
            "-append", "console=ttyS0 quiet loglevel=1 panic=-1 rdinit=/init",
            "-chardev", "stdio,id=console,signal=off",
            "-device", "isa-serial,chardev=console,index=0",
            "-device", "qemu-xhci,id=xhci",
            "-qmp", f"unix:{self.qmp_path},server=on,wait=off",
        ]
        if uart is not None:
            cmd += ["-chardev", f"serial,id=uart,path={uart.path}",
                    "-device", "isa-serial,chardev=uart,index=1"]
        self.usb_plugged = 0
        if usb is not None:
            cmd += ["-chardev", f"serial,id=usbline0,path={usb.path}",
                    "-device", "usb-serial,id=adapter0,chardev=usbline0,bus=xhci.0"]
            self.usb_plugged = 1
        self.next_usb = 1
        self.proc = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, preexec_fn=_end_with_the_test)
        self._lines = []
        self._cv = threading.Condition()
        self._reader = threading.Thread(target=self._read_console, daemon=True)
        self._reader.start()
        self._id = 0
        self.qmp = Qmp(self.qmp_path)
        self._wait_line(lambda l: l == "@@READY", 120.0)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def _read_console(self):
        for raw in self.proc.stdout:
            line = raw.decode("utf-8", "replace").rstrip("\r\n").replace("\r", "")
            self.console_log.write(line + "\n")
            self.console_log.flush()
            with self._cv:
                self._lines.append(line)
                self._cv.notify_all()
        with self._cv:
            self._lines.append(None)
            self._cv.notify_all()

    def _wait_line(self, pred, timeout):
        deadline = time.monotonic() + timeout
        with self._cv:
            while True:
                for i, line in enumerate(self._lines):
                    if line is None:
                        raise RuntimeError("the machine stopped; see console.log in "
                                           + self.workdir)
                    if pred(line):
                        taken = self._lines[: i + 1]
                        del self._lines[: i + 1]
                        return taken
                left = deadline - time.monotonic()
                if left <= 0:
                    raise TimeoutError("the guest did not answer in time")
                self._cv.wait(left)

    def run(self, script, timeout=120.0):
        """Runs a shell script in the guest (cwd /tmp) and returns its Result."""
        self._id += 1
        ident = str(self._id)
        encoded = base64.b64encode(script.encode()).decode()
        # One line of the console's canonical input: at most 4095 bytes.
        if len(encoded) + len(ident) + 2 > 4095:
            raise ValueError("a script too long for one line of the guest's console")
        self.proc.stdin.write(f"{ident} {encoded}\n".encode())
        self.proc.stdin.flush()
        lines = self._wait_line(lambda l: l.startswith(f"@@END {ident} "), timeout)
        rc = int(lines[-1].split()[2])
        out, err, part = [], [], None
        for line in lines[:-1]:
            if line == f"@@OUT {ident}":
                part = out
            elif line == f"@@ERR {ident}":
                part = err
            elif part is not None:
                part.append(line)
        return Result(rc, base64.b64decode("".join(out)).decode("utf-8", "replace"),
                      base64.b64decode("".join(err)).decode("utf-8", "replace"))

    def start(self, name, script):
        """Starts a script in the guest's background; `finish(name)` collects it."""
        self.run(f"rm -f /tmp/{name}.*; (sh -c {quote(script)} >/tmp/{name}.out 2>/tmp/{name}.err; "
                 f"echo $? >/tmp/{name}.rc.tmp; mv /tmp/{name}.rc.tmp /tmp/{name}.rc) "
                 "</dev/null >/dev/null 2>&1 &")

    def finished(self, name):
        return self.run(f"test -e /tmp/{name}.rc").rc == 0

    def finish(self, name, timeout=120.0):
        """Waits for a background script and returns its Result."""
        deadline = time.monotonic() + timeout
        while not self.finished(name):
            if time.monotonic() > deadline:
                raise TimeoutError(f"{name} did not end in the guest")
            time.sleep(0.1)
        r = self.run(f"cat /tmp/{name}.rc; echo @@; cat /tmp/{name}.out; echo @@ >&2; "
                     f"cat /tmp/{name}.err >&2")
        rc_text, _, out = r.out.partition("@@\n")
        return Result(int(rc_text.strip()), out, r.err.partition("@@\n")[2])

    def wait_for(self, condition, timeout=30.0):
        """Waits until a shell condition holds in the guest."""
        r = self.run(f"for i in $(seq {int(timeout * 20)}); do {condition} && exit 0; "
                     "usleep 50000; done; exit 1", timeout + 30)
        if r.rc != 0:
            raise TimeoutError(f"not in the guest: {condition}")

    def plug_usb(self, devsim):
        """Plugs in an FTDI adapter whose far end is devsim; waits for its tty."""
        n = self.next_usb
        self.next_usb += 1
        self.qmp.execute("chardev-add", id=f"usbline{n}",
                         backend={"type": "serial", "data": {"device": devsim.path}})
        self.qmp.execute("device_add", driver="usb-serial", id=f"adapter{n}",
                         chardev=f"usbline{n}", bus="xhci.0")
        self.usb_plugged = n + 1

    def unplug_usb(self):
        """Pulls out the adapter (a USB disconnect in the guest)."""
        n = self.usb_plugged - 1
        self.qmp.execute("device_del", id=f"adapter{n}")
        self.qmp.wait_event("DEVICE_DELETED", device=f"adapter{n}")
        self.qmp.execute("chardev-remove", id=f"usbline{n}")
        self.usb_plugged = 0

    def close(self):
        if self.proc.poll() is None:
            try:
                self.qmp.execute("quit")
            except (OSError, RuntimeError):
                pass
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        self._reader.join(5)
        self.qmp.close()
        for f in (self.proc.stdin, self.proc.stdout):
            f.close()
        self.console_log.close()


def quote(s):
    return "'" + s.replace("'", "'\\''") + "'"


# ---- what the cases share -------------------------------------------------------------

SAMPLE = os.path.join(HERE, "..", "..", "samples", "demo-package.json")


def manifest():
    with open(SAMPLE) as f:
        return json.load(f)


def device_args(extra=()):
    """A device of the package's model that takes the package's versions when written."""
    m = manifest()
    args = ["--model", str(m["model"])]
    for part in ("ui", "dsp", "gps"):
        args += ["--after", f"{part}={m[part]['version']}"]
    return args + list(extra)


def build_package(workdir):
    path = os.path.join(workdir, "package.bin")
    subprocess.run([PKG, "build", SAMPLE, "-o", path], check=True, capture_output=True)
    return path


def package_report(path):
    return json.loads(subprocess.run([PKG, "inspect", "--json", path], check=True,
                                     capture_output=True, text=True).stdout)


def expected_parts(package, reference):
    """What a device must hold after a download of package: the image blocks as the
    package file has them, the sound and the DB as the same download stores them on a
    pseudo-terminal (the path the pty tests check against the package)."""
    with open(package, "rb") as f:
        data = f.read()
    report = package_report(package)
    parts = {}
    for part in ("ui", "dsp", "gps"):
        start, blocks = report[part]["offset"], report[part]["blocks"]
        parts[part] = data[start:start + blocks * 512]
    parts["sound"] = reference.stored("sound")
    parts["db"] = reference.stored("db")
    return parts


def reference_download(workdir, package):
    """The package's download on the host, over a pty, as the pty tests run it."""
    dev = Devsim(workdir, "reference", device_args())
    try:
        r = subprocess.run([CLI, "download", "--quiet", "--port", dev.port, package],
                           capture_output=True, text=True, timeout=120)
        if r.returncode != 0:
            raise RuntimeError("the reference download failed: " + r.stderr)
    finally:
        dev.stop()
    return dev


class Stopwatch:
    def __init__(self):
        self.start = time.monotonic()

    def seconds(self):
        return time.monotonic() - self.start



class VmCase(unittest.TestCase):
    """A case on one booted machine; a subclass names the devices it starts with.

    uart / usb: None for no such port, else the extra kendral-devsim arguments.
    """

    uart = None
    usb = None

    @classmethod
    def setUpClass(cls):
        watch = Stopwatch()
        base = os.path.join(BUILD, "tests", "vm", "work")
        os.makedirs(base, exist_ok=True)
        cls.work = tempfile.mkdtemp(prefix=cls.__name__ + "-", dir=base)
        cls.package = build_package(cls.work)
        cls.initramfs = os.path.join(cls.work, "initramfs.cpio")
        build_initramfs(cls.initramfs, [CLI, DEVSIM], {"/pkg/package.bin": cls.package})
        cls.devices = []
        cls.uart_device = cls.device("uart", cls.uart) if cls.uart is not None else None
        cls.usb_device = cls.device("usb", cls.usb) if cls.usb is not None else None
        cls.vm = Machine(cls.work, cls.initramfs, uart=cls.uart_device, usb=cls.usb_device)
        if cls.usb_device is not None:
            cls.vm.wait_for("[ -e /dev/ttyUSB0 ]")
        cls.give_ports_to_dialout()
        print(f"\n[vm] {cls.__name__}: machine up in {watch.seconds():.1f} s "
              f"({accelerator()})", flush=True)

    @classmethod
    def device(cls, name, extra=()):
        """A new virtual device on the host (a pty for QEMU to open)."""
        dev = Devsim(cls.work, f"{name}{len(cls.devices)}", device_args(extra))
        cls.devices.append(dev)
        return dev

    @classmethod
    def give_ports_to_dialout(cls):
        """The ports as udev leaves them on a desktop system: 0660 root:dialout."""
        cls.vm.run("for p in /dev/ttyS[0-9] /dev/ttyUSB[0-9]; do [ -e $p ] || continue; "
                   "chown root:dialout $p; chmod 0660 $p; done")

    @classmethod
    def tearDownClass(cls):
        cls.vm.close()
        for dev in cls.devices:
            dev.stop()
        # The logs stay for a look afterwards; the guest's image goes (11 MB).
        os.remove(cls.initramfs)

    def setUp(self):
        self.watch = Stopwatch()

    def tearDown(self):
        # What a case left behind does not reach the next one: its programs in the
        # background end, and the adapter it plugged in is pulled out.
        self.vm.run("for f in /tmp/*.pid; do [ -e \"$f\" ] && kill -KILL $(cat \"$f\"); "
                    "rm -f \"$f\"; done 2>/dev/null; true")
        if self.usb_device is None and self.vm.usb_plugged:
            self.vm.unplug_usb()
        print(f"\n[vm] {self.id().split('.', 1)[-1]}: {self.watch.seconds():.1f} s",
              flush=True)

    # ---- the guest's side ----

    def cli(self, args, user=None, timeout=120.0):
        """kendral-cli in the guest (as root, or as user) with its Result."""
        return self.vm.run(as_user(user, "kendral-cli " + args), timeout)

    def cli_json(self, args, user=None, timeout=120.0):
        command, _, rest = args.partition(" ")
        r = self.cli(f"{command} --json {rest}", user, timeout)
        try:
            r.json = json.loads(r.out)
        except ValueError:
            self.fail(f"not JSON: {r}")
        return r

    def plug_usb(self, dev):
        self.vm.plug_usb(dev)
        self.vm.wait_for("[ -e /dev/ttyUSB0 ]")


def as_user(user, command):
    if user is None:
        return command
    return f"su -s /bin/sh {user} -c {quote(command)}"


def main():
    unittest.main(verbosity=2)
