#!/usr/bin/env bash
# kendral-cli.exe under Wine against the virtual device on the mapped COM port:
#   cli-check.sh help EXE       the help speaks of Windows: COM ports and the settings
#                               in %APPDATA%\Kendral, nothing of /dev or ~/.config
#   cli-check.sh versions EXE   the device's model and versions are read
#   cli-check.sh download EXE   a package built by kendral-pkg is written, and what
#                               the device stored equals the package's parts byte
#                               for byte
# Run by ctest from scripts/wine-test.sh, which exports KENDRAL_DEVICE_PORT,
# KENDRAL_DEVICE_STORE (the device's --store directory) and KENDRAL_PKG_TOOL.
set -euo pipefail
mode=$1
exe=$2
if [[ $mode == help ]]; then
    out=$(wine "$exe" --help 2>&1 | tr -d '\r') || { echo "FAIL: exit code $?: $out"; exit 1; }
    out+=$'\n'$(wine "$exe" versions --help 2>&1 | tr -d '\r')
    bad=0
    for want in 'NAME is a COM port: COM3' '%APPDATA%\Kendral' 'this port (COM3, COM12)'; do
        grep -qF -- "$want" <<<"$out" || { echo "FAIL: the help lacks '$want'"; bad=1; }
    done
    for linux in '/dev' 'ttyUSB' '~/.config' 'XDG_CONFIG_HOME'; do
        grep -qF -- "$linux" <<<"$out" && { echo "FAIL: the help names '$linux'"; bad=1; }
    done
    ((bad == 0)) && echo "the help speaks of COM ports and %APPDATA%\Kendral"
    exit $bad
fi
if [[ -z ${KENDRAL_DEVICE_PORT:-} ]]; then
    echo "no device port for this run"
    exit 77
fi
work=$(mktemp -d "${TMPDIR:-/tmp}/kendral-cli-check.XXXXXX")
trap 'rm -rf "$work"' EXIT
cd "$work"

fail() {
    echo "FAIL: $*"
    exit 1
}

case $mode in
versions)
    # (Console output through Wine ends its lines with CR LF.)
    out=$(wine "$exe" versions 2>&1 | tr -d '\r') || fail "exit code $?: $out"
    echo "$out"
    grep -qx 'Connection: Connected!' <<<"$out" || fail "not connected"
    grep -qE '^Model: [A-Za-z]' <<<"$out" || fail "no model"
    grep -qE '^Version\(ui\.dsp\.gps,db\): [0-9]+\.[0-9]+\.[0-9]+,' <<<"$out" || fail "no versions"
    ;;
download)
    [[ -x ${KENDRAL_PKG_TOOL:-} ]] || fail "no package tool (KENDRAL_PKG_TOOL)"
    store=${KENDRAL_DEVICE_STORE:?}
    rm -f "$store"/*.bin
    # Parts of odd sizes, so that padding and partial blocks are exercised.
    # (The generators are cut short by head: their exit status does not count.)
    head -c 1000 < <(seq 1 100000) >ui.img
    head -c 1024 < <(seq 7 100000 | tr '\n' ' ') >dsp.img
    head -c 600 < <(seq 3 100000 | rev) >gps.img
    head -c 3000 < <(seq 11 100000) >sound.raw
    head -c 2560 < <(seq 5 100000 | tr '0-9' 'a-j') >db.raw
    cat >manifest.json <<'JSON'
{
  "type": "image-package",
  "model": 9,
  "ui":  { "file": "ui.img",  "version": 201 },
  "dsp": { "file": "dsp.img", "version": 202 },
  "gps": { "file": "gps.img", "version": 203 },
  "sound":  { "file": "sound.raw", "version": 4 },
  "gps_db": { "file": "db.raw", "kind": 2, "stamp": 20250301, "control_word": 4660 }
}
JSON
    "$KENDRAL_PKG_TOOL" build manifest.json -o package.bin || fail "kendral-pkg build failed"
    out=$(wine "$exe" download package.bin --recovery 2>&1 | tr -d '\r') ||
        fail "exit code $?: $out"
    echo "$out" | tail -n 5
    grep -q 'Download completed!' <<<"$out" || fail "no completion message"
    # Images and sound data: the part's bytes lead what arrived (the rest is the
    # padding of the last block); the database packets are the database itself.
    for pair in ui:ui.img dsp:dsp.img gps:gps.img sound:sound.raw; do
        part=${pair%%:*}
        file=${pair#*:}
        [[ -f $store/$part.bin ]] || fail "the device stored no $part"
        cmp -n "$(stat -c %s "$file")" "$file" "$store/$part.bin" || fail "$part differs"
    done
    [[ -f $store/db.bin ]] || fail "the device stored no database"
    cmp db.raw "$store/db.bin" || fail "database differs"
    echo "all parts stored byte for byte"
    ;;
*)
    echo "usage: $0 versions|download EXE" >&2
    exit 2
    ;;
esac
