#!/usr/bin/env bash
# Checks for the Debian packages the build needs.  As root the missing ones
# are installed; otherwise the one install command is printed and the build
# stops.  Extra package names may be given as arguments.
set -euo pipefail
packages=(g++ cmake ninja-build bison libcrypt-dev libgtest-dev zlib1g-dev libssl-dev "$@")
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
if [ "$(id -u)" -ne 0 ]; then
  echo "Missing packages. Install them with:"
  echo "  sudo apt-get install -y ${missing[*]}"
  exit 1
fi
echo "Installing: ${missing[*]}"
install() { DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends "${missing[@]}"; }
# A fresh machine may have no package lists yet: update once and retry.
if ! install && ! { apt-get update && install; }; then
  echo "deps.sh: apt-get could not install ${missing[*]} (see its messages above)" >&2
  exit 1
fi
