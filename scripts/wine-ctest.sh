#!/usr/bin/env bash
# Runs a Windows build's tests (ctest) under wine64, with a Wine prefix of the build's own.
# Usage: scripts/wine-ctest.sh BUILD_FOLDER [ctest arguments...]
# The Wine server is started persistent and warmed up with a trivial program before ctest: else
# Wine's helper processes start inside the first test and inherit ctest's output pipe, and ctest
# waits for them for ever. It is stopped afterwards, whatever the tests did.
set -euo pipefail
build=$(cd "$1" && pwd); shift
export WINEPREFIX="$build/wine" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine=/usr/lib/wine/wine64; [ -x "$wine" ] || wine=wine64
wineserver=/usr/lib/wine/wineserver; [ -x "$wineserver" ] || wineserver=wineserver
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
"$wine" cmd /c exit </dev/null >/dev/null 2>&1
cd "$build" && ctest "$@"
