# Shared by scripts/wine-test.sh and scripts/win-screenshot.sh (sourced, not run):
# the Windows cross build, a 64-bit Wine prefix of the project's own, and the virtual
# device on a COM port of that prefix.
#
#   KENDRAL_WIN_BUILD_DIR  cross build directory (default build-win)
#   KENDRAL_BUILD_DIR      Linux build directory that holds kendral-devsim (default build)
#   KENDRAL_WINE_DIR       Wine prefix, device link and logs (default /tmp/kendral-wine)
#   KENDRAL_WINE_COM       COM port the device is mapped to (default COM5)

KW_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
KW_WIN_BUILD=${KENDRAL_WIN_BUILD_DIR:-build-win}
KW_HOST_BUILD=${KENDRAL_BUILD_DIR:-build}
KW_DIR=${KENDRAL_WINE_DIR:-/tmp/kendral-wine}
KW_COM=${KENDRAL_WINE_COM:-COM5}
KW_LINK=$KW_DIR/ttyDEV
KW_DEVSIM_PID=""

export WINEPREFIX=$KW_DIR/prefix
export WINEARCH=win64
export WINEDEBUG=${WINEDEBUG:--all}
# No Mono or Gecko: the programs are native and nothing shows a web page.
export WINEDLLOVERRIDES="mscoree,mshtml="

kw_log() { echo "wine: $*" >&2; }

# Cross-builds the given targets of the Windows build.
kw_build_windows() {
    (cd "$KW_ROOT" &&
        cmake -S . -B "$KW_WIN_BUILD" -G Ninja \
            -DCMAKE_TOOLCHAIN_FILE=cmake/toolchain-mingw64.cmake >/dev/null &&
        ninja -C "$KW_WIN_BUILD" "$@")
}

# Builds the virtual device (a Linux program) in the Linux build directory.
kw_build_devsim() {
    (cd "$KW_ROOT" &&
        { [[ -f $KW_HOST_BUILD/build.ninja ]] || cmake -S . -B "$KW_HOST_BUILD" -G Ninja >/dev/null; } &&
        ninja -C "$KW_HOST_BUILD" kendral-devsim)
}

# Creates the prefix when missing and maps the COM port onto the device link. The
# mapping is read when the Wine server starts, so the server is restarted after it
# and then kept running for the whole run (-p: persistent until -k).
kw_prefix() {
    mkdir -p "$KW_DIR"
    if [[ ! -f $WINEPREFIX/system.reg ]]; then
        kw_log "creating the prefix $WINEPREFIX"
        rm -rf "$WINEPREFIX"
        wineboot -i >/dev/null 2>&1
        wineserver -w
    fi
    kw_fonts
    wine reg add 'HKLM\Software\Wine\Ports' /v "$KW_COM" /d "$KW_LINK" /f >/dev/null 2>&1
    # Wine draws the window frames itself (a bare X server has no window manager).
    wine reg add 'HKCU\Software\Wine\X11 Driver' /v Decorated /d N /f >/dev/null 2>&1
    wineserver -k 2>/dev/null || true
    wineserver -w
    wineserver -p
    # Start the services (the mount manager fills SERIALCOMM) before the first test.
    wine reg query 'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM' >"$KW_DIR/serialcomm.txt" 2>&1 || true
}

# Wine's own fonts (Debian's fonts-wine: Tahoma for the dialogs, Marlett for the
# caption buttons). Debian's Wine does not read them from its data folder, so they are
# linked into the prefix's Fonts folder, where every Wine program finds them.
kw_fonts() {
    local fonts=$WINEPREFIX/drive_c/windows/Fonts f
    mkdir -p "$fonts"
    for f in /usr/share/wine/fonts/*; do
        [[ -e $f ]] || continue
        [[ -e $fonts/${f##*/} ]] || ln -s "$f" "$fonts/${f##*/}"
    done
}

# Starts a virtual X server of its own and exports its DISPLAY (Wine's windows need
# one). Its process id is in KW_XVFB_PID.
KW_XVFB_PID=""
kw_start_display() {
    local fd display
    exec {fd}< <(exec Xvfb -displayfd 1 -screen 0 1024x768x24 -nolisten tcp 2>/dev/null)
    KW_XVFB_PID=$!
    if ! read -r -t 30 -u "$fd" display; then
        kw_log "Xvfb did not start"
        return 1
    fi
    export DISPLAY=:$display
}

kw_stop_display() {
    if [[ -n $KW_XVFB_PID ]]; then
        kill "$KW_XVFB_PID" 2>/dev/null || true
        KW_XVFB_PID=""
    fi
}

# Starts the virtual device with the given options, waits for its first line (the
# pseudo-terminal's name; it probes from then on) and points the link at it. The
# device's standard input and output stay connected to this shell (coprocess).
kw_start_devsim() {
    local devsim=$KW_HOST_BUILD/tools/devsim/kendral-devsim
    [[ $devsim = /* ]] || devsim=$KW_ROOT/$devsim
    mkdir -p "$KW_DIR"
    # The device's readable log of the line stays in devsim.log for a failed run.
    rm -f "$KW_DIR/devsim.log"
    coproc KW_DEVSIM { exec "$devsim" --log "$KW_DIR/devsim.log" "$@" 2>"$KW_DIR/devsim.err"; }
    KW_DEVSIM_PID=$KW_DEVSIM_PID
    local name=""
    # The ready signal: a blocking read of the first line, bounded against a hang.
    if ! read -r -t 30 -u "${KW_DEVSIM[0]}" name || [[ -z $name ]]; then
        kw_log "no ready line from the virtual device: $(cat "$KW_DIR/devsim.err")"
        return 1
    fi
    ln -sfn "/dev/$name" "$KW_LINK"
    kw_log "virtual device on /dev/$name, $KW_LINK, $KW_COM"
}

kw_stop_devsim() {
    if [[ -n $KW_DEVSIM_PID ]]; then
        echo quit >&"${KW_DEVSIM[1]}" 2>/dev/null || true
        wait "$KW_DEVSIM_PID" 2>/dev/null || true
        KW_DEVSIM_PID=""
    fi
}

kw_stop_server() {
    wineserver -k 2>/dev/null || true
}
