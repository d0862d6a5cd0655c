#!/usr/bin/env bash
# cpack -G DEB from the build folder, then the package's control fields and its files,
# unpacked into a scratch root with dpkg -x, and its programs run from there.
#   deb-check.sh BUILD_DIR VERSION GUI
set -euo pipefail
build=$1 version=$2 gui=$3
source "$(dirname "$0")/files.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "deb-check: $*" >&2
    exit 1
}

cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1 ||
    { cat "$scratch/cpack.log" >&2; fail "cpack failed"; }
deb=$scratch/out/kendral_${version}_$(dpkg --print-architecture).deb
[[ -f $deb ]] || fail "no $deb; cpack made: $(ls "$scratch/out")"
echo "deb-check: $(basename "$deb"), $(stat -c %s "$deb") bytes"

field() { dpkg-deb --field "$deb" "$1"; }
[[ $(field Package) == kendral ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$version" ]] || fail "Version: $(field Version)"
[[ -n $(field Maintainer) ]] || fail "no Maintainer"
depends=$(field Depends)
echo "deb-check: Depends: $depends"
[[ $depends == *libc6* && $depends == *libstdc++6* ]] || fail "Depends lacks the C and C++ libraries"
if [[ $gui == 1 ]]; then
    [[ $depends == *libwx* ]] || fail "Depends lacks the window's toolkit (wxWidgets)"
fi

dpkg -x "$deb" "$scratch/root"
kendral_check_tree "$scratch/root/usr" "$version" "$gui" || fail "the package is not complete"
# Nothing outside /usr, and nothing of the build (tests, benchmarks) in it.
others=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $others ]] || fail "files outside /usr: $others"
strays=$(cd "$scratch/root/usr/bin" && ls | grep -v '^kendral' || true)
[[ -z $strays ]] || fail "programs that are not Kendral's: $strays"
echo "deb-check: ok"
