#!/bin/bash
# kendral-station --help and --version: answered without a display, nothing written
# (no settings file, in the folder it runs in or in the configuration folder); a
# mistake on the command line is exit code 2.
set -u
station=$1
version=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch-check.sh"
mkdir "$scratch/here" "$scratch/config"
cd "$scratch/here" || exit 1
run() { env -u DISPLAY -u WAYLAND_DISPLAY XDG_CONFIG_HOME="$scratch/config" "$station" "$@"; }
out=$(run --version 2>&1) || fail "--version: exit $?: $out"
[[ $out == "kendral-station $version" ]] || fail "--version printed: $out"
out=$(run --help 2>&1) || fail "--help: exit $?: $out"
[[ $out == *"--port"* && $out == *"--report"* && $out == *"kendral-station.ini"* ]] ||
    fail "--help printed: $out"
run --frobnicate >/dev/null 2>"$scratch/err"
code=$?
[[ $code == 2 ]] || fail "--frobnicate: exit $code"
[[ $(cat "$scratch/err") == *"unknown option '--frobnicate'"* ]] || fail "--frobnicate said: $(cat "$scratch/err")"
left=$(ls -A "$scratch/here" "$scratch/config" | grep -v ':$' | grep -v '^$')
[[ -z $left ]] || fail "files appeared: $left"
echo "ok"
