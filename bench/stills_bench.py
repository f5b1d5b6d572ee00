#!/usr/bin/env python3
"""fxhost render of a 4K still beside ImageMagick and ffmpeg doing the same crop, in one table.

A 3840 x 2160 PNG, JPEG and OpenEXR (made once from ffmpeg's test source, cached under the build
directory) each go through `fxhost render` with Zoom off and 384 x 108 pixels cut from the four
edges, into the same format; through ImageMagick's convert (-crop, +repage, -background, -extent:
the same size and placement, the cut edges transparent, black for JPEG); and through ffmpeg's
crop+pad. Everything runs on one core (CPU 0). In every round the three programs run back to back,
their order rotated from round to round; a ratio is the median of the per-round ratios fxhost /
convert and fxhost / ffmpeg, times and peak RSS (wait4's ru_maxrss) are medians.

  bench/stills_bench.py [BUILD_DIR] [--rounds N] [--fxhost PATH] [--only REGEX]

ImageMagick is called by its full path, /usr/bin/convert-im6.q16 (apt-get install -y imagemagick).
"""

import argparse
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

CONVERT = "/usr/bin/convert-im6.q16"
WIDTH, HEIGHT = 3840, 2160
LEFT, TOP = 384, 108  # 10 % and 5 %, cut on both sides
KEPT = f"{WIDTH - 2 * LEFT}x{HEIGHT - 2 * TOP}"
CPUS = {0}

# Format: extension, whether it keeps alpha, ffmpeg's encoder arguments.
FORMATS = {
    "png": ("png", True, ["-c:v", "png", "-pix_fmt", "rgba"]),
    "jpeg": ("jpg", False, ["-c:v", "mjpeg", "-q:v", "2", "-pix_fmt", "yuvj444p"]),
    "exr": ("exr", True, ["-c:v", "exr", "-pix_fmt", "gbrapf32le"]),
}


def make_input(cache, fxhost, name):
    extension = FORMATS[name][0]
    path = os.path.join(cache, f"still-{WIDTH}x{HEIGHT}.{extension}")
    if os.path.exists(path):
        return path
    os.makedirs(cache, exist_ok=True)
    partial = os.path.join(cache, f"partial-{os.getpid()}.{extension}")
    source = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
              f"testsrc2=size={WIDTH}x{HEIGHT}:rate=1", "-frames:v", "1"]
    if name == "png":
        subprocess.run([*source, "-pix_fmt", "rgb24", partial], check=True)
    elif name == "jpeg":
        subprocess.run([*source, "-q:v", "2", "-pix_fmt", "yuvj420p", partial], check=True)
    else:  # OpenEXR as fxhost writes it (half, RGBA): no crop
        subprocess.run([fxhost, "render", "-q", "-i", make_input(cache, fxhost, "png"), "-o",
                        partial], check=True)
    os.replace(partial, path)
    return path


def measured(command):
    """Wall seconds and peak RSS (bytes) of one run on CPU 0."""
    start = time.perf_counter()
    process = subprocess.Popen(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        preexec_fn=lambda: os.sched_setaffinity(0, CPUS))
    error = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"stills_bench: {' '.join(command)} failed:\n{error.decode(errors='replace')}")
    return seconds, usage.ru_maxrss * 1024


