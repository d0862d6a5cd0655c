#!/usr/bin/env bash
# Cross-builds the Windows programs and their tests (scripts/wine-common.sh tells the
# directories) and runs the tests under Wine, against the virtual device mapped to a
# COM port of the test prefix. KENDRAL_SKIP_WINE=1 skips the whole step.
set -euo pipefail
cd "$(dirname "$0")/.."
if [[ ${KENDRAL_SKIP_WINE:-0} == 1 ]]; then
    echo "wine: skipped (KENDRAL_SKIP_WINE=1)"
    exit 0
fi
source scripts/wine-common.sh

kw_build_windows kendral_win_tests
kw_build_devsim >/dev/null
(cd "$KW_ROOT" && ninja -C "$KW_HOST_BUILD" kendral-pkg >/dev/null)

trap 'kw_stop_devsim; kw_stop_server; kw_stop_display' EXIT
# The dialog's tests show their windows on a display of their own.
kw_start_display
# Model 9 as the download check's package; each write takes the package's version.
export KENDRAL_DEVICE_STORE=$KW_DIR/store
mkdir -p "$KENDRAL_DEVICE_STORE"
kw_start_devsim --model 9 --store "$KENDRAL_DEVICE_STORE" \
    --after ui=201 --after dsp=202 --after gps=203 --after sound=4
kw_prefix
if ! grep -q "$KW_COM" "$KW_DIR/serialcomm.txt"; then
    kw_log "$KW_COM is not listed in SERIALCOMM:"
    cat "$KW_DIR/serialcomm.txt" >&2
    exit 1
fi

export KENDRAL_DEVICE_PORT=$KW_COM
KENDRAL_PKG_TOOL=$KW_HOST_BUILD/tools/pkg/kendral-pkg
[[ $KENDRAL_PKG_TOOL = /* ]] || KENDRAL_PKG_TOOL=$KW_ROOT/$KENDRAL_PKG_TOOL
export KENDRAL_PKG_TOOL
# One program at a time: they share the one device.
ctest --test-dir "$KW_WIN_BUILD" --output-on-failure --timeout 300 -L wine
