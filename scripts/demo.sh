#!/usr/bin/env bash
# The main job: build Kendral, make a sample package and update a device with it,
# showing the device's versions before and after.
#
#   bash scripts/demo.sh              the virtual device (kendral-devsim) is updated
#   bash scripts/demo.sh PACKAGE.bin  a real device, when one answers, gets PACKAGE.bin
#
# With a display ($DISPLAY set) the window opens on the virtual device instead of the
# console download; KENDRAL_DEMO_CONSOLE=1 keeps the console.
#
# A real device is never given the sample package: its parts are filler bytes. When a
# real device answers and no package is named, its versions are shown and nothing is
# written.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/setup.sh
bash scripts/build.sh

BUILD_DIR=${KENDRAL_BUILD_DIR:-build}
CLI=$BUILD_DIR/src/cli/kendral-cli
PKG=$BUILD_DIR/tools/pkg/kendral-pkg
DEVSIM=$BUILD_DIR/tools/devsim/kendral-devsim

WORK=$(mktemp -d "${TMPDIR:-/tmp}/kendral-demo.XXXXXX")
DEVSIM_PID=""
cleanup() {
    if [[ -n $DEVSIM_PID ]]; then
        kill "$DEVSIM_PID" 2>/dev/null || true
        wait "$DEVSIM_PID" 2>/dev/null || true
    fi
    rm -rf "$WORK"
}
trap cleanup EXIT

echo
echo "== Looking for a device on the serial ports"
if timeout 15 "$CLI" versions >"$WORK/real.txt" 2>/dev/null; then
    echo "A device answered:"
    sed 's/^/  /' "$WORK/real.txt"
    if [[ $# -lt 1 ]]; then
        echo
        echo "Nothing is written to a real device without a package made for it:"
        echo "  bash scripts/demo.sh PACKAGE.bin"
        exit 0
    fi
    PACKAGE=$1
    "$PKG" inspect "$PACKAGE"
    echo
    echo "== Updating the device with $PACKAGE"
    "$CLI" download "$PACKAGE"
    exit $?
fi
echo "No real device answered: the virtual device stands in."

echo
echo "== Building the sample package (samples/demo-package.json)"
PACKAGE=$WORK/demo.bin
"$PKG" build samples/demo-package.json -o "$PACKAGE"

echo
echo "== Starting the virtual device (a Sirra Israel, paced at 115200 baud)"
"$DEVSIM" --model 9 --ui 101 --dsp 102 --gps 103 --sound 3 --db 20240115 \
    --after ui=112 --after dsp=103 --after gps=121 --after sound=5 \
    --pace --store "$WORK/stored" --log "$WORK/device.log" \
    >"$WORK/devsim.out" </dev/null &
DEVSIM_PID=$!
# Its first line is the port name.
PORT=""
for _ in $(seq 100); do
    PORT=$(head -n 1 "$WORK/devsim.out" 2>/dev/null || true)
    [[ -n $PORT ]] && break
    kill -0 "$DEVSIM_PID" 2>/dev/null || break
    sleep 0.1
done
if [[ -z $PORT ]]; then
    echo "the virtual device did not start" >&2
    exit 1
fi
echo "virtual device on /dev/$PORT"

GUI=$BUILD_DIR/src/gui/kendral
if [[ -n ${DISPLAY:-} && -x $GUI && -z ${KENDRAL_DEMO_CONSOLE:-} ]]; then
    # With a display, the window opens on the virtual device, ready to go: its
    # settings file names the virtual port, has "auto connect" on (the window finds
    # the device by itself) and the sample package as the last file opened (the
    # window opens it at start). Close the window to end the demo.
    mkdir -p "$WORK/window"
    cp "$PACKAGE" "$WORK/window/demo.bin"
    cat >"$WORK/window/QuorinTessel(IL)Toolv00.ini" <<INI
[Auto Connect Check Box]
Auto Connect State=Check On
[latest_file]
FILE_PATH=$WORK/window/demo.bin
FILE_NAME=demo.bin
[serial]
extra ports = $PORT
INI
    echo
    echo "== Opening the window on the virtual device with the sample package chosen:"
    echo "   once it shows \"Connected!\", click Start Download"
    GUI_ABS=$(realpath "$GUI")
    (cd "$WORK/window" && "$GUI_ABS") || true
    exit 0
fi

echo
echo "== The device before the update"
"$CLI" versions --port "$PORT"

echo
echo "== Updating it"
set +e
"$CLI" download "$PACKAGE" --port "$PORT"
STATUS=$?
set -e

echo
echo "== The device after the update"
"$CLI" versions --port "$PORT"
exit $STATUS
