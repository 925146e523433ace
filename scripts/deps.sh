#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing need; installs nothing when
# they are all there already.
set -euo pipefail

packages=(libsfml-dev libopenal-dev cmake g++ make libgtest-dev libbenchmark-dev libx11-dev
          xvfb xauth xdotool x11-utils python3 clang
          iproute2 nftables iptables libnetfilter-queue-dev util-linux
          dpkg-dev file python3-matplotlib
          libnatpmp-dev libminiupnpc-dev miniupnpd-nftables miniupnpc libsodium-dev
          xclip xdg-utils desktop-file-utils)

missing=()
for package in "${packages[@]}"; do
    dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed" ||
        missing+=("$package")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
# Through env, so that sudo keeps it: no package may stop to ask (CI has no console).
$sudo env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "${missing[@]}"
