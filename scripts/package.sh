#!/usr/bin/env bash
# Builds Veilmark and its Debian package (build/package/veilmark_VERSION_ARCH.deb), then shows
# what lintian says about it. Install it with: sudo apt install ./build/package/veilmark_*.deb
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh package
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build --target installed_files  # what the package holds, not the tests
rm -f build/package/veilmark_*.deb
(cd build && cpack -G DEB)
deb=$(ls build/package/veilmark_*.deb)
echo "== lintian $deb"
lintian --tag-display-limit 0 "$deb" || true
echo "Package: $deb"
