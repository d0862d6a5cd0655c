#!/usr/bin/env bash
# Runs a program on the current display under a window manager of its own (openbox),
# as a user's desktop would have one: the window's frame, its close box and the
# requests the window manager sends are part of what the window's tests check.
#   run-with-wm.sh PROGRAM [ARGS...]
set -uo pipefail
if ! command -v openbox >/dev/null; then
    echo "run-with-wm: openbox is missing (scripts/setup.sh installs it)" >&2
    exit 1
fi
openbox --sm-disable >/dev/null 2>&1 &
WM=$!
trap 'kill "$WM" 2>/dev/null; wait "$WM" 2>/dev/null' EXIT
# The program waits for the window manager to announce itself before its tests.
KENDRAL_TEST_WM=openbox "$@"
