#!/usr/bin/env bash
# cmake --install of the build folder into a scratch prefix: every file in its place,
# each program's --version and man page, the components devsim and pkg alone (stripped,
# as the README's install lines install), and the desktop entry's launcher starting
# the window in ~/.config/kendral.
#   install-check.sh BUILD_DIR VERSION GUI
set -euo pipefail
build=$1 version=$2 gui=$3
source "$(dirname "$0")/files.sh"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() {
    echo "install-check: $*" >&2
    exit 1
}

prefix=$scratch/all/usr
cmake --install "$build" --prefix "$prefix" >/dev/null
kendral_check_tree "$prefix" "$version" "$gui" || fail "the install tree is not complete"
echo "install-check: $(find "$prefix" -type f | wc -l) files installed"

# Each tool alone, stripped: no symbol table or debugging sections left.
for component in devsim:kendral-devsim pkg:kendral-pkg; do
    name=${component%%:*} program=${component#*:}
    root=$scratch/$name
    cmake --install "$build" --component "$name" --prefix "$root" --strip >/dev/null
    got=$(cd "$root" && find . -type f | sort | tr '\n' ' ')
    want="./bin/$program ./share/bash-completion/completions/$program ./share/man/man1/$program.1.gz "
    [[ $got == "$want" ]] || fail "component $name installs '$got', not '$want'"
    sections=$(readelf -S -W "$root/bin/$program" | grep -oE '\.(symtab|debug_[a-z]+)' | sort -u | tr '\n' ' ' || true)
    [[ -z $sections ]] || fail "--strip left $sections in $program"
    echo "install-check: $program stripped: $(stat -c %s "$root/bin/$program") bytes," \
        "$(stat -c %s "$prefix/bin/$program") unstripped"
done

# The launcher, with a stand-in window that tells where it was started.
if [[ $gui == 1 ]]; then
    cat >"$prefix/bin/kendral" <<'STUB'
#!/bin/sh
pwd
STUB
    home=$scratch/home
    mkdir -p "$home"
    where=$(env -u XDG_CONFIG_HOME HOME="$home" "$prefix/bin/kendral-desktop")
    [[ $where == "$home/.config/kendral" ]] || fail "kendral-desktop started the window in '$where'"
    # Started again, the folder is there already; XDG_CONFIG_HOME moves it.
    where=$(env -u XDG_CONFIG_HOME HOME="$home" "$prefix/bin/kendral-desktop")
    [[ $where == "$home/.config/kendral" ]] || fail "second start in '$where'"
    where=$(HOME="$home" XDG_CONFIG_HOME="$scratch/xdg" "$prefix/bin/kendral-desktop")
    [[ $where == "$scratch/xdg/kendral" ]] || fail "with XDG_CONFIG_HOME, started in '$where'"
    status=0
    "$prefix/bin/kendral-desktop" --frob 2>/dev/null || status=$?
    [[ $status == 2 ]] || fail "kendral-desktop --frob exited $status, not 2"
fi
echo "install-check: ok"
