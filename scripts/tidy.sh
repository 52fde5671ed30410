#!/usr/bin/env bash
# Runs clang-tidy (.clang-tidy) with the compile commands of a configured build folder (default:
# build); exits 1 on any finding. By default over a fixed list: the core's file reading, signals,
# atomic writes, both formats and the cipher, the CLI's entry and commands, the SFTP transport
# (all of lockcore/, cli/ and upload/ takes over ten minutes on two busy cores; `--all` does it).
# Usage: scripts/tidy.sh [--all] [BUILD_FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
all=false
if [ "${1:-}" = --all ]; then all=true; shift; fi
build=${1:-build}
[ -f "$build/compile_commands.json" ] || { echo "tidy.sh: $build/compile_commands.json is missing: configure first" >&2; exit 2; }
if $all; then
  mapfile -t files < <(git ls-files 'lockcore/*.cpp' 'cli/*.cpp' 'upload/*.cpp')
else
  files=(lockcore/Files.cpp lockcore/FilesPosix.cpp lockcore/EndingSignals.cpp lockcore/EndingSignalsPosix.cpp lockcore/AtomicFile.cpp lockcore/PageCipher.cpp
         lockcore/StrongPage.cpp lockcore/CryptoOpenSsl.cpp lockcore/LockedPage.cpp lockcore/KeyRing.cpp cli/main.cpp cli/Cli.cpp cli/KeyRingCommand.cpp upload/SftpTransport.cpp)
fi
run-clang-tidy -quiet -p "$build" -j "$(nproc)" "${files[@]/#/$PWD/}" >"$build/tidy.log" 2>&1 || {
  grep -E 'warning:|error:' "$build/tidy.log" | sort -u >&2
  echo "tidy.sh: findings above (whole output: $build/tidy.log)" >&2
  exit 1
}
echo "tidy.sh: ${#files[@]} files, no findings"
