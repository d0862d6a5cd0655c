# What an installed Kendral holds, below its prefix (sourced by install-check.sh and
# deb-check.sh). GUI=1 when the window was built.
kendral_files() {
    local gui=$1
    cat <<LIST
bin/kendral-cli
bin/kendral-pkg
bin/kendral-devsim
share/man/man1/kendral-cli.1.gz
share/man/man1/kendral-pkg.1.gz
share/man/man1/kendral-devsim.1.gz
share/bash-completion/completions/kendral-cli
share/bash-completion/completions/kendral-pkg
share/bash-completion/completions/kendral-devsim
share/kendral/udev/60-kendral-serial.rules
share/lintian/overrides/kendral
share/doc/kendral/copyright
share/doc/kendral/changelog.gz
share/doc/kendral/README.md
share/doc/kendral/console.md
share/doc/kendral/console.schema.json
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
share/man/man1/kendral.1.gz
share/man/man1/kendral-desktop.1.gz
share/applications/kendral.desktop
share/icons/hicolor/16x16/apps/kendral.png
share/icons/hicolor/32x32/apps/kendral.png
share/icons/hicolor/48x48/apps/kendral.png
share/icons/hicolor/128x128/apps/kendral.png
share/icons/hicolor/256x256/apps/kendral.png
share/icons/hicolor/scalable/apps/kendral.svg
bin/kendral-station
share/man/man1/kendral-station.1.gz
share/applications/kendral-station.desktop
share/icons/hicolor/16x16/apps/kendral-station.png
share/icons/hicolor/32x32/apps/kendral-station.png
share/icons/hicolor/48x48/apps/kendral-station.png
share/icons/hicolor/128x128/apps/kendral-station.png
share/icons/hicolor/256x256/apps/kendral-station.png
share/icons/hicolor/scalable/apps/kendral-station.svg
share/doc/kendral/station-window.md
LIST
    fi
}

