#!/usr/bin/env bash
# Builds Veilmark and runs every test: unit tests (also under AddressSanitizer and
# UndefinedBehaviorSanitizer), window tests under Xvfb, browser tests in Chromium, and the Windows
# build (cmake/mingw-w64.cmake) with its tests under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEILMARK_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target unit_tests

echo "== the Windows build"
cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake -DCMAKE_BUILD_TYPE=Release \
  -DVEILMARK_LINUX_CLI="$PWD/build/bin/veilmark-cli" >/dev/null
cmake --build build-windows -j "$jobs"

echo "== clang-tidy"
scripts/tidy.sh build
echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
(cd build-sanitize && ctest -L unit --output-on-failure -j "$jobs")
echo "== every test"
(cd build && ctest --output-on-failure)
echo "== the Windows build's tests under Wine"
scripts/wine-ctest.sh build-windows --output-on-failure
