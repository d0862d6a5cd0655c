#!/usr/bin/env bash
# Takes screenshots of the window in its main states, under a virtual X server, with
# the virtual device and a package built for the occasion:
#
#   bash scripts/screenshots.sh [OUTDIR]        (default: out/screenshots)
#
#   00-start.png            the window as it opens: no package, no device
#   01-package-opened.png   a package opened, the device not connected
#   02-connected.png        "auto connect" on, the device found and its versions read
#   03-downloading.png      a download under way (progress bar, item being written)
#   04-completed.png        the "Download completed!" message
#   05-after-download.png   the window after the message, the new versions read
#   06-failed.png           the failure message of a download whose device went away
#   scale-NNN-*.png         at each display scale NNN (100, 125, 150, 200 %): the window
#                           as it opens, then with a package and the device connected,
#                           and the message box of a file that is no package; 125 % on
#                           a 1366x768 screen less a task bar's 40
#                           pixels, 150 % on 1920x1080 (text scale, GDK_DPI_SCALE), 200 %
#                           on 2560x1600 (content scale, GDK_SCALE)
#
#   station-NN-SSS.png      the bench window (kendral-station) with NN ports (8, 24) at
#                           SSS % (100: a 1920x1200 screen; 200: GDK_SCALE=2 on
#                           2560x1600), a few seconds after the start: devices being
#                           written, done, already current, failed, of a model without a
#                           package, and a port still waiting for its device
#   station-8-100-end.png   the same bench of 8 once every device was dealt with and
#                           one of them has been unplugged
#
#   KENDRAL_SCALES=""       leaves the scaled screenshots out
#   KENDRAL_STATES=0        leaves the states 00 to 06 out
#   KENDRAL_STATION=0       leaves the bench window's screenshots out
#
# It builds what it needs into build/ (or $KENDRAL_BUILD_DIR). The window is driven by
# a script of clicks (KENDRAL_SCRIPT, see docs/window.md) under a window manager
# (openbox, with a theme that draws unavailable caption buttons greyed), so the
# pictures show the window's frame as a user sees it.
set -euo pipefail
cd "$(dirname "$0")/.."
ROOT=$PWD
OUT=$(realpath -m "${1:-out/screenshots}")
BUILD_DIR=${KENDRAL_BUILD_DIR:-build}

scripts/setup.sh
cmake -S . -B "$BUILD_DIR" -G Ninja >/dev/null
ninja -C "$BUILD_DIR" -j"${KENDRAL_JOBS:-2}" kendral kendral-station kendral-devsim kendral-pkg \
    >/dev/null
KENDRAL="$ROOT/$BUILD_DIR/src/gui/kendral"
STATION="$ROOT/$BUILD_DIR/src/stationgui/kendral-station"
DEVSIM="$ROOT/$BUILD_DIR/tools/devsim/kendral-devsim"
PKG="$ROOT/$BUILD_DIR/tools/pkg/kendral-pkg"