# Checks the tree below PREFIX, installed for INSTALLED (the prefix the files name,
# which differs when the tree was unpacked elsewhere): every file present (programs
# executable), each program's --version, each man page for its program with its
# sections and the installed paths. Prints what is wrong.
#   kendral_check_tree PREFIX VERSION GUI [INSTALLED]
kendral_check_tree() {
    local prefix=$1 version=$2 gui=$3 installed=${4:-$1} bad=0 f p
    while read -r f; do
        if [[ ! -f $prefix/$f ]]; then
            echo "missing: $f"
            bad=1
        elif [[ $f == bin/* && ! -x $prefix/$f ]]; then
            echo "not executable: $f"
            bad=1
        fi
    done < <(kendral_files "$gui")
    local programs=(kendral-cli kendral-pkg kendral-devsim)
    [[ $gui == 1 ]] && programs+=(kendral-desktop kendral-station)
    for p in "${programs[@]}"; do
        local out
        out=$("$prefix/bin/$p" --version 2>&1) || true
        if [[ $out != "$p $version" ]]; then
            echo "$p --version printed '$out', not '$p $version'"
            bad=1
        fi
    done
    [[ $gui == 1 ]] && programs+=(kendral)
    for p in "${programs[@]}"; do
        local page=$prefix/share/man/man1/$p.1.gz text
        text=$(gzip -dc "$page" 2>/dev/null) || { echo "man page of $p: not a gzip file"; bad=1; continue; }
        if ! grep -Eq "^\.TH \"?${p^^}\"? \"?1\"? .*$p $version" <<<"$text"; then
            echo "man page of $p: no title line for $p $version"
            bad=1
        fi
        local section
        for section in '"EXIT STATUS"' ENVIRONMENT FILES; do
            grep -qx "\.SH $section" <<<"$text" || { echo "man page of $p: no section $section"; bad=1; }
        done
        # Every page tells about KENDRAL_PORT, the one variable of the console tool.
        sed -n '/^\.SH ENVIRONMENT/,/^\.SH /p' <<<"$text" | grep -q 'KENDRAL_PORT' ||
            { echo "man page of $p: ENVIRONMENT does not tell of KENDRAL_PORT"; bad=1; }
        # Installed paths: no placeholder left, nothing of the source tree.
        if grep -q '@KENDRAL_' <<<"$text"; then
            echo "man page of $p: a folder was not filled in: $(grep -o '@KENDRAL_[A-Z]*@' <<<"$text" | head -1)"
            bad=1
        fi
        if sed -n '/^\.SH FILES/,/^\.SH /p' <<<"$text" | grep -Eq '(^|[^a-z])(docs|packaging)/'; then
            echo "man page of $p: FILES names a folder of the source tree"
            bad=1
        fi
    done
    local cli_page docdir=$installed/share/doc/kendral
    cli_page=$(gzip -dc "$prefix/share/man/man1/kendral-cli.1.gz" 2>/dev/null)
    # (A minus in roff is \-.)
    sed -n '/^\.SH FILES/,/^\.SH /p' <<<"$cli_page" |
        grep -Fxq ".I $installed/share/kendral/udev/60\-kendral\-serial.rules" ||
        { echo "man page of kendral-cli: FILES lacks the udev template in $installed/share/kendral/udev"; bad=1; }
    grep -Fxq ".I $docdir/" <<<"$cli_page" ||
        { echo "man page of kendral-cli: FILES lacks the docs in $docdir"; bad=1; }
    # The pages made from --help hold the help: the console tool's one section per
    # command, the virtual device's options.
    for c in versions ports inspect download watch; do
        if ! grep -q "^\.SS $c\$" <<<"$cli_page"; then
            echo "man page of kendral-cli: no section for the command $c"
            bad=1
        fi
    done
    # EXIT STATUS, made from the table of exit codes: every code, watch's and station's too.
    local exit_status
    exit_status=$(sed -n '/^\.SH "EXIT STATUS"/,/^\.SH /p' <<<"$cli_page")
    for code in 0 1 2 3 4 130; do
        grep -qx "\.B $code" <<<"$exit_status" ||
            { echo "man page of kendral-cli: EXIT STATUS lacks $code"; bad=1; }
    done
    for c in watch station; do
        grep -q "fB$c\\\\fR: " <<<"$exit_status" ||
            { echo "man page of kendral-cli: EXIT STATUS says nothing of $c"; bad=1; }
    done
    if ! gzip -dc "$prefix/share/man/man1/kendral-devsim.1.gz" 2>/dev/null | grep -q 'latency'; then
        echo "man page of kendral-devsim: its options are missing"
        bad=1
    fi
    if [[ $gui == 1 ]]; then
        local desktop=$prefix/share/applications/kendral.desktop
        grep -qx 'Exec=kendral-desktop' "$desktop" || { echo "desktop entry: not Exec=kendral-desktop"; bad=1; }
        grep -qx 'Icon=kendral' "$desktop" || { echo "desktop entry: not Icon=kendral"; bad=1; }
        # Each window's PNG icons are of the size their folder says (the width and height
        # of the header), its scalable one an SVG picture.
        local png size want icon
        for icon in kendral kendral-station; do
            for size in 16 32 48 128 256; do
                png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
                want=$(printf '%08x%08x' "$size" "$size")
                [[ $(od -An -tx1 -j16 -N8 "$png" 2>/dev/null | tr -d ' \n') == "$want" ]] ||
                    { echo "icon $png: not $size x $size"; bad=1; }
            done
            grep -q '<svg ' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" 2>/dev/null ||
                { echo "scalable icon of $icon: not an SVG picture"; bad=1; }
        done
        desktop=$prefix/share/applications/kendral-station.desktop
        grep -qx 'Exec=kendral-station' "$desktop" || { echo "bench desktop entry: not Exec=kendral-station"; bad=1; }
        grep -qx 'Icon=kendral-station' "$desktop" || { echo "bench desktop entry: not Icon=kendral-station"; bad=1; }
    fi
    grep -q 'TAG+="uaccess"' "$prefix/share/kendral/udev/60-kendral-serial.rules" &&
        grep -q 'ENV{ID_MM_DEVICE_IGNORE}="1"' "$prefix/share/kendral/udev/60-kendral-serial.rules" ||
        { echo "udev rule: not the uaccess and ModemManager form"; bad=1; }
    # Every rule in force names the device by its USB ids: none for every adapter.
    local unbound
    unbound=$(grep -v '^[[:space:]]*#' "$prefix/share/kendral/udev/60-kendral-serial.rules" |
        grep -v '^[[:space:]]*$' | grep -v 'ATTRS{idVendor}=="VVVV", ATTRS{idProduct}=="PPPP"' || true)
    [[ -z $unbound ]] || { echo "udev rule: a line for every device: $unbound"; bad=1; }
    # The copyright file is machine-readable and holds the licence.
    local copyright=$prefix/share/doc/kendral/copyright
    head -1 "$copyright" | grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
        { echo "copyright: not in the machine-readable format"; bad=1; }
    grep -q '^License: Expat' "$copyright" || { echo "copyright: no Expat (MIT) licence"; bad=1; }
    return $bad
}
