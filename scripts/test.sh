#!/usr/bin/env bash
# Builds Veilmark and runs every test: unit tests (also under AddressSanitizer and
# UndefinedBehaviorSanitizer), window tests under Xvfb, and browser tests in Chromium.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh test
(cd tests/browser && npm ci --no-audit --no-fund --loglevel=error)

jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$jobs"
cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVEILMARK_SANITIZE=ON >/dev/null
cmake --build build-sanitize -j "$jobs" --target unit_tests

echo "== clang-tidy"
scripts/tidy.sh build
echo "== unit tests under AddressSanitizer + UndefinedBehaviorSanitizer"
(cd build-sanitize && ctest -L unit --output-on-failure -j "$jobs")
echo "== every test"
(cd build && ctest --output-on-failure)
