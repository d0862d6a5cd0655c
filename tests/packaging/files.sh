# What an installed Kendral holds, below its prefix (sourced by install-check.sh and
# deb-check.sh). GUI=1 when the window was built.
kendral_files() {
    local gui=$1
    cat <<LIST
bin/kendral-cli
bin/kendral-pkg
bin/kendral-devsim
share/man/man1/kendral-cli.1
share/man/man1/kendral-pkg.1
share/man/man1/kendral-devsim.1
share/bash-completion/completions/kendral-cli
share/kendral/udev/60-kendral-serial.rules
share/doc/kendral/README.md
share/doc/kendral/console.md
share/doc/kendral/devsim.md
share/doc/kendral/package-format.md
share/doc/kendral/protocol.md
share/doc/kendral/settings.md
share/doc/kendral/window.md
share/doc/kendral/windows.md
LIST
    if [[ $gui == 1 ]]; then
        cat <<LIST
bin/kendral
bin/kendral-desktop
share/man/man1/kendral.1
share/man/man1/kendral-desktop.1
share/applications/kendral.desktop
share/icons/hicolor/16x16/apps/kendral.png
share/icons/hicolor/32x32/apps/kendral.png
share/icons/hicolor/48x48/apps/kendral.png
LIST
    fi
}

# Checks the tree below PREFIX: every file present (programs executable), each
# program's --version, each man page for its program. Prints what is wrong.
kendral_check_tree() {
    local prefix=$1 version=$2 gui=$3 bad=0 f p
    while read -r f; do
        if [[ ! -f $prefix/$f ]]; then
            echo "missing: $f"
            bad=1
        elif [[ $f == bin/* && ! -x $prefix/$f ]]; then
            echo "not executable: $f"
            bad=1
        fi
    done < <(kendral_files "$gui")
    for p in kendral-cli kendral-pkg kendral-devsim $([[ $gui == 1 ]] && echo kendral-desktop); do
        local out
        out=$("$prefix/bin/$p" --version 2>&1) || true
        if [[ $out != "$p $version" ]]; then
            echo "$p --version printed '$out', not '$p $version'"
            bad=1
        fi
        if ! grep -Eq "^\.TH \"?${p^^}\"? \"?1\"? .*$p $version" "$prefix/share/man/man1/$p.1" 2>/dev/null; then
            echo "man page of $p: no title line for $p $version"
            bad=1
        fi
    done
    # The pages made from --help hold the help: the console tool's one section per
    # command, the virtual device's options.
    for c in versions ports inspect download watch; do
        if ! grep -q "^\.SS $c\$" "$prefix/share/man/man1/kendral-cli.1" 2>/dev/null; then
            echo "man page of kendral-cli: no section for the command $c"
            bad=1
        fi
    done
    if ! grep -q 'latency' "$prefix/share/man/man1/kendral-devsim.1" 2>/dev/null; then
        echo "man page of kendral-devsim: its options are missing"
        bad=1
    fi
    if [[ $gui == 1 ]]; then
        local desktop=$prefix/share/applications/kendral.desktop
        grep -qx 'Exec=kendral-desktop' "$desktop" || { echo "desktop entry: not Exec=kendral-desktop"; bad=1; }
        grep -qx 'Icon=kendral' "$desktop" || { echo "desktop entry: not Icon=kendral"; bad=1; }
    fi
    grep -q 'TAG+="uaccess"' "$prefix/share/kendral/udev/60-kendral-serial.rules" &&
        grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$prefix/share/kendral/udev/60-kendral-serial.rules" ||
        { echo "udev rule: not the uaccess and ModemManager form"; bad=1; }
    return $bad
}