WORK=$(mktemp -d)
DEVSIM_PID=""
XVFB_PID=""
WM_PID=""
BENCH_PIDS=()
cleanup() {
    exec 3>&- 2>/dev/null || true
    [[ ${#BENCH_PIDS[@]} -gt 0 ]] && kill "${BENCH_PIDS[@]}" 2>/dev/null || true
    [[ -n $DEVSIM_PID ]] && kill "$DEVSIM_PID" 2>/dev/null || true
    [[ -n $WM_PID ]] && kill "$WM_PID" 2>/dev/null || true
    [[ -n $XVFB_PID ]] && kill "$XVFB_PID" 2>/dev/null || true
    rm -rf "$WORK"
}
trap cleanup EXIT
mkdir -p "$OUT"

# The package: model 7 (Sirra), new UI, DSP and GPS images.
cat > "$WORK/update.json" <<'JSON'
{
  "type": "image-package",
  "model": 7,
  "ui":  { "size": 40960, "fill": 17, "version": 201 },
  "dsp": { "size": 20480, "fill": 34, "version": 202 },
  "gps": { "size": 20480, "fill": 51, "version": 203 }
}
JSON
"$PKG" build "$WORK/update.json" -o "$WORK/update.bin" 2>/dev/null

# The virtual device, paced at the line speed so that the download takes a while; it
# takes the package's versions when written. Commands reach it through a pipe.
mkfifo "$WORK/device.in"
"$DEVSIM" --pace --after ui=201 --after dsp=202 --after gps=203 \
    <"$WORK/device.in" >"$WORK/device.out" 2>"$WORK/device.err" &
DEVSIM_PID=$!
exec 3>"$WORK/device.in"
for _ in $(seq 100); do [[ -s $WORK/device.out ]] && break; sleep 0.1; done
PORT=$(head -n1 "$WORK/device.out")
echo unplug >&3

# The settings file in the window's working directory names the device's port.
cat > "$WORK/QuorinTessel(IL)Toolv00.ini" <<INI
[Auto Connect Check Box]
Auto Connect State=Check Off
[serial]
extra ports = $PORT
INI

cat > "$WORK/script.txt" <<SCRIPT
sleep 1200
wait-focus 1000
shot $OUT/00-start.png
choose $WORK/update.bin
click 1000
wait-text 1001 update.bin
sleep 500
shot $OUT/01-package-opened.png
run echo plug > '$WORK/device.in'
check 1033 1
wait-text 1023 Connected!
wait-text 1006 101.
sleep 1200
shot $OUT/02-connected.png
click 1002
wait-progress 40
shot $OUT/03-downloading.png
wait-box Download completed!
sleep 500
shot $OUT/04-completed.png
dismiss-box
wait-enabled 1002
wait-text 1006 201.
sleep 800
shot $OUT/05-after-download.png
check 1034 1
click 1002
wait-progress 30
run echo unplug > '$WORK/device.in'
wait-box
sleep 500
shot $OUT/06-failed.png
dismiss-box
wait-enabled 1002
check 1034 0
check 1033 0
sleep 1500
quit
SCRIPT

# A virtual X server of its own.
for n in $(seq 90 120); do
    if [[ ! -e /tmp/.X$n-lock ]]; then DISPLAY_NUM=$n; break; fi
done
Xvfb ":$DISPLAY_NUM" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
XVFB_PID=$!
sleep 1
# The window manager, with a theme that greys the caption buttons a window does not
# allow (the default one draws them all alike).
sed 's|<name>Clearlooks</name>|<name>Clearlooks-3.4</name>|' /etc/xdg/openbox/rc.xml \
    >"$WORK/openbox.xml"
DISPLAY=":$DISPLAY_NUM" openbox --sm-disable --config-file "$WORK/openbox.xml" >/dev/null 2>&1 &
WM_PID=$!
sleep 1

if [[ ${KENDRAL_STATES-1} == 1 ]]; then
    (cd "$WORK" && DISPLAY=":$DISPLAY_NUM" KENDRAL_SCRIPT="$WORK/script.txt" "$KENDRAL" 2> >(grep -v Gtk-WARNING >&2))
fi
kill "$WM_PID" "$XVFB_PID" 2>/dev/null || true
wait "$WM_PID" "$XVFB_PID" 2>/dev/null || true
WM_PID=""
XVFB_PID=""

# The window at each display scale: a screen of its size and the desktop's scale.
head -c 4096 /dev/zero | tr '\0' '\377' >"$WORK/nopackage.bin"
for scale in ${KENDRAL_SCALES-100 125 150 200}; do
    case $scale in
    100) screen=1024x768 env=() ;;
    125) screen=1366x768 env=(GDK_DPI_SCALE=1.25) ;;
    150) screen=1920x1080 env=(GDK_DPI_SCALE=1.5) ;;
    200) screen=2560x1600 env=(GDK_SCALE=2) ;;
    *) echo "unknown scale $scale" >&2; exit 1 ;;
    esac
    cat > "$WORK/scale.txt" <<SCRIPT
sleep 1500
shot $OUT/scale-$scale-0-start.png
choose $WORK/update.bin
click 1000
wait-text 1001 update.bin
run echo plug > '$WORK/device.in'
check 1033 1
wait-text 1023 Connected!
sleep 1500
shot $OUT/scale-$scale-1-connected.png
check 1033 0
run echo unplug > '$WORK/device.in'
wait-enabled 1000
choose $WORK/nopackage.bin
click 1000
wait-box
sleep 800
shot $OUT/scale-$scale-2-message.png
dismiss-box
sleep 300
quit
SCRIPT
    Xvfb ":$DISPLAY_NUM" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    sleep 1
    DISPLAY=":$DISPLAY_NUM" openbox --sm-disable --config-file "$WORK/openbox.xml" >/dev/null 2>&1 &
    WM_PID=$!
    sleep 1
    # A task bar's 40 pixels at the bottom of the small screen.
    if [[ $scale == 125 ]]; then
        DISPLAY=":$DISPLAY_NUM" xprop -root -f _NET_WORKAREA 32c \
            -set _NET_WORKAREA "0, 0, 1366, 728" 2>/dev/null || true
    fi
    (cd "$WORK" && env "${env[@]}" DISPLAY=":$DISPLAY_NUM" KENDRAL_SCRIPT="$WORK/scale.txt" \
        "$KENDRAL" 2> >(grep -v Gtk-WARNING >&2)) || echo "scale $scale: the run failed" >&2
    kill "$WM_PID" "$XVFB_PID" 2>/dev/null || true
    wait "$WM_PID" "$XVFB_PID" 2>/dev/null || true
    WM_PID=""
    XVFB_PID=""
done

