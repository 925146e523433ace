#!/usr/bin/env bash
# Installs the Debian packages that building, playing and testing need; installs nothing when
# they are all there already.
set -euo pipefail

packages=(libsfml-dev libopenal-dev cmake g++ make libgtest-dev libbenchmark-dev libx11-dev
          xvfb xauth xdotool x11-utils python3 clang
          iproute2 nftables iptables libnetfilter-queue-dev util-linux
          dpkg-dev file python3-matplotlib)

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
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
