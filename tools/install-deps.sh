#!/usr/bin/env bash
# Installs the Debian packages the build needs, and only those that are missing.
# Works as root, or as a normal user where sudo exists.
set -euo pipefail

packages=(
  g++ cmake ninja-build make
  libgtest-dev libgmock-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev libpng-dev zlib1g-dev libjpeg-dev libopenexr-dev
  libopenimageio-dev openimageio-tools
  libcpp-httplib-dev pkg-config
  chromium
  libyuv-dev
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev libswresample-dev
  # One real clip of the video tests (tree.avi).
  opencv-doc
  clang libclang-rt-14-dev
  # The layout check of make test (tools/check-format.sh) takes this version and no other.
  clang-format-14
  frei0r-plugins-dev
  # The frei0r hosts the bridge is tested in, and frei0r's own filters for the benchmark.
  ffmpeg melt frei0r-plugins
  # GStreamer as a frei0r host: gst-launch-1.0; the frei0r element and the raw-video reader
  # (bad); decodebin and videoconvert (base); PNG and QuickTime, in and out (good).
  gstreamer1.0-tools gstreamer1.0-plugins-bad gstreamer1.0-plugins-base gstreamer1.0-plugins-good
  # The render farm's tests start a real Slurm cluster on this machine (tools/slurm/cluster.sh).
  slurm-wlm munge
)

# The browser test runs playwright-core under Node.js; a machine that has node and npm already
# (from Debian or elsewhere) keeps them.
if ! command -v node >/dev/null 2>&1 || ! command -v npm >/dev/null 2>&1; then
  packages+=(nodejs npm)
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

if [ "$(id -u)" -eq 0 ]; then
  sudo=()
elif command -v sudo >/dev/null 2>&1; then
  sudo=(sudo)
else
  echo "install-deps: missing packages (${missing[*]}) and no root rights or sudo to install them" >&2
  exit 1
fi

echo "install-deps: installing ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get update -qq
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
