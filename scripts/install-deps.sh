#!/usr/bin/env bash
# Installs every Debian package the project needs to build, test and run its demo.
# Idempotent: only missing packages are installed. Works as root or through sudo.
set -euo pipefail

linux_packages=(
  cmake ninja-build g++ pkg-config ccache git openssl ca-certificates python3
  qt6-base-dev libgl-dev libcurl4-openssl-dev libssl-dev libsodium-dev libspdlog-dev
  nlohmann-json3-dev libcli11-dev libasio-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  xvfb xauth fonts-noto-color-emoji fonts-dejavu-core cron
  clang-14 libclang-rt-14-dev
  dpkg-dev desktop-file-utils
)
# Wine's own fonts stand in for the Windows ones under wine (wine recommends them); the window
# under wine is driven with xdotool and measured with xwininfo; Qt for mingw is built from the
# Debian source of the host Qt (scripts/build-qt-mingw.sh).
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 nsis fonts-wine fonts-liberation
  xdotool x11-utils qt6-base-dev-tools)

packages=("${linux_packages[@]}")
if [[ "${WITH_WINDOWS:-1}" == 1 ]]; then
  packages+=("${windows_packages[@]}")
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]} == 0)); then
  echo "install-deps: everything is installed"
  exit 0
fi

sudo_cmd=()
if [[ $(id -u) -ne 0 ]]; then
  sudo_cmd=(sudo)
fi
echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
