#!/usr/bin/env bash
# The bash completion of kendral-cli, kendral-pkg and kendral-devsim against the built
# programs: commands, each command's options (read from its help), package files,
# manifests, folders, and the serial ports the console tool searches (on a sysfs of
# our own, with and without a settings file that names extra ports).
#   completion-check.sh COMPLETION_FILE DIR_OF_KENDRAL_CLI DIR_OF_KENDRAL_PKG DIR_OF_KENDRAL_DEVSIM
set -uo pipefail
export LC_ALL=C # (the order of sort)
source "$1"
PATH=$2:$3:$4:$PATH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bad=0

# complete WORDS... : the completions of the last word, sorted, on one line.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    local function
    function=$(complete -p "$1" | sed -n 's/.*-F \([^ ]*\) .*/\1/p')
    "$function"
    printf '%s\n' "${COMPREPLY[@]}" | sort | tr '\n' ' ' | sed 's/ $//'
}
expect() {
    local want=$1
    shift
    local got
    got=$(complete_line "$@")
    if [[ $got != "$want" ]]; then
        echo "completion of '$*': got '$got', want '$want'" >&2
        bad=1
    fi
}
# ports_in DIR [SYSFS]: the ports listed with DIR as the current directory.
ports_in() {
    (cd "$1" && _kendral_ports "${2:-}") | sort | tr '\n' ' ' | sed 's/ $//'
}
expect_ports() {
    local want=$1 got
    got=$(ports_in "$2" "$3")
    if [[ $got != "$want" ]]; then
        echo "ports with settings '$(cat "$2/QuorinTessel(IL)Toolv00.ini" 2>/dev/null)': got '$got', want '$want'" >&2
        bad=1
    fi
}

mkdir -p "$scratch/pkgs/sub"
touch "$scratch/pkgs/a.bin" "$scratch/pkgs/b.BIN" "$scratch/pkgs/notes.txt" \
    "$scratch/pkgs/m.json" "$scratch/pkgs/N.JSON"

# ---- kendral-cli
expect "download" kendral-cli dow
expect "download help inspect ports station versions watch" kendral-cli ""
expect "help" kendral-cli hel
expect "--version" kendral-cli --v
expect "versions" kendral-cli help ver
# Options come from the command's own help.
expect "--recovery" kendral-cli download --rec
expect "--json" kendral-cli versions --port ttyUSB0 --js
expect "--udev-rule" kendral-cli ports --ud
expect "--trace" kendral-cli watch --tr
# Package files (*.bin, any case) and folders, nothing else.
expect "$scratch/pkgs/a.bin $scratch/pkgs/b.BIN $scratch/pkgs/sub" kendral-cli inspect "$scratch/pkgs/"
expect "$scratch/pkgs/a.bin" kendral-cli download --recovery "$scratch/pkgs/a"
# Any file after --trace / -t.
expect "$scratch/pkgs/notes.txt" kendral-cli versions --trace "$scratch/pkgs/n"
expect "$scratch/pkgs/notes.txt" kendral-cli download -t "$scratch/pkgs/n"

# ---- kendral-pkg
expect "build inspect" kendral-pkg ""
expect "--json" kendral-pkg inspect --js
expect "--output" kendral-pkg build --ou
# A manifest to build from, a package file to write or inspect.
expect "$scratch/pkgs/N.JSON $scratch/pkgs/m.json $scratch/pkgs/sub" kendral-pkg build "$scratch/pkgs/"
expect "$scratch/pkgs/a.bin $scratch/pkgs/b.BIN $scratch/pkgs/sub" kendral-pkg build m.json -o "$scratch/pkgs/"
expect "$scratch/pkgs/a.bin $scratch/pkgs/b.BIN $scratch/pkgs/sub" kendral-pkg inspect "$scratch/pkgs/"

# ---- kendral-devsim
expect "--latency --log" kendral-devsim --l
# Only the options it takes: not those its descriptions name (kendral-cli --trace).
expect "" kendral-devsim --tr
expect "--fault" kendral-devsim --model 9 --fa
expect "dsp= gps= sound= ui=" kendral-devsim --after ""
expect "$scratch/pkgs/sub" kendral-devsim --store "$scratch/pkgs/"
expect "$scratch/pkgs/notes.txt" kendral-devsim --state "$scratch/pkgs/n"
expect "$scratch/pkgs/notes.txt" kendral-devsim --log = "$scratch/pkgs/n"

# ---- the ports
# A sysfs of ttys: those with a device behind them are listed, but for a UART slot of
# type 0 (no UART there); consoles and the pseudo-terminal master have no device.
sys=$scratch/sys
for t in ttyUSB0 ttyACM1 ttyS0 ttyS1 ttyS2 ttyAMA0 tty0 ptmx; do
    mkdir -p "$sys/$t"
done
for t in ttyUSB0 ttyACM1 ttyS0 ttyS1 ttyAMA0; do
    mkdir "$sys/$t/device"
done
echo 4 >"$sys/ttyS0/type"
echo 0 >"$sys/ttyS1/type"
echo 0 >"$sys/ttyS2/type"
mkdir "$scratch/here"
settings=$scratch/here/'QuorinTessel(IL)Toolv00.ini'
expect_ports "ttyACM1 ttyAMA0 ttyS0 ttyUSB0" "$scratch/here" "$sys"
# The settings' extra ports follow, read as the tool reads them: [serial] and its key
# in any case, values split at commas and blanks, /dev/ taken off, quotes around the
# value, CR LF lines; a name already listed once, names outside /dev left out.
while IFS='|' read -r text want; do
    printf '%b' "$text" >"$settings"
    expect_ports "$want" "$scratch/here" "$sys"
done <<'CASES'
[serial]\nextra ports = pts/4|pts/4 ttyACM1 ttyAMA0 ttyS0 ttyUSB0
[Serial]\r\nExtra Ports=pts/4, /dev/pts/5\tttyUSB0 ,ttyV0\r\n|pts/4 pts/5 ttyACM1 ttyAMA0 ttyS0 ttyUSB0 ttyV0
[serial]\nextra ports = "pts/4 pts/6"\n|pts/4 pts/6 ttyACM1 ttyAMA0 ttyS0 ttyUSB0
[logging]\nextra ports = pts/4\n[serial]\n; extra ports = pts/5\n|ttyACM1 ttyAMA0 ttyS0 ttyUSB0
[serial]\nextra ports = ../../etc/x, /tmp/x, pts/7|pts/7 ttyACM1 ttyAMA0 ttyS0 ttyUSB0
CASES
rm -f "$settings"
# On this machine: never a pseudo-terminal unless the settings name one.
for p in $(ports_in "$scratch/here"); do
    if [[ $p == pts/* ]]; then
        echo "listed '$p' with no settings file" >&2
        bad=1
    fi
done
# Completed after "--port", "-p" and "--port=", which bash splits at the "=": the word
# completed is "=" itself, or the one after it.
_kendral_ports() { printf '%s\n' ttyUSB0 pts/7; }
expect "pts/7 ttyUSB0" kendral-cli versions --port ""
expect "pts/7 ttyUSB0" kendral-cli watch -p ""
expect "pts/7 ttyUSB0" kendral-cli versions --port =
expect "pts/7 ttyUSB0" kendral-cli versions --port = ""
expect "pts/7" kendral-cli download --port = pt

if ((bad)); then
    exit 1
fi
echo "completion-check: ok"
