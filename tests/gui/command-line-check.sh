#!/bin/bash
# kendral --help and --version: answered without a display, and no settings file (nor
# anything else) appears in the folder it runs in.
set -u
kendral=$1
version=$2
source "$(dirname "${BASH_SOURCE[0]}")/../support/scratch-check.sh"
cd "$scratch" || exit 1
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$kendral" --version 2>&1) || fail "--version: exit $?: $out"
[[ $out == "kendral $version" ]] || fail "--version printed: $out"
out=$(env -u DISPLAY -u WAYLAND_DISPLAY "$kendral" --help 2>&1) || fail "--help: exit $?: $out"
[[ $out == *"--version"* && $out == *"QuorinTessel(IL)Toolv00.ini"* ]] || fail "--help printed: $out"
env -u DISPLAY -u WAYLAND_DISPLAY "$kendral" --frobnicate >/dev/null 2>"$scratch.err"
code=$?
err=$(cat "$scratch.err")
rm -f "$scratch.err"
[[ $code == 2 ]] || fail "--frobnicate: exit $code"
[[ $err == *"unknown option '--frobnicate'"* ]] || fail "--frobnicate said: $err"
left=$(ls -A)
[[ -z $left ]] || fail "files appeared: $left"
echo "ok"
