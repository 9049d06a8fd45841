#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and benchmarking need; installs only what
# is missing, so it is safe to run again. Uses sudo when not run as root.
set -euo pipefail

packages=(
  g++ clang libclang-rt-14-dev cmake make pkg-config
  qtbase5-dev
  libexpat1-dev libmeshoptimizer-dev
  googletest libgtest-dev libgmock-dev libbenchmark-dev
  locales-all
  libeigen3-dev fonts-dejavu-core nlohmann-json3-dev
  libcgal-dev libgmp-dev libmpfr-dev
  lib3mf-dev
  libjs-three chromium python3
  python3-dev python3-pybind11 python3-numpy python3-pytest
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}" >&2
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}" >&2
