#!/usr/bin/env bash
# Installs, from Debian's packages, whatever the build, the tests, the benchmarks
# and the fuzz targets need and this machine lacks. Safe to run again.
# qemu-user (qemu-x86_64) runs the decoding tests as processors without
# AVX-512 and without AVX2 (tests/support/emulated-cpus.sh).
set -euo pipefail

PACKAGES=(
  cmake g++ make pkg-config
  qtbase5-dev qtdeclarative5-dev qtdeclarative5-dev-tools qtquickcontrols2-5-dev libqt5datavisualization5-dev qttools5-dev
  qml-module-qtquick-controls qml-module-qtquick-controls2 qml-module-qtquick-dialogs
  qml-module-qtquick-layouts qml-module-qtquick-window2 qml-module-qt-labs-settings
  qml-module-qt-labs-folderlistmodel qml-module-qtdatavisualization qml-module-qttest
  qml-module-qtquick-privatewidgets qml-module-qtquick-extras
  xvfb xauth libgl1-mesa-dri fonts-dejavu-core
  libbenchmark-dev libyuv-dev libswscale-dev libxtst-dev libxdamage-dev libx11-dev
  clang libclang-rt-14-dev
  qemu-user
  iproute2 util-linux
)

missing=()
for p in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: nothing missing"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
