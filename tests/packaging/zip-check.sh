#!/usr/bin/env bash
# cpack -G ZIP from the Windows build folder: the zip holds the window, kendral-cli, the
# docs and the licence (not the installer's Start-menu launcher), and the
# kendral-cli.exe taken from it runs (under Wine) and tells its version.
#   zip-check.sh WIN_BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "zip-check: $*" >&2
    exit 1
}

cpack -G ZIP --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
zip=$scratch/out/kendral-$version-win64.zip
[[ -f $zip ]] || fail "no $(basename "$zip"); cpack made: $(ls "$scratch/out")"
echo "zip-check: $(basename "$zip"), $(stat -c %s "$zip") bytes"

top=kendral-$version-win64
mkdir "$scratch/x"
(cd "$scratch/x" && cmake -E tar xf "$zip")
for f in kendral.exe kendral-cli.exe README.md LICENSE.txt COPYRIGHT.txt docs/windows.md docs/protocol.md; do
    [[ -f $scratch/x/$top/$f ]] || fail "$f is not in the zip"
done
strays=$(cd "$scratch/x/$top" && find . -name '*.exe' ! -name kendral.exe ! -name kendral-cli.exe)
[[ -z $strays ]] || fail "other programs in the zip: $strays"

out=$(wine "$scratch/x/$top/kendral-cli.exe" --version 2>/dev/null | tr -d '\r') || true
[[ $out == "kendral-cli $version" ]] || fail "kendral-cli.exe --version printed '$out'"
echo "zip-check: ok"
