#!/usr/bin/env bash
# Runs a test program of the Windows build under Wine at a display scale: Wine's dpi
# is LogPixels under HKCU\Control Panel\Desktop, read as a program starts. Puts 96
# back afterwards, so that the other tests of the run keep 100 %.
#   at-dpi.sh DPI PROGRAM [ARGS...]
set -uo pipefail
dpi=$1
shift
set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
trap 'set_dpi 96' EXIT
set_dpi "$dpi"
wine "$@"
