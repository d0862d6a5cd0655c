#!/usr/bin/env python3
"""The README's shell examples, run as written.

Every line of every ```sh block of README.md runs in README order, as a user types
them from the top of a fresh clone after the two set-up commands: in a scratch folder
that holds the clone's files and its build/ folder, with an environment that each line
leaves to the next (export PATH=... carries on), a home folder of its own and no
KENDRAL_PORT. The lines the test does not run are listed below with the reason.

- A line ending in '&' runs in the background. A virtual device that it starts prints
  its port on its first line; the line's comment names the port the README uses for
  it ("e.g. pts/4"), and from then on that name is replaced by the port the device
  printed, in the commands and in what they are expected to print, as a user would.
- A comment "exit code N" says the exit code the line ends with; otherwise it is 0.
- A comment "until Ctrl-C" means the line runs until the user stops it: the test
  sends SIGINT to it (as Ctrl-C does to the terminal's foreground) once `watch` has
  shown "Connected!" or `station` has dealt with every port named with -p.
- A comment "makes FILE" says that FILE exists after the line.
- The lines of a ```text block show what the ```sh block before it prints: each must
  appear in a line of its standard output or error (blanks compared as one).
- `cmake --install` lines install below a scratch root (DESTDIR), as a packager would.

  readme-examples.py SOURCE_DIR BUILD_DIR
"""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# The lines not run here, and why.
NOT_RUN = {
    "bash scripts/demo.sh": "a set-up command",
    "bash scripts/test.sh": "a set-up command (it runs the tests, this one among them)",
    "scripts/setup.sh": "the set-up's first step",
    "cmake -S . -B build -G Ninja": "the build, which the set-up made",
    "ninja -C build": "the build, which the set-up made",
    "ctest --test-dir build -L unit": "the tests, this one among them",
    "sudo apt install ./build/kendral_1.29_amd64.deb":
        "it installs on the machine; install.deb checks the package",
    "cmake -S . -B build-win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake":
        "the Windows cross build: scripts/wine-test.sh makes and tests it",
    "ninja -C build-win kendral_msi": "the Windows cross build: scripts/wine-test.sh",
    "(cd build-win && cpack -G ZIP)": "the Windows cross build: scripts/wine-test.sh",
}

LINE_LIMIT = 120  # seconds a line may take before it counts as hung
START_LIMIT = 30  # seconds a background device may take to print its port


def fail(message):
    print(f"readme: {message}", file=sys.stderr)
    sys.exit(1)


def blank(text):
    return " ".join(text.split())


def split_comment(line):
    """The command and its comment: a '#' after a blank, outside quotes."""
    quote = None
    for i, ch in enumerate(line):
        if quote:
            if ch == quote:
                quote = None
        elif ch in "'\"":
            quote = ch
        elif ch == "#" and (i == 0 or line[i - 1].isspace()):
            return line[:i].strip(), line[i + 1:].strip()
    return line.strip(), ""


def blocks_of(readme):
    """The ```sh blocks, each with the ```text blocks that follow it."""
    blocks = []
    fence = None
    for number, line in enumerate(open(readme, encoding="utf-8"), 1):
        line = line.rstrip("\n")
        if fence is None:
            if line.startswith("```"):
                fence = (line[3:].strip(), number, [])
            continue
        if line.startswith("```"):
            kind, start, lines = fence
            fence = None
            if kind == "sh":
                blocks.append({"line": start, "commands": lines, "shown": []})
            elif kind == "text" and blocks:
                blocks[-1]["shown"].extend(lines)
            continue
        fence[2].append((number, line))
    if fence is not None:
        fail(f"README.md:{fence[1]}: a block that does not end")
    return blocks


