#!/usr/bin/env bash
# The Windows installer (kendral_msi) under Wine, in a scratch prefix of its own:
#  - a silent install (msiexec /i FILE /qn) puts the programs, the docs and the licence
#    into Program Files\Kendral, and Windows lists the uninstaller;
#  - kendral-cli.exe --version runs from there;
#  - the Start-menu entry, started as the shell starts it, starts the window in
#    %APPDATA%\Kendral (created), where its settings file lands, not in Program Files;
#  - a silent uninstall by the registered product (msiexec /x CODE /qn) leaves no
#    program, entry or uninstaller behind, and keeps the user's settings.
#   msi-check.sh WIN_BUILD_DIR VERSION
# Run from scripts/wine-test.sh (a display for the window); it makes the installer.
set -euo pipefail
build=$1 version=$2
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../../scripts/wine-common.sh"
scratch=$(mktemp -d "${TMPDIR:-/tmp}/kendral-msi.XXXXXX")
# A prefix of its own; no menu entries of the host made from the Start menu.
export WINEPREFIX=$scratch/prefix
export WINEDLLOVERRIDES="$WINEDLLOVERRIDES;winemenubuilder.exe=d"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$scratch"
}
trap cleanup EXIT
fail() {
    echo "msi-check: $*" >&2
    exit 1
}
# (Console output through Wine ends its lines with CR LF.)
winvar() { wine cmd /c echo "%$1%" 2>/dev/null | tr -d '\r'; }

cmake --build "$build" --target kendral_msi >"$scratch/build.log" 2>&1 ||
    { cat "$scratch/build.log" >&2; fail "making the installer failed"; }
msi=$build/kendral-$version-win64.msi
[[ -f $msi ]] || fail "no $(basename "$msi")"
command -v msiinfo >/dev/null || fail "msiinfo not found (msitools: run scripts/setup.sh)"
code=$(msiinfo export "$msi" Property | tr -d '\r' | awk -F'\t' '$1 == "ProductCode" { print $2 }')
[[ $code =~ ^\{[0-9A-F-]{36}\}$ ]] || fail "no product code in the installer: '$code'"
echo "msi-check: $(basename "$msi"), $(stat -c %s "$msi") bytes, product $code"

wineboot -i >/dev/null 2>&1
kw_fonts
appdata=$(winepath -u "$(winvar APPDATA)")
programs=$(winepath -u "$(winvar ProgramW6432)")
[[ -d $appdata && -d $programs ]] || fail "no %APPDATA% ($appdata) or Program Files ($programs)"
uninstall_key="HKLM\\Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\$code"

# ---- silent install
status=0
wine msiexec /i "$(winepath -w "$msi")" /qn "/l*v" "$(winepath -w "$scratch/install.log")" ||
    status=$?
if ((status != 0)); then
    iconv -f UTF-16LE -t UTF-8 "$scratch/install.log" 2>/dev/null | tail -n 30 >&2 || true
    fail "msiexec /i exited $status"
fi
dir=$programs/Kendral
for f in kendral.exe kendral-cli.exe kendral-start.exe README.md LICENSE.txt COPYRIGHT.txt \
    docs/windows.md docs/protocol.md; do
    [[ -f $dir/$f ]] || fail "not installed: Program Files\\Kendral\\$f"
done
grep -q '^License: Expat' "$dir/COPYRIGHT.txt" || fail "COPYRIGHT.txt holds no licence"
name=$(wine reg query "$uninstall_key" /v DisplayName 2>/dev/null | tr -d '\r' | grep DisplayName) ||
    fail "no uninstaller registered ($uninstall_key)"
[[ $name == *Kendral ]] || fail "the uninstaller is listed as '$name'"
echo "msi-check: installed into $dir; uninstaller listed"

# ---- kendral-cli.exe from the installed folder
out=$(wine "$dir/kendral-cli.exe" --version 2>/dev/null | tr -d '\r') || true
[[ $out == "kendral-cli $version" ]] || fail "installed kendral-cli.exe --version printed '$out'"

# ---- the Start-menu entry
link=$(find "$WINEPREFIX/drive_c" -path '*/Start Menu/Programs/Kendral.lnk' | head -1)
[[ -n $link ]] || fail "no Start-menu entry Kendral.lnk"
settings=$appdata/Kendral/'QuorinTessel(IL)Toolv00.ini'
[[ ! -e $appdata/Kendral ]] || fail "%APPDATA%\\Kendral exists before the first start"
wine start /unix "$link" </dev/null >/dev/null 2>&1 || fail "the Start-menu entry does not start"
# The window writes its settings file as it starts (bounded wait against a hang).
for _ in $(seq 120); do
    [[ -f $settings ]] && break
    sleep 0.5
done
[[ -f $settings ]] || fail "no settings file in %APPDATA%\\Kendral after the Start-menu entry: $(ls -R "$appdata" 2>&1 | head -20)"
[[ -z $(find "$dir" -iname '*.ini') ]] || fail "a settings file was written into Program Files"
echo "msi-check: the Start-menu entry started the window in %APPDATA%\\Kendral"
wine taskkill /f /im kendral.exe >/dev/null 2>&1 || true

# ---- silent uninstall through the registered product
status=0
wine msiexec /x "$code" /qn || status=$?
((status == 0)) || fail "msiexec /x exited $status"
left=$(find "$dir" -type f 2>/dev/null || true)
[[ -z $left ]] || fail "left in Program Files after the uninstall: $left"
[[ ! -e $link ]] || fail "the Start-menu entry is left after the uninstall"
if wine reg query "$uninstall_key" >/dev/null 2>&1; then
    fail "the uninstaller is still listed after the uninstall"
fi
[[ -f $settings ]] || fail "the uninstall removed the user's settings"
echo "msi-check: uninstalled; the settings in %APPDATA%\\Kendral kept"
echo "msi-check: ok"
