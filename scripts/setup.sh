#!/usr/bin/env bash
# Installs what the project needs to build, test and run, from Debian's packages.
# Idempotent: the package lists are refreshed only when something is missing.
set -euo pipefail

PACKAGES=(
    build-essential cmake ninja-build pkg-config
    clang clang-format libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    nlohmann-json3-dev libcli11-dev
    # man pages from the programs' --help; the .deb and its check (lintian)
    help2man dpkg-dev lintian
    # the console's tests: its JSON against docs/console.schema.json, its terminal
    # output through a terminal emulator
    python3-jsonschema python3-pyte
    libwxgtk3.2-dev xvfb xauth x11-apps x11-utils imagemagick
    # the window's tests and screenshots: a window manager, and the condensed sans
    # faces the window's fonts are chosen from
    openbox fonts-dejavu-extra
    # the window's accessibility test: an AT-SPI client and a session bus
    python3-pyatspi at-spi2-core dbus
    # the bench window's screenshots find its window (xwininfo)
    x11-utils
    # the README's examples, run as a test (its bench report is shown through jq)
    python3 jq
    # Windows build (cross compiler, GoogleTest sources) and its tests under Wine
    g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix binutils-mingw-w64-x86-64
    googletest wine wine64 fonts-wine
    # the Windows installer (an MSI made by wixl) and its check (msiinfo)
    wixl msitools
    # the vm tests: the programs on the kernel's own serial drivers in a small guest
    # (Debian's kernel and its modules, busybox, an initramfs made with cpio; zstd for
    # kernels whose modules are compressed with it; python3 runs the cases)
    qemu-system-x86 linux-image-amd64 busybox-static cpio zstd python3
)

missing=()
for p in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done

if ((${#missing[@]})); then
    SUDO=""
    if [[ $(id -u) -ne 0 ]]; then SUDO="sudo"; fi
    echo "setup: installing ${missing[*]}"
    $SUDO apt-get update -qq
    DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
