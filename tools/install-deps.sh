#!/usr/bin/env bash
# Installs the Debian 12 packages that the build and the tests need, when they are missing.
set -euo pipefail

packages=(
  build-essential cmake pkg-config git python3 curl openssl ca-certificates
  clang libclang-rt-14-dev iproute2 procps
  libcurl4-openssl-dev libssl-dev zlib1g-dev libsqlite3-dev libjsoncpp-dev
  libboost-dev libboost-filesystem-dev libboost-system-dev libboost-date-time-dev
  rapidjson-dev libzip-dev zipcmp zipmerge ziptool zip unzip libgoogle-glog-dev
  qtbase5-dev qtbase5-dev-tools qttools5-dev-tools libqt5svg5-dev qtwebengine5-dev
  xvfb xauth xcompmgr libgl1-mesa-dri fonts-dejavu-core fonts-wqy-microhei libnss3 xdotool
  x11-apps
  libgtest-dev libgmock-dev libbenchmark-dev iputils-ping
  libgstreamer1.0-dev libgstreamer-plugins-base1.0-dev gstreamer1.0-plugins-base
  gstreamer1.0-plugins-good gstreamer1.0-x gstreamer1.0-alsa gstreamer1.0-pulseaudio
  gstreamer1.0-tools libx11-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "Installing: ${missing[*]}"
sudo_cmd=()
if [ "$(id -u)" -ne 0 ]; then
  sudo_cmd=(sudo)
fi
export DEBIAN_FRONTEND=noninteractive
"${sudo_cmd[@]}" apt-get update -q
"${sudo_cmd[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