def commands(fxhost, name, source, scratch):
    extension, alpha, ffmpeg_codec = FORMATS[name]
    fx = [fxhost, "render", "-q", "-i", source, "-o", os.path.join(scratch, f"fx.{extension}")]
    for edge in ("Left", "Right"):
        fx += ["--set", f"{edge}={LEFT}px"]
    for edge in ("Top", "Bottom"):
        fx += ["--set", f"{edge}={TOP}px"]
    fx += ["--set", "Zoom=off"]
    im = [CONVERT, source, "-crop", f"{KEPT}+{LEFT}+{TOP}", "+repage", "-background",
          "none" if alpha else "black", "-extent", f"{WIDTH}x{HEIGHT}-{LEFT}-{TOP}",
          os.path.join(scratch, f"im.{extension}")]
    pad_colour = "black@0" if alpha else "black"
    ff = ["ffmpeg", "-v", "error", "-nostdin", "-y", "-threads", "1", "-i", source,
          "-filter_threads", "1", "-vf",
          f"crop={WIDTH - 2 * LEFT}:{HEIGHT - 2 * TOP}:{LEFT}:{TOP},"
          f"pad={WIDTH}:{HEIGHT}:{LEFT}:{TOP}:color={pad_colour}",
          *ffmpeg_codec, "-threads", "1", "-frames:v", "1", "-update", "1",
          os.path.join(scratch, f"ff.{extension}")]
    return {"fxhost": fx, "convert": im, "ffmpeg": ff}


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--fxhost", help="the fxhost to measure (default BUILD/bin/fxhost)")
    parser.add_argument("--only", default="", help="formats whose name matches the expression")
    args = parser.parse_args()
    fxhost = os.path.abspath(args.fxhost or os.path.join(args.build, "bin", "fxhost"))
    if not os.access(fxhost, os.X_OK):
        sys.exit(f"stills_bench: no {fxhost}; build it first (make release)")
    if not os.access(CONVERT, os.X_OK):
        sys.exit(f"stills_bench: no {CONVERT}: apt-get install -y imagemagick")
    if shutil.which("ffmpeg") is None:
        sys.exit("stills_bench: no ffmpeg on PATH")
    cache = os.path.join(args.build, "bench-stills")

    print(f"{WIDTH} x {HEIGHT}, {LEFT} x {TOP} pixels cut from each edge, one core, "
          f"{args.rounds} rounds; ratios are medians of the per-round ratios")
    print(f"{'format':<7}{'fxhost s':>10}{'convert s':>11}{'ffmpeg s':>10}"
          f"{'/convert':>10}{'/ffmpeg':>9}{'fxhost MB':>11}{'convert MB':>12}{'ffmpeg MB':>11}"
          f"  goal")
    met_all = True
    with tempfile.TemporaryDirectory(prefix="stills-bench-") as scratch:
        for name in FORMATS:
            if args.only and not re.search(args.only, name):
                continue
            source = make_input(cache, fxhost, name)
            runs = commands(fxhost, name, source, scratch)
            order = list(runs)
            for program in order:  # once each, not counted: files in the page cache
                measured(runs[program])
            times = {program: [] for program in order}
            memory = {program: [] for program in order}
            ratios = {"convert": [], "ffmpeg": []}
            for round_number in range(args.rounds):
                shift = round_number % len(order)
                this_round = {}
                for program in order[shift:] + order[:shift]:
                    seconds, peak = measured(runs[program])
                    this_round[program] = seconds
                    times[program].append(seconds)
                    memory[program].append(peak)
                for other in ratios:
                    ratios[other].append(this_round["fxhost"] / this_round[other])
            median = {program: statistics.median(times[program]) for program in order}
            peak = {program: statistics.median(memory[program]) / 1e6 for program in order}
            vs_convert = statistics.median(ratios["convert"])
            vs_ffmpeg = statistics.median(ratios["ffmpeg"])
            met = vs_convert <= 1.0 and vs_ffmpeg <= 1.0
            met_all = met_all and met
            print(f"{name:<7}{median['fxhost']:>10.3f}{median['convert']:>11.3f}"
                  f"{median['ffmpeg']:>10.3f}{vs_convert:>9.2f}x{vs_ffmpeg:>8.2f}x"
                  f"{peak['fxhost']:>11.0f}{peak['convert']:>12.0f}{peak['ffmpeg']:>11.0f}"
                  f"  {'met' if met else 'not met'}")
    print("goal (fxhost <= 1.0x of both, every format): " + ("met" if met_all else "not met"))


if __name__ == "__main__":
    main()
