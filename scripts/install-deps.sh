#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the run need, when missing.
# Usage: scripts/install-deps.sh [--run] [--fuzz] [--package] [--format]   (--run adds what the run
# command needs: Xvfb tools; --fuzz adds clang and its libFuzzer runtime for scripts/fuzz.sh; --package
# adds debootstrap and systemd-nspawn for scripts/check-package.sh --clean-root; --format adds clang-format for
# scripts/check-format.sh)
set -euo pipefail

packages=(
  build-essential cmake ninja-build lld ccache pkg-config openssl ca-certificates
  qt6-base-dev qt6-base-dev-tools qt6-svg-dev qcoro-qt6-dev nlohmann-json3-dev libssl-dev
  libsqlite3-dev libpq-dev postgresql-15 qtkeychain-qt6-dev libqrencode-dev libzxing-dev qt6-positioning-dev
  libqt6positioning6-plugins qt6-multimedia-dev gstreamer1.0-plugins-base gstreamer1.0-plugins-good libicu-dev qt6-httpserver-dev libbenchmark-dev
  libboost1.81-dev libsodium-dev libkainjow-mustache-dev libgl-dev xvfb xauth dbus libsecret-1-0 gnome-keyring zlib1g-dev liblzma-dev libxcb-shm0-dev libturbojpeg0-dev libjpeg62-turbo-dev libcurl4-openssl-dev python3-aiosmtpd chromium
  libxlsxwriter-dev python3-openpyxl
  desktop-file-utils appstream lintian dpkg-dev x11-utils systemd at-spi2-core python3-pyatspi
  sway grim qt6-wayland gnome-shell libpipewire-0.3-dev pipewire wireplumber kwin-wayland trayer
  xdg-desktop-portal xdg-desktop-portal-wlr
)
for option in "$@"; do
  case "$option" in
    --run) packages+=(imagemagick x11-utils) ;;
    --fuzz) packages+=(clang libclang-rt-14-dev) ;;
    --package) packages+=(debootstrap systemd-container) ;;
    --format) packages+=(clang-format-14) ;;
  esac
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[[ ${#missing[@]} -eq 0 ]] && exit 0

echo "Installing: ${missing[*]}"
sudo_cmd=()
[[ $(id -u) -ne 0 ]] && sudo_cmd=(sudo)
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -qq
"${sudo_cmd[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
