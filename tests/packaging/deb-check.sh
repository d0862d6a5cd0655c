#!/usr/bin/env bash
# cpack -G DEB from the build folder, then the package's control fields and its files,
# unpacked into a scratch root with dpkg -x, and its programs run from there; then
# lintian (Debian's package checker) on it when it is installed: any error or warning
# fails, and so does any hardening tag (the programs built without the hardening flags)
# where the build is HARDENED (1: optimised, no sanitizers; a debug or sanitizer build
# lacks _FORTIFY_SOURCE by design).
#   deb-check.sh BUILD_DIR VERSION GUI HARDENED
set -euo pipefail
build=$1 version=$2 gui=$3 hardened=${4:-1}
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

# The completion does nothing without bash-completion.
[[ $(field Recommends) == *bash-completion* ]] || fail "Recommends lacks bash-completion: '$(field Recommends)'"

dpkg -x "$deb" "$scratch/root"
root_overrides=$scratch/root/usr/share/lintian/overrides/kendral
kendral_check_tree "$scratch/root/usr" "$version" "$gui" /usr || fail "the package is not complete"
# Nothing outside /usr, and nothing of the build (tests, benchmarks) in it.
others=$(cd "$scratch/root" && find . -mindepth 1 -maxdepth 1 ! -name usr)
[[ -z $others ]] || fail "files outside /usr: $others"
strays=$(cd "$scratch/root/usr/bin" && ls | grep -v '^kendral' || true)
[[ -z $strays ]] || fail "programs that are not Kendral's: $strays"
# The package's programs name the files of the package where it installs them: the
# console's advice for a port its user may not open names the udev rule's template in
# the data folder beside the program (here below the scratch root). Needs a user that
# may not open a port of root's: run as root, with setpriv.
if (($(id -u) == 0)) && command -v setpriv >/dev/null; then
    chmod 755 "$scratch"
    "$scratch/root/usr/bin/kendral-devsim" >"$scratch/devsim.txt" 2>&1 &
    devsim=$!
    for _ in $(seq 100); do
        pty=$(grep -o -m1 'pts/[0-9]*' "$scratch/devsim.txt" || true)
        [[ -n $pty ]] && break
        sleep 0.05
    done
    [[ -n $pty ]] || { kill "$devsim"; fail "the package's kendral-devsim made no port"; }
    chmod 600 "/dev/$pty"
    advice=$(setpriv --reuid=nobody --regid=nogroup --clear-groups \
        "$scratch/root/usr/bin/kendral-cli" ports -p "$pty" 2>&1 || true)
    kill "$devsim"
    wait "$devsim" 2>/dev/null || true
    named=$(grep -o '/[^ ]*/60-kendral-serial\.rules' <<<"$advice" | head -1)
    [[ $named == "$scratch/root/usr/share/kendral/udev/60-kendral-serial.rules" && -f $named ]] ||
        fail "kendral-cli names the udev rule's template '$named', not the package's: $advice"
    echo "deb-check: the advice names $named"
else
    echo "deb-check: not root (or no setpriv): the installed paths in the advice are not checked"
fi
# The changelog's latest entry is this version.
top=$(gzip -dc "$scratch/root/usr/share/doc/kendral/changelog.gz" | head -1)
[[ $top == "kendral ($version) "* ]] || fail "the changelog's latest entry is '$top', not $version"

if command -v lintian >/dev/null; then
    status=0
    # Every tag, down to the pedantic ones: nothing but the package's own overrides
    # (packaging/deb/lintian-overrides, one tag and place each, with its reason).
    # A debug or sanitizer build is not the one that ships: its machine code differs, so
    # the words lintian reads out of it (and the overrides for those of the release
    # build) are not the release's, and it lacks _FORTIFY_SOURCE by design.
    suppress=()
    if ((!hardened)); then
        suppress=(--suppress-tags
            spelling-error-in-binary,mismatched-override,unused-override,hardening-no-fortify-functions)
    fi
    lintian --display-info --pedantic --fail-on error,warning "${suppress[@]}" "$deb" \
        >"$scratch/lintian.txt" 2>&1 || status=$?
    sed 's/^/deb-check: lintian: /' "$scratch/lintian.txt"
    ((status == 0)) || fail "lintian reports errors or warnings (exit code $status)"
    if grep -v '^running with root privileges' "$scratch/lintian.txt" | grep -q '^[EWIPX]: '; then
        fail "lintian -I --pedantic reports tags beyond the package's overrides"
    fi
    # No blanket override: each names its tag's words and its file.
    if grep -v '^#' "$root_overrides" | grep -q '\*'; then
        fail "a lintian override with a wildcard: $(grep -v '^#' "$root_overrides" | grep '\*')"
    fi
    if ((hardened)) && grep -q 'hardening-' "$scratch/lintian.txt"; then
        fail "lintian: programs built without the hardening flags"
    fi
    echo "deb-check: lintian: no error or warning"
else
    echo "deb-check: lintian is not installed (scripts/setup.sh installs it): not run"
fi
echo "deb-check: ok"
