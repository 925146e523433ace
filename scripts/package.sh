#!/usr/bin/env bash
# Builds the Debian package (gravelock_VERSION_ARCH.deb, left in the project root) from a clean
# build folder, build-package/, with Debian's hardening flags; its dependencies are worked out
# from the binary by dpkg-shlibdeps, plus fonts-bebas-neue, whose font the package links to
# rather than carrying a copy. Install it with: sudo apt install ./gravelock_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
dir=build-package
rm -rf "$dir"
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
LDFLAGS="$(dpkg-buildflags --get LDFLAGS)" \
    cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
        -DGRAVELOCK_TESTS=OFF -DGRAVELOCK_BENCH=OFF -DGRAVELOCK_LINK_FONT=ON >/dev/null
cmake --build "$dir" -j "$(scripts/jobs.sh)"
(cd "$dir" && cpack -G DEB)
rm -f gravelock_*.deb
mv "$dir"/gravelock_*.deb .
ls gravelock_*.deb
