#!/usr/bin/env bash
# Installs the Debian 12 packages Vesk needs to build, run and test, but only
# when one of them is missing (one apt-get update first, then one install).
set -euo pipefail

PACKAGES=(
    g++ cmake ninja-build pkg-config clang-format
    qt6-base-dev qt6-base-private-dev qt6-svg-dev qt6-pdf-dev qt6-image-formats-plugins
    qtkeychain-qt6-dev libsecret-1-0 libsodium-dev libbenchmark-dev libxcb1-dev
    dbus gnome-keyring iproute2 util-linux xvfb xauth trayer xdotool openbox
    fonts-dejavu-core fonts-symbola python3
)
# Extra packages a caller asks for (the fuzz build adds clang).
PACKAGES+=("$@")

missing=()
for package in "${PACKAGES[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$package")
    fi
done

if [ ${#missing[@]} -eq 0 ]; then
    exit 0
fi

echo "Installing: ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then
    SUDO="sudo"
fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -q
$SUDO apt-get install -y -q --no-install-recommends "${missing[@]}"
