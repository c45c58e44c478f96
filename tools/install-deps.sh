#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and nothing when all are there.
# Safe to run again and again; `make run` and `make test` call it first.
set -euo pipefail

# Packages of the host architecture, then i386 packages for the 32-bit programs.
HOST_PACKAGES=(make cmake g++ g++-multilib googletest python3)
I386_PACKAGES=()

missing=()
for p in "${HOST_PACKAGES[@]}" "${I386_PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi

if [ ${#I386_PACKAGES[@]} -gt 0 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
  $SUDO dpkg --add-architecture i386
fi
echo "installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
