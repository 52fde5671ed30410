#!/usr/bin/env bash
# Builds Veilmark and starts it (under a virtual display when there is no display).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh build
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: starting Veilmark under Xvfb."
  scripts/deps.sh test >/dev/null
  exec xvfb-run -a build/bin/veilmark "$@"
fi
exec build/bin/veilmark "$@"
