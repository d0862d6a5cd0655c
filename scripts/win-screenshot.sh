#!/usr/bin/env bash
# Screenshots of the Windows dialog (kendral.exe under Wine on a virtual X display)
# against the virtual device on a COM port, in its states, and a check that every
# control of template 102 is there with its text.
#   scripts/win-screenshot.sh [OUTPUT.png]     (default: build-win/kendral-win.png)
# OUTPUT.png is the dialog connected after "Read Version"; beside it the list of the
# dialog's controls (OUTPUT.controls.txt) and the states (OUTPUT-00-start.png ...):
#   00-start, 01-package-opened, 02-connected, 03-downloading, 04-completed,
#   05-after-download, 06-failed (the device went away during a download);
# and at each display scale NNN (100, 125, 150, 200 %: Wine's LogPixels 96, 120, 144,
# 192, on screens of 1024x768, 1366x768, 1920x1080 and 2560x1600) OUTPUT-scale-NNN.png,
# the dialog with a package opened, and OUTPUT-scale-NNN-message.png, the message box
# of a file that is no package. KENDRAL_SCALES="" leaves them out.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-common.sh
OUT=$(realpath -m "${1:-$KW_WIN_BUILD/kendral-win.png}")

kw_build_windows kendral >/dev/null
kw_build_devsim >/dev/null
(cd "$KW_ROOT" && ninja -C "$KW_HOST_BUILD" kendral-pkg >/dev/null)
PKG=$KW_HOST_BUILD/tools/pkg/kendral-pkg
[[ $PKG = /* ]] || PKG=$KW_ROOT/$PKG

trap 'kw_stop_devsim; kw_stop_server; kw_stop_display' EXIT
kw_start_display

# A virtual X server of a given size (KW_SCREEN, WIDTHxHEIGHT) in place of the default.
kw_start_display_sized() {
    local fd display
    exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 "${KW_SCREEN}x24" -nolisten tcp 2>/dev/null)
    KW_XVFB_PID=$!
    if ! read -r -t 30 -u "$fd" display; then
        kw_log "Xvfb did not start"
        return 1
    fi
    export DISPLAY=:$display
}

# The device starts unplugged, paced at the line speed so that a download takes a
# while, and takes the package's versions when written.
kw_start_devsim --pace --after ui=201 --after dsp=202 --after gps=203
echo unplug >&"${KW_DEVSIM[1]}"
kw_prefix

# A fresh working directory: no settings file, so "auto connect" is off and the
# versions are read at start-up (no device yet).
RUN=$KW_DIR/shot
rm -rf "$RUN"
mkdir -p "$RUN"
cat >"$RUN/update.json" <<'JSON'
{
  "type": "image-package",
  "model": 7,
  "ui":  { "size": 40960, "fill": 17, "version": 201 },
  "dsp": { "size": 20480, "fill": 34, "version": 202 },
  "gps": { "size": 20480, "fill": 51, "version": 203 }
}
JSON
"$PKG" build "$RUN/update.json" -o "$RUN/update.bin" >/dev/null 2>&1
# "signal NAME" lines of the script leave a file for this shell: plug the device in,
# unplug it during the second download.
cat >"$RUN/script.txt" <<'SCRIPT'
wait-text 1023 Disconnected!
sleep 500
shot 00-start.png
choose update.bin
click 1000
wait-text 1001 update.bin
sleep 300
shot 01-package-opened.png
signal plug.flag
click 1032
wait-enabled 1032
wait-text 1023 Connected!
sleep 300
shot 02-connected.png
shot shot.png
controls controls.txt
click 1002
wait-progress 40
shot 03-downloading.png
wait-box
sleep 300
shot 04-completed.png
dismiss-box
wait-enabled 1002
wait-text 1006 201.
sleep 300
shot 05-after-download.png
check 1034
click 1002
wait-progress 30
signal unplug.flag
wait-box
sleep 300
shot 06-failed.png
dismiss-box
wait-enabled 1002
quit
SCRIPT
# (A subshell does not see the coprocess's descriptors: it gets a copy.)
exec {DEVICE_IN}>&"${KW_DEVSIM[1]}"
(
    for flag in plug unplug; do
        while [[ ! -e $RUN/$flag.flag ]]; do sleep 0.1; done
        echo "$flag" >&"$DEVICE_IN"
    done
) &
SIGNALS=$!
cp "$KW_ROOT/$KW_WIN_BUILD/src/win/kendral.exe" "$RUN/"
(cd "$RUN" && KENDRAL_SCRIPT=$RUN/script.txt timeout 300 wine kendral.exe)
kill "$SIGNALS" 2>/dev/null || true
exec {DEVICE_IN}>&-

# The dialog at each display scale, on a screen of its own size.
head -c 4096 /dev/zero | tr '\0' '\377' >"$RUN/nopackage.bin"
cat >"$RUN/scale.txt" <<'SCRIPT'
wait-text 1023 Disconnected!
choose update.bin
click 1000
wait-text 1001 update.bin
sleep 500
shot scale.png
choose nopackage.bin
click 1000
wait-box
sleep 500
shot scale-message.png
dismiss-box
quit
SCRIPT
set_dpi() {
    wine reg add 'HKCU\Control Panel\Desktop' /v LogPixels /t REG_DWORD /d "$1" /f >/dev/null 2>&1
}
for scale in ${KENDRAL_SCALES-100 125 150 200}; do
    case $scale in
    100) dpi=96 screen=1024x768 ;;
    125) dpi=120 screen=1366x768 ;;
    150) dpi=144 screen=1920x1080 ;;
    200) dpi=192 screen=2560x1600 ;;
    *) kw_log "unknown scale $scale"; exit 1 ;;
    esac
    # Wine takes the screen and the dpi as its programs start: a fresh server.
    kw_stop_server
    kw_stop_display
    KW_SCREEN=$screen kw_start_display_sized
    wineserver -p
    set_dpi "$dpi"
    rm -f "$RUN/scale.png" "$RUN/scale-message.png"
    (cd "$RUN" && KENDRAL_SCRIPT=$RUN/scale.txt timeout 300 wine kendral.exe) || true
    set_dpi 96
    mkdir -p "$(dirname "$OUT")"
    cp "$RUN/scale.png" "${OUT%.png}-scale-$scale.png" 2>/dev/null || kw_log "no picture at $scale %"
    cp "$RUN/scale-message.png" "${OUT%.png}-scale-$scale-message.png" 2>/dev/null || true
done

mkdir -p "$(dirname "$OUT")"
cp "$RUN/shot.png" "$OUT"
cp "$RUN/controls.txt" "${OUT%.png}.controls.txt"
for state in "$RUN"/0*.png; do
    cp "$state" "${OUT%.png}-${state##*/}"
done

# Every control of template 102, with the text it carries (labels, buttons, boxes).
missing=0
while IFS='|' read -r id text; do
    if ! awk -F'\t' -v id="$id" -v text="$text" \
        '$1 == id && (text == "" || $3 == text) { found = 1 } END { exit !found }' \
        "$RUN/controls.txt"; then
        kw_log "control $id${text:+ \"$text\"} missing"
        missing=1
    fi
done <<'LIST'
1000|Open
1001|
1002|Start Download
1003|
1006|
1007|
1009|
1013|Close
1011|
1015|Current Version
1012|
1016|
1019|
1020|
1021|
1022|Connection Status
1024|Model:
1023|Connected!
1025|Version(ui.dsp.gps,db):
1028|Model:
1029|Version(ui.dsp.gps,db):
1014|Download File
1032|Read Version
1033|auto connect
-1|
1034|Recovery Mode
1008|
1010|
1035|
1030|Sirra IL
LIST
if ((missing)); then
    exit 1
fi
echo "screenshot: $OUT"
echo "controls: ${OUT%.png}.controls.txt"
echo "states: ${OUT%.png}-0*.png"
