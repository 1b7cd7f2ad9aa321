#!/usr/bin/env bash
# Installs every Debian package that building, testing and the demo need.
# Idempotent: packages already present are left as they are. Arguments name more packages.
set -euo pipefail

if [ "$(id -u)" -ne 0 ]; then
    exec sudo -E "$0" "$@"
fi

export DEBIAN_FRONTEND=noninteractive

packages=(
    # build
    cmake ninja-build g++ pkg-config clang-format
    # updater
    qt6-base-dev qt6-tools-dev qt6-tools-dev-tools qt6-l10n-tools libqt6opengl6-dev
    qt6-translations-l10n zlib1g-dev libssl-dev libsodium-dev libcurl4-openssl-dev
    # tests and demo
    xvfb xauth xdotool dbus at-spi2-core nginx-light python3 curl openssl locales time
    # sanitizers and fuzzing
    clang libclang-rt-14-dev
    # install library: 32-bit Windows cross-build and Wine
    g++-mingw-w64-i686 binutils-mingw-w64-i686 mingw-w64-i686-dev wine wine32:i386
    # install library: resource compiler that keeps the dialog's class names as written (it
    # preprocesses with clang, listed above)
    llvm-14
)
# More from the command line (bench/install-deps.sh).
packages+=("$@")

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
        missing+=("$p")
    fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if ! dpkg --print-foreign-architectures | grep -qx i386; then
    dpkg --add-architecture i386
fi
apt-get -o DPkg::Lock::Timeout=600 update -qq
apt-get -o DPkg::Lock::Timeout=600 install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
