#!/usr/bin/env bash
# Installs the Debian packages optcond needs, only those that are missing.
set -euo pipefail

packages=(cmake g++ make libarmadillo-dev liblapack-dev libblas-dev libboost-mpi-dev
          libopenmpi-dev openmpi-bin libgtest-dev libbenchmark-dev nlohmann-json3-dev
          python3-matplotlib python3-numpy time)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
sudo=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null || { echo "error: need root (or sudo) to install ${missing[*]}" >&2; exit 1; }
  sudo=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
