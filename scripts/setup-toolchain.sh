#!/usr/bin/env bash
# Installs the Debian packages that building and testing QYM Math needs.
# As root it installs what is missing; otherwise it names the missing packages
# and the exact command that installs them, and fails.
set -euo pipefail

need_i386=1
packages=(
  cmake ninja-build g++ g++-multilib
  g++-mingw-w64-i686-posix binutils-mingw-w64-i686
  googletest libbenchmark-dev
  clang libclang-rt-14-dev libfuzzer-14-dev
  libcli11-dev nlohmann-json3-dev libsndfile1-dev
  zip unzip
  wine wine32:i386
  libcairo2-dev fonts-dejavu-core librsvg2-bin help2man
  qemu-user
  time procps
  sox
)

missing=()
for p in "${packages[@]}"; do
  # dpkg-query names an i386 package with its architecture suffix; a native one without.
  status=$(dpkg-query -W -f='${db:Status-Status}' "$p" 2>/dev/null || true)
  [ "$status" = "installed" ] || missing+=("$p")
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "Toolchain: all ${#packages[@]} Debian packages are installed"
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "Missing Debian packages: ${missing[*]}" >&2
  echo "Install them as root with:" >&2
  [ $need_i386 -eq 1 ] && echo "  dpkg --add-architecture i386 && apt-get update" >&2
  echo "  apt-get install -y --no-install-recommends ${missing[*]}" >&2
  exit 1
fi

export DEBIAN_FRONTEND=noninteractive
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  dpkg --add-architecture i386
fi
echo "Installing Debian packages: ${missing[*]}"
apt-get update -qq
apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
echo "Installed: ${missing[*]}"
