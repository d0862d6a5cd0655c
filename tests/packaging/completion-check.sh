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
# Package files (*.bin, any case) and folders, nothing else.
expect "$scratch/pkgs/a.bin $scratch/pkgs/b.BIN $scratch/pkgs/sub" kendral-cli inspect "$scratch/pkgs/"
expect "$scratch/pkgs/a.bin" kendral-cli download --recovery "$scratch/pkgs/a"
# Ports as below /dev, the same after "--port" and "--port=" (which bash splits at
# the "=": the word completed is "=" itself, or the one after it).
spaced=$(complete_line kendral-cli versions --port "")
for joined in "$(complete_line kendral-cli versions --port =)" \
    "$(complete_line kendral-cli versions --port = "")"; do
    if [[ $spaced != "$joined" ]]; then
        echo "ports after '--port ' ($spaced) and '--port=' ($joined) differ" >&2
        bad=1
    fi
done
for p in $spaced; do
    if [[ ! -e /dev/$p || ! $p =~ ^(ttyUSB|ttyACM|pts/) ]]; then
        echo "completed '$p', which is not a serial port below /dev" >&2
        bad=1
    fi
done

if ((bad)); then
    exit 1
fi
echo "completion-check: ok"
