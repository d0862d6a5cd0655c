#!/usr/bin/env bash
# Screenshot of the Windows dialog (kendral.exe under Wine on a virtual X display)
# after "Read Version" against the virtual device on a COM port, and a check that
# every control of template 102 is there with its text.
#   scripts/win-screenshot.sh [OUTPUT.png]     (default: build-win/kendral-win.png)
# The list of the dialog's controls is written beside it (OUTPUT.controls.txt).
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/wine-common.sh
OUT=$(realpath -m "${1:-$KW_WIN_BUILD/kendral-win.png}")

kw_build_windows kendral >/dev/null
kw_build_devsim >/dev/null

trap 'kw_stop_devsim; kw_stop_server; kw_stop_display' EXIT
kw_start_display

kw_start_devsim
kw_prefix

# A fresh working directory: no settings file, so "auto connect" is off and the
# versions are read at start-up; the script then clicks "Read Version" again.
RUN=$KW_DIR/shot
rm -rf "$RUN"
mkdir -p "$RUN"
cat >"$RUN/script.txt" <<'SCRIPT'
wait-text 1023 Connected!
click 1032
wait-enabled 1032
wait-text 1023 Connected!
sleep 300
shot shot.png
controls controls.txt
quit
SCRIPT
cp "$KW_ROOT/$KW_WIN_BUILD/src/win/kendral.exe" "$RUN/"
(cd "$RUN" && KENDRAL_SCRIPT=$RUN/script.txt timeout 180 wine kendral.exe)

mkdir -p "$(dirname "$OUT")"
cp "$RUN/shot.png" "$OUT"
cp "$RUN/controls.txt" "${OUT%.png}.controls.txt"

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