# The bench window: NN virtual devices, paced, of several kinds; a shot of the window
# with its frame a few seconds after the start.
station_shots() { # PORTS SCALE SCREEN [END]
    local ports=$1 scale=$2 screen=$3 end=${4-} args=() fds=() i kind env=()
    [[ $scale == 200 ]] && env=(GDK_SCALE=2)
    for ((i = 0; i < ports; i++)); do
        # One device in eight of each: faulty, of a model without a package, already
        # current, not plugged in; the others (Sirra, Sirra Israel) take their files.
        case $((i % 8)) in
        1) kind=(--model 7 --fault ui.block4:nak:*) ;;
        3) kind=(--model 3) ;;
        5) kind=(--model 7 --ui 201 --dsp 202 --gps 203) ;;
        6) kind=(--model 9 --after ui=301) ;;
        *) kind=(--model 7 --after ui=201 --after dsp=202 --after gps=203) ;;
        esac
        mkfifo "$WORK/bench$i.in"
        "$DEVSIM" --pace "${kind[@]}" <"$WORK/bench$i.in" >"$WORK/bench$i.out" 2>/dev/null &
        BENCH_PIDS+=($!)
        exec {fd}>"$WORK/bench$i.in"
        fds+=("$fd")
    done
    for ((i = 0; i < ports; i++)); do
        for _ in $(seq 100); do [[ -s $WORK/bench$i.out ]] && break; sleep 0.05; done
        args+=(-p "$(head -n1 "$WORK/bench$i.out")")
        (( i % 8 == 7 )) && echo unplug >&"${fds[$i]}"
    done
    Xvfb ":$DISPLAY_NUM" -screen 0 "${screen}x24" -nolisten tcp >/dev/null 2>&1 &
    XVFB_PID=$!
    for _ in $(seq 50); do
        DISPLAY=":$DISPLAY_NUM" xwininfo -root >/dev/null 2>&1 && break
        sleep 0.1
    done
    DISPLAY=":$DISPLAY_NUM" openbox --sm-disable --config-file "$WORK/openbox.xml" >/dev/null 2>&1 &
    WM_PID=$!
    sleep 1
    mkdir -p "$WORK/bench-config"
    env "${env[@]}" DISPLAY=":$DISPLAY_NUM" XDG_CONFIG_HOME="$WORK/bench-config" "$STATION" \
        --start --report "$WORK/bench-report.jsonl" "${args[@]}" "$WORK/sirra.bin" \
        "$WORK/israel.bin" "$WORK/israel-db.bin" 2> >(grep -v Gtk-WARNING >&2) &
    local station=$!
    local id=""
    for _ in $(seq 100); do
        id=$(DISPLAY=":$DISPLAY_NUM" xwininfo -name "Kendral Station" 2>/dev/null |
            sed -n 's/^xwininfo: Window id: \(0x[0-9a-f]*\).*/\1/p' || true)
        [[ -n $id ]] && break
        sleep 0.1
    done
    sleep 4
    DISPLAY=":$DISPLAY_NUM" import -frame -window "$id" "$OUT/station-$ports-$scale.png"
    if [[ -n $end ]]; then
        sleep 12
        echo unplug >&"${fds[0]}"
        sleep 3
        DISPLAY=":$DISPLAY_NUM" import -frame -window "$id" "$OUT/station-$ports-$scale-end.png"
    fi
    kill "$station" 2>/dev/null || true
    wait "$station" 2>/dev/null || true
    for fd in "${fds[@]}"; do exec {fd}>&-; done
    kill "${BENCH_PIDS[@]}" 2>/dev/null || true
    wait "${BENCH_PIDS[@]}" 2>/dev/null || true
    BENCH_PIDS=()
    rm -f "$WORK"/bench*.in "$WORK"/bench*.out
    kill "$WM_PID" "$XVFB_PID" 2>/dev/null || true
    wait "$WM_PID" "$XVFB_PID" 2>/dev/null || true
    WM_PID=""
    XVFB_PID=""
}
if [[ ${KENDRAL_STATION-1} == 1 ]]; then
    # The bench's files: the Sirra's image package (the one above), the Sirra Israel's
    # image package and its GPS database file.
    cp "$WORK/update.bin" "$WORK/sirra.bin"
    cat > "$WORK/israel.json" <<'JSON'
{ "type": "image-package", "model": 9, "ui": { "size": 20480, "fill": 18, "version": 301 } }
JSON
    cat > "$WORK/israel-db.json" <<'JSON'
{ "type": "database-file",
  "gps_db": { "size": 8192, "fill": 5, "kind": "IRDB", "stamp": 20250630 } }
JSON
    "$PKG" build "$WORK/israel.json" -o "$WORK/israel.bin" 2>/dev/null
    "$PKG" build "$WORK/israel-db.json" -o "$WORK/israel-db.bin" 2>/dev/null
    station_shots 8 100 1920x1200 end
    station_shots 24 100 1920x1200
    station_shots 8 200 2560x1600
    station_shots 24 200 2560x1600
fi
echo "screenshots in $OUT:"
ls -1 "$OUT"