class Session:
    def __init__(self, source, build):
        self.scratch = tempfile.mkdtemp(prefix="kendral-readme.")
        source = os.path.abspath(source)
        # The clone's files (not what a run of the examples in the clone left there),
        # and the build folder where the set-up put it.
        try:
            entries = subprocess.run(["git", "-C", source, "ls-tree", "--name-only", "HEAD"],
                                     capture_output=True, text=True,
                                     check=True).stdout.splitlines()
        except (OSError, subprocess.CalledProcessError):
            entries = os.listdir(source)
        for entry in entries:
            if entry not in (".git", "build"):
                os.symlink(os.path.join(source, entry), os.path.join(self.scratch, entry))
        os.symlink(os.path.abspath(build), os.path.join(self.scratch, "build"))
        home = os.path.join(self.scratch, "home")
        os.mkdir(home)
        self.env = {k: v for k, v in os.environ.items()
                    if k not in ("KENDRAL_PORT", "XDG_CONFIG_HOME", "DESTDIR")}
        self.env["HOME"] = home
        self.ports = {}  # the README's port names -> the ports the devices printed
        self.background = []  # (line, process, stdout file, stderr file)
        self.ran = 0

    def substitute(self, text):
        """Each of the README's port names replaced at once (a device's port may be
        another's name in the README)."""
        if not self.ports:
            return text
        names = "|".join(re.escape(example) for example in self.ports)
        return re.sub(r"(?<![\w/])(" + names + r")(?![\w/])",
                      lambda m: self.ports[m.group(1)], text)

    def files(self, name):
        path = os.path.join(self.scratch, f".out{self.ran}.{name}")
        return path, open(path, "w+b")

    def run_background(self, where, command, comment):
        out_path, out = self.files("out")
        err_path, err = self.files("err")
        process = subprocess.Popen(["bash", "-c", command], cwd=self.scratch, env=self.env,
                                   stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                                   start_new_session=True)
        self.background.append((where, process, out_path, err_path))
        example = re.search(r"e\.g\. (pts/\d+)", comment)
        if "kendral-devsim" not in command:
            return
        if not example:
            fail(f"{where}: a virtual device without the port the README uses for it")
        # Its port, and, when commands are fed to its standard input, the answer to
        # the first (the device is in the state they give it).
        want = 2 if re.search(r"\|\s*kendral-devsim", command) else 1
        deadline = time.monotonic() + START_LIMIT
        while True:
            lines = open(out_path, encoding="utf-8", errors="replace").read().splitlines()
            if len(lines) >= want:
                break
            if process.poll() is not None or time.monotonic() > deadline:
                fail(f"{where}: the virtual device did not start: "
                     + open(err_path, encoding="utf-8", errors="replace").read())
            time.sleep(0.02)
        self.ports[example.group(1)] = lines[0].strip()

    def stop_condition(self, where, command):
        """When the user presses Ctrl-C: what the command's output shows by then."""
        if re.search(r"kendral-cli\s+watch\b", command):
            return lambda output: "Connected!" in output
        if re.search(r"kendral-cli\s+station\b", command):
            ports = re.findall(r"(?:-p|--port)[ =](\S+)", command)
            final = r"\b(done|already current|failed|would be updated)"

            def all_dealt_with(output):
                return all(re.search(r"^" + re.escape(p) + r"\s.*" + final, output, re.M)
                           for p in ports)
            return all_dealt_with
        fail(f"{where}: no rule for when to stop '{command}' with Ctrl-C")

    def run_foreground(self, where, command, comment):
        out_path, out = self.files("out")
        err_path, err = self.files("err")
        env_path = os.path.join(self.scratch, f".env{self.ran}")
        script = f'{command}\n__rc=$?\nenv -0 >"{env_path}"\nexit $__rc\n'
        extra = {}
        if re.match(r"cmake\s+--install\b", command):
            extra["DESTDIR"] = os.path.join(self.scratch, "root")
        process = subprocess.Popen(["bash", "-c", script], cwd=self.scratch,
                                   env={**self.env, **extra}, stdin=subprocess.DEVNULL,
                                   stdout=out, stderr=err, start_new_session=True)
        deadline = time.monotonic() + LINE_LIMIT
        stop = self.stop_condition(where, command) if "until Ctrl-C" in comment else None
        while process.poll() is None and time.monotonic() < deadline:
            if stop and stop(self.output_of(out_path, err_path)):
                os.killpg(process.pid, signal.SIGINT)
                stop = None
            time.sleep(0.05)
        if process.poll() is None:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
            fail(f"{where}: '{command}' did not end within {LINE_LIMIT} s:\n"
                 + self.output_of(out_path, err_path))
        output = self.output_of(out_path, err_path)
        code = re.search(r"exit code (\d+)", comment)
        expected = int(code.group(1)) if code else 0
        if process.returncode != expected:
            fail(f"{where}: '{command}' ended with {process.returncode}, "
                 f"not {expected}:\n{output}")
        if os.path.exists(env_path):
            for item in open(env_path, "rb").read().split(b"\0"):
                key, _, value = item.decode("utf-8", "replace").partition("=")
                if key and key not in ("_", "SHLVL", "OLDPWD", "PWD"):
                    self.env[key] = value
        made = re.search(r"\bmakes (\S+)", comment)
        if made and not os.path.exists(os.path.join(self.scratch, made.group(1))):
            fail(f"{where}: '{command}' did not make {made.group(1)}")
        return output

    @staticmethod
    def output_of(*paths):
        return "".join(open(p, encoding="utf-8", errors="replace").read() for p in paths)

    def run_block(self, block):
        printed = []
        started = len(self.background)
        for number, line in block["commands"]:
            command, comment = split_comment(line)
            if not command:
                continue
            where = f"README.md:{number}"
            if blank(command) in NOT_RUN:
                print(f"{where}: not run ({NOT_RUN[blank(command)]}): {command}")
                continue
            command = self.substitute(command)
            self.ran += 1
            print(f"{where}: {command}", flush=True)
            if command.endswith("&"):
                self.run_background(where, command[:-1].strip(), comment)
            else:
                printed.append(self.run_foreground(where, command, comment))
        printed += [self.output_of(out, err) for _, _, out, err in self.background[started:]]
        lines = [blank(line) for text in printed for line in text.splitlines()]
        for number, shown in block["shown"]:
            want = blank(self.substitute(shown))
            if want and not any(want in line for line in lines):
                fail(f"README.md:{number}: '{want}' is not in what the commands printed:\n"
                     + "\n".join(printed))

    def close(self):
        for where, process, _, err in self.background:
            if process.poll() is not None:
                fail(f"{where}: a background command ended early ({process.returncode}): "
                     + open(err, encoding="utf-8", errors="replace").read())
        for _, process, _, _ in self.background:
            os.killpg(process.pid, signal.SIGTERM)
        for _, process, _, _ in self.background:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                os.killpg(process.pid, signal.SIGKILL)
                process.wait()
        self.background = []


def main():
    if len(sys.argv) != 3:
        fail("usage: readme-examples.py SOURCE_DIR BUILD_DIR")
    source, build = sys.argv[1:]
    blocks = blocks_of(os.path.join(source, "README.md"))
    session = Session(source, build)
    try:
        for block in blocks:
            session.run_block(block)
        session.close()
    finally:
        for _, process, _, _ in session.background:
            os.killpg(process.pid, signal.SIGKILL)
            process.wait()
        shutil.rmtree(session.scratch, ignore_errors=True)
    if session.ran == 0:
        fail("README.md shows no command")
    print(f"readme: {session.ran} commands ran as the README shows them")


if __name__ == "__main__":
    main()
