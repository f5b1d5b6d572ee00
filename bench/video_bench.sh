#!/usr/bin/env bash
# `fxhost render` beside ffmpeg doing the same decode, crop and encode, in one interleaved table:
# 1080p and 4K clips (H.264 and ProRes in), Zoom off with a feather and Zoom on, into raw frames,
# FFV1 and ProRes 4444, at 1, 4 and every thread; wall time and peak RSS as ratios (bench/video_bench.py).
#   bench/video_bench.sh [build dir] [--quick] [--rounds N] [--only REGEX]   (make bench-video)
set -euo pipefail
here=$(dirname "$0")
exec python3 "$here/video_bench.py" "$@"
