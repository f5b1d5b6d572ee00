#!/usr/bin/env python3
"""fxhost render beside ffmpeg doing the same work, in one interleaved table.

For a 1080p and a 4K clip (H.264 and ProRes 422 in, made with ffmpeg's test source and cached
under the build directory), Zoom off with a feather of 20 and Zoom on, into raw frames (.nut),
FFV1 (.mkv) and ProRes 4444 (.mov), at 1 thread, 4 threads and every core: the wall time of
`fxhost render` over ffmpeg's (crop+pad for Zoom off, crop+scale for Zoom on, the same codecs),
the peak RSS of each (wait4's ru_maxrss) and, on the every-core row, each program's throughput
over its own one-thread run. ffmpeg encodes the pixel format fxhost writes for the case (probed
from a one-frame render first): FFV1 keeps a 10-bit source's depth in gbrap10le, so both encoders
do the same work.

Both programs of a cell run back to back in every round, their order swapped from round to round;
a ratio is the median of the per-round ratios, times and sizes are medians. Runs on fewer threads
than the machine has are pinned to that many cores (the same cores for both programs), and the
codecs are given the same thread count on both sides.

  bench/video_bench.py BUILD_DIR [--quick] [--rounds N] [--only REGEX] [--fxhost PATH]

--quick: H.264 sources only, shorter clips (50 and 15 frames), 1 thread and every core, 3 rounds.
--only: the cells whose name ("hd h264 off nut 4") matches the expression.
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

CROP_OFF = ["Left=10", "Top=5", "Right=10", "Bottom=5", "Edge Feather=20"]
CROP_ON = ["Left=10", "Top=5", "Right=10", "Bottom=5", "Zoom=on"]
PAD_FILTER = ("format=bgra,crop=iw*0.8:ih*0.9:iw*0.1:ih*0.05,"
              "pad=iw/0.8:ih/0.9:(ow-iw)/2:(oh-ih)/2:color=black@0")
ZOOM_FILTER = ("format=bgra,crop=iw*0.8:ih*0.9:iw*0.1:ih*0.05,"
               "scale=iw/0.8:ih/0.9:flags=bilinear")

# Output kind: extension, fxhost's codec arguments, ffmpeg's encoder arguments.
OUTPUTS = {
    "nut": ("nut", ["--codec", "rawvideo"], ["-c:v", "rawvideo", "-pix_fmt", "bgra"]),
    "ffv1": ("mkv", [], ["-c:v", "ffv1", "-pix_fmt", "bgra"]),
    "prores": ("mov", [], ["-c:v", "prores_ks", "-profile:v", "4444", "-pix_fmt",
                           "yuva444p10le"]),
}
SOURCES = {  # input codec: its encoder arguments, extension
    "h264": (["-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p"], "mp4"),
    "prores": (["-c:v", "prores_ks", "-profile:v", "standard", "-pix_fmt", "yuv422p10le"], "mov"),
}
SIZES = {"hd": "1920x1080", "uhd": "3840x2160"}


def make_clip(cache, size, codec, seconds):
    arguments, extension = SOURCES[codec]
    path = os.path.join(cache, f"{size}-{codec}-{seconds}s.{extension}")
    if not os.path.exists(path):
        partial = path + ".partial." + extension
        subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i",
                        f"testsrc2=size={SIZES[size]}:rate=25:duration={seconds}", *arguments,
                        partial], check=True)
        os.replace(partial, path)
    return path


def measured(command, cpus):
    """Wall seconds and peak RSS (bytes) of one run, pinned to `cpus` when given."""
    start = time.perf_counter()
    process = subprocess.Popen(
        command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
        preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
    error = process.stderr.read()
    _, status, usage = os.wait4(process.pid, 0)
    seconds = time.perf_counter() - start
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit(f"video_bench: {' '.join(command)} failed:\n{error.decode(errors='replace')}")
    return seconds, usage.ru_maxrss * 1024


def fx_command(fxhost, clip, out, kind, output, threads):
    command = [fxhost, "render", "-q", "-i", clip, "-o", out, "--threads", str(threads)]
    command += OUTPUTS[output][1]
    for setting in CROP_OFF if kind == "off" else CROP_ON:
        command += ["--set", setting]
    return command


def ff_command(clip, out, kind, output, threads, pixel_format):
    count = ["-threads", str(threads)]
    encoder = list(OUTPUTS[output][2])
    encoder[encoder.index("-pix_fmt") + 1] = pixel_format
    return ["ffmpeg", "-v", "error", "-nostdin", "-y", *count, "-i", clip, "-filter_threads",
            str(threads), "-vf", PAD_FILTER if kind == "off" else ZOOM_FILTER, *encoder, *count,
            out]


def written_format(fxhost, clip, scratch, kind, output):
    """The pixel format fxhost encodes this case in (FFV1 keeps a deep source's depth), so that
    ffmpeg is given the same encoder work."""
    out = os.path.join(scratch, "probe." + OUTPUTS[output][0])
    command = fx_command(fxhost, clip, out, kind, output, 1) + ["--frames", "0-0"]
    subprocess.run(command, check=True, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL)
    probe = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                            "stream=pix_fmt", "-of", "csv=p=0", out], check=True,
                           capture_output=True, text=True)
    os.remove(out)
    return probe.stdout.strip()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--rounds", type=int)
    parser.add_argument("--only", default="")
    parser.add_argument("--fxhost", help="another fxhost binary (default: the build's)")
    parser.add_argument("--keep-going", action="store_true")
    args = parser.parse_args()
    fxhost = args.fxhost or os.path.join(args.build, "bin", "fxhost")
    if not os.access(fxhost, os.X_OK):
        sys.exit(f"video_bench: no {fxhost}; build the release preset first")
    rounds = args.rounds or (3 if args.quick else 5)
    allowed = sorted(os.sched_getaffinity(0))
    cores = len(allowed)
    thread_counts = [1, cores] if args.quick else sorted({1, min(4, cores), cores})
    codecs = ["h264"] if args.quick else ["h264", "prores"]
    lengths = {"hd": 2, "uhd": 0.6} if args.quick else {"hd": 4, "uhd": 2}

    cache = os.path.join(args.build, "bench-video")
    os.makedirs(cache, exist_ok=True)
    # Large raw frames: in memory where there is a tmpfs, so that the disk is not measured.
    scratch = tempfile.mkdtemp(prefix="video-bench.",
                               dir="/dev/shm" if os.path.isdir("/dev/shm") else None)
    try:
        load = os.getloadavg()
        print(f"{cores} cores; load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at the start; "
              f"{rounds} rounds, medians; time and RSS ratios fxhost / ffmpeg (below 1: fxhost "
              "is faster or smaller)")
        print(f"{'source':<16} {'case':<5} {'out':<7} {'thr':>3} {'fx s':>7} {'ff s':>7} "
              f"{'time':>5} {'fx MB':>6} {'ff MB':>6} {'RSS':>5}  {'fx xN':>5} {'ff xN':>5}")
        for size in SIZES:
            for codec in codecs:
                clip = make_clip(cache, size, codec, lengths[size])
                for kind in ("off", "on"):
                    for output in OUTPUTS:
                        run_row(args, fxhost, scratch, clip, size, codec, kind, output,
                                thread_counts, allowed, rounds)
        load = os.getloadavg()
        print(f"load average {load[0]:.1f} {load[1]:.1f} {load[2]:.1f} at the end; "
              "xN: that program's one-thread time over its every-core time")
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


def run_row(args, fxhost, scratch, clip, size, codec, kind, output, thread_counts, allowed,
            rounds):
    one = {}
    pixel_format = None
    for threads in thread_counts:
        name = f"{size} {codec} {kind} {output} {threads}"
        if args.only and not re.search(args.only, name):
            continue
        cpus = set(allowed[:threads]) if threads < len(allowed) else None
        out = os.path.join(scratch, "out." + OUTPUTS[output][0])
        pixel_format = pixel_format or written_format(fxhost, clip, scratch, kind, output)
        commands = {
            "fx": fx_command(fxhost, clip, out, kind, output, threads),
            "ff": ff_command(clip, out, kind, output, threads, pixel_format),
        }
        runs = {"fx": [], "ff": []}
        for round_index in range(rounds):
            order = ("fx", "ff") if round_index % 2 == 0 else ("ff", "fx")
            for program in order:
                runs[program].append(measured(commands[program], cpus))
                os.remove(out)
        fx_s = statistics.median(s for s, _ in runs["fx"])
        ff_s = statistics.median(s for s, _ in runs["ff"])
        ratio = statistics.median(a[0] / b[0] for a, b in zip(runs["fx"], runs["ff"]))
        fx_rss = statistics.median(r for _, r in runs["fx"])
        ff_rss = statistics.median(r for _, r in runs["ff"])
        if threads == 1:
            one = {"fx": fx_s, "ff": ff_s}
        scaling = ""
        if threads == thread_counts[-1] and threads > 1 and one:
            scaling = f"  {one['fx'] / fx_s:5.2f} {one['ff'] / ff_s:5.2f}"
        print(f"{size + ' ' + codec:<16} {kind:<5} {output:<7} {threads:>3} {fx_s:7.2f} "
              f"{ff_s:7.2f} {ratio:5.2f} {fx_rss / 2**20:6.0f} {ff_rss / 2**20:6.0f} "
              f"{fx_rss / ff_rss:5.2f}{scaling}", flush=True)


if __name__ == "__main__":
    main()
