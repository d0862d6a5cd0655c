#!/usr/bin/env bash
# The bash completion of kendral-cli against the built program: commands, each
# command's options (read from its help), package files and ports.
#   completion-check.sh COMPLETION_FILE DIR_OF_KENDRAL_CLI
set -uo pipefail
source "$1"
PATH=$2:$PATH
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
bad=0

# complete WORDS... : the completions of the last word, sorted, on one line.
complete_line() {
    COMP_WORDS=("$@")
    COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
    COMPREPLY=()
    _kendral_cli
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

mkdir -p "$scratch/pkgs/sub"
touch "$scratch/pkgs/a.bin" "$scratch/pkgs/b.BIN" "$scratch/pkgs/notes.txt"

expect "download" kendral-cli dow
expect "download inspect ports versions watch" kendral-cli ""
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
# Ports as below /dev (pseudo-terminals come and go while other tests run: only the
# form of the names is checked).
for p in $(_kendral_cli_ports); do
    if [[ ! $p =~ ^(ttyUSB[0-9]+|ttyACM[0-9]+|pts/[0-9]+)$ ]]; then
        echo "listed '$p', which is not a serial port below /dev" >&2
        bad=1
    fi
done
# Completed after "--port", "-p" and "--port=", which bash splits at the "=": the word
# completed is "=" itself, or the one after it.
_kendral_cli_ports() { printf '%s\n' ttyUSB0 pts/7; }
expect "pts/7 ttyUSB0" kendral-cli versions --port ""
expect "pts/7 ttyUSB0" kendral-cli watch -p ""
expect "pts/7 ttyUSB0" kendral-cli versions --port =
expect "pts/7 ttyUSB0" kendral-cli versions --port = ""
expect "pts/7" kendral-cli download --port = pt

if ((bad)); then
    exit 1
fi
echo "completion-check: ok"
