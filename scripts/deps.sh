#!/usr/bin/env bash
# Installs whatever the build and the tests need that this Debian 12 machine lacks.
# Usage: scripts/deps.sh [build|test|package]
set -euo pipefail
what=${1:-build}

packages=(build-essential cmake ninja-build pkg-config libgtk-3-dev libwebkit2gtk-4.1-dev
          libssl-dev zlib1g-dev libbrotli-dev libgtest-dev fonts-dejavu-core libcurl4-openssl-dev libssh-dev libsecret-1-dev
          nettle-dev  # PBKDF2
          nlohmann-json3-dev  # the key ring's JSON (header only)
          scdoc)  # the manual pages
if [ "$what" = test ] || [ "$what" = package ]; then
  # The Debian package and its checks: dpkg-shlibdeps, lintian, the desktop metadata validators.
  packages+=(dpkg-dev xz-utils lintian appstream desktop-file-utils)
fi
if [ "$what" = test ]; then
  packages+=(xvfb xauth xdotool imagemagick x11-utils procps chromium clang libclang-rt-14-dev clang-tidy)
  # The shells whose completions the package installs, to run them: bash's loader, zsh, fish.
  packages+=(bash-completion zsh fish)
  # The benchmarks' peak memory (bench/, /usr/bin/time -v).
  packages+=(time)
  # A real generator's output for the leak audit's tests: Sphinx-built HTML with its search index.
  packages+=(click-doc)
  # Real servers for the uploader's tests: sshd (and ssh-keygen), pyftpdlib with TLS, openssl.
  packages+=(openssh-server openssh-client python3-pyftpdlib python3-openssl openssl)
  # The Windows build (cmake/mingw-w64.cmake) and its tests under Wine.
  packages+=(g++-mingw-w64-x86-64-posix libz-mingw-w64-dev wine64)
  command -v node >/dev/null 2>&1 || packages+=(nodejs)
  command -v npm >/dev/null 2>&1 || packages+=(npm)
fi

missing=()
for package in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q 'install ok installed' \
    || missing+=("$package")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
fi
