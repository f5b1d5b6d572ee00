// fxhost render on clips and sequences, run as a user runs it, on clips ffmpeg makes here.
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <thread>

#include "frame_budget.h"
#include "progress_bar.h"
#include "video_support.h"

// The tests here have ffmpeg make a small clip in a scratch folder, run the fxhost program on it,
// and read the result back as probed stream fields, frame hashes or decoded pixels. A test checks
// the exit code before it looks at the output, so a failed render shows its error text and not a
// puzzling pixel difference. Expected values come from the source clip, from a second render that
// must agree with the first, or from simple arithmetic on the keyed parameters. The frame budget's
// default and the progress line's text are checked by calling their functions directly. Each test
// owns its folder, so the tests share nothing but constants and helpers.
extern char** environ;

namespace fxhost::test {
namespace {

// At 25 fps, 0.4 s gives 10 frames, numbered 0 to 9. Tests rely on that count and on those
// numbers, so a new duration means new expectations in them. These are input options: a caller
// appends the codec and the output path, because ffmpeg applies options to the next file named
// after them.
const std::vector<std::string> kTestSource = {"-f", "lavfi", "-i",
                                              "testsrc2=size=64x48:rate=25:duration=0.4"};

// The first list is taken by value, so a shared constant such as kTestSource is copied and never
// changed. The order matters: b ends up after a, which puts output options behind the input they
// follow.
std::vector<std::string> joined(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

TEST(RenderClip, KeepsAlphaTimestampsAndAudio) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mp4");
  const std::string out = folder.file("out.mov");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
          in});
  // Left is keyed in seconds, so its value on a frame depends on that frame's timestamp: frame 24
  // is at 24/25 = 0.96 s, and 25 × 0.96 gives 24 %.
  const Outcome outcome =
      fxhost({"render", "-i", in, "-o", out, "--set", "Left=0@0s,25@1s", "--threads", "3"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(probe(out, "v:0", "stream=codec_name,pix_fmt"),
            (std::vector<std::string>{"prores", "yuva444p12le"}));
  // The times are compared with the source's own, not with a computed 1/25 s grid, so an offset
  // introduced by either container would show here.
  EXPECT_EQ(probe(out, "v:0", "frame=pts_time"), probe(in, "v:0", "frame=pts_time"));
  // The audio packets, copied as they were.
  EXPECT_EQ(probe(out, "a:0", "packet=pts_time,duration_time,size"),
            probe(in, "a:0", "packet=pts_time,duration_time,size"));
  // The last frame, at 0.96 s: Left 24 %, about 15 of 64 columns gone and transparent.
  const RgbaImage last = decodedFrame(folder, out, 24);
  // 24 % of 64 columns is 15.36, so column 8 lies well inside the cropped part and column 40 well
  // outside it. Neither is near enough to the edge for rounding to matter.
  EXPECT_EQ(last.pixel(8, 20)[3], 0);
  EXPECT_EQ(last.pixel(40, 20)[3], 255);
  // Column 8 again, but at time 0, where Left is still 0. Opaque here and transparent in the last
  // frame, it shows that the keys are evaluated for each frame and not once for the clip.
  const RgbaImage first = decodedFrame(folder, out, 0);
  EXPECT_EQ(first.pixel(8, 20)[3], 255);
}

// Each container's default keeps alpha, and fxhost reads its own output back with the alpha.
TEST(RenderClip, DefaultCodecsKeepAlphaAndReadBack) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg(joined(kTestSource, {"-c:v", "ffv1", in}));
  struct Case {
    const char* extension;
    const char* codec;
    const char* pixelFormat;  // as ffprobe reports it: VP9's alpha is in side data
  };
  for (const Case& c : {Case{"mov", "prores", "yuva444p12le"}, Case{"webm", "vp9", "yuv420p"},
                        Case{"mkv", "ffv1", "bgra"}}) {
    const std::string out = folder.file(std::string("out.") + c.extension);
    const Outcome outcome = fxhost({"render", "-i", in, "-o", out, "--set", "Left=50"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    // The note about a codec without alpha contains these words, so their absence means the
    // default codec was not treated as one that must be flattened.
    EXPECT_FALSE(contains(outcome.err, "no alpha")) << outcome.err;
    EXPECT_EQ(probe(out, "v:0", "stream=codec_name,pix_fmt"),
              (std::vector<std::string>{c.codec, c.pixelFormat}));
    // Back through fxhost, nothing cropped: the left half stays transparent.
    const std::string again = folder.file(std::string("again.") + c.extension + ".mkv");
    // The second output's name ends in .mkv whatever the first container was, so it is stored as
    // lossless FFV1 and the read-back itself adds no coding error to the alpha.
    const Outcome second = fxhost({"render", "-i", out, "-o", again});
    ASSERT_EQ(second.exitCode, 0) << second.err;
    const RgbaImage frame = decodedFrame(folder, again, 2);
    // Left=50 removes columns 0 to 31 of 64, so columns 10 and 50 are both far from the edge. The
    // margin of 2 levels out of 255 leaves room for codecs that do not keep alpha bit for bit.
    EXPECT_LE(frame.pixel(10, 24)[3], 2) << c.extension;
    EXPECT_GE(frame.pixel(50, 24)[3], 253) << c.extension;
  }
}

// FFV1's decoder runs a frame a thread; ProRes's shares the slices of one frame among them.
TEST(RenderClip, OutputIsTheSameForAnyThreadCount) {
  ScratchFolder folder;
  for (const char* codec : {"ffv1", "prores_ks"}) {
    SCOPED_TRACE(codec);
    const std::string in = folder.file(std::string("in-") + codec + ".mkv");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=1.2", "-c:v", codec, in});
    // One list of frame hashes for each thread count, in the order they run; entry 0, from the
    // single-threaded render, is the reference for the other two.
    std::vector<std::vector<std::string>> hashes;
    for (const char* threads : {"1", "2", "7"}) {
      const std::string out = folder.file(std::string("out") + codec + threads + ".mkv");
      // The four parameters move at different rates and over different spans, with keys in seconds
      // and in frame numbers. A worker that used another frame's values would therefore change the
      // pixels and so the hash.
      const Outcome outcome =
          fxhost({"render", "-i", in, "-o", out, "--threads", threads, "--set", "Left=0@0s,30@1s",
                  "--set", "Bottom=40@0,0@20", "--set", "Edge Feather=-6@0,9@15", "--set",
                  "Zoom=off@0,on@10,off@20"});
      ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
      hashes.push_back(frameHashes(out, "bgra"));
    }
    // 1.2 s at 25 fps is 30 frames. Without this check, lists that were equally short or empty
    // would pass the comparisons that follow.
    ASSERT_EQ(hashes[0].size(), 30u);
    EXPECT_EQ(hashes[1], hashes[0]);
    EXPECT_EQ(hashes[2], hashes[0]);
    // Every frame differs from the next: the values move, and frames are not shuffled or repeated.
    for (size_t i = 1; i < hashes[0].size(); ++i) EXPECT_NE(hashes[0][i], hashes[0][i - 1]) << i;
  }
}

// The frame budget counts each frame for the encoder at its own format's size, and a worker whose
// module draws into that frame without its own output buffer: at 4K, raw BGRA and FFV1 run more
// threads than ProRes 4444's 16-bit samples allow, in the same budget.
TEST(RenderClip, TheFrameBudgetCountsTheEncodersOwnFrames) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  // Two frames (0.08 s at 25 fps) of one flat colour keep a 4K test short. The size is what
  // counts: unpadded, a BGRA frame takes 3840 × 2160 × 4 = 33,177,600 bytes, and four 16-bit
  // samples a pixel take twice that.
  ffmpeg({"-f", "lavfi", "-i", "color=c=0x3366cc:size=3840x2160:rate=25:duration=0.08", "-c:v",
          "ffv1", "-pix_fmt", "yuv420p", in});
  // Renders to the given output and returns how many threads the budget allowed. The program's
  // note gives the number right after "memory: ", which is 8 characters long, and stoi stops at
  // the first character that is not a digit. No note is taken to mean that the 15 requested
  // threads fitted.
  const auto threadsRun = [&](const std::vector<std::string>& output) {
    std::vector<std::string> arguments{"render",         "-i",  in, "--threads", "15",
                                       "--frame-memory", "1024"};
    arguments.insert(arguments.end(), output.begin(), output.end());
    const Outcome outcome = fxhost(arguments);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const size_t at = outcome.err.find("memory: ");
    return at == std::string::npos ? 15 : std::stoi(outcome.err.substr(at + 8));
  };
  const int prores = threadsRun({"-o", folder.file("out.mov")});
  const int ffv1 = threadsRun({"-o", folder.file("out.mkv")});
  const int raw = threadsRun({"-o", folder.file("out.nut"), "--codec", "rawvideo"});
  // The budget has to be what limits ProRes. If all 15 threads fitted, the other two formats could
  // not run more, and the comparisons below would say nothing about frame sizes.
  EXPECT_LT(prores, 15);
  EXPECT_GT(ffv1, prores);
  EXPECT_GT(raw, prores);
}

// A decoder whose threads share out one frame's slices (ProRes) holds one frame, not one a thread:
// in the same budget more workers run than for the same frames decoded a frame a thread (FFV1).
TEST(RenderClip, TheFrameBudgetCountsOneFrameForADecoderOfSlices) {
  ScratchFolder folder;
  // The codec names ffmpeg's encoder for the input and also keeps the file names apart. Pixel
  // format, size, budget and raw output are the same in both runs, so a difference in the thread
  // count comes from how the input is decoded.
  const auto threadsRun = [&](const std::string& codec) {
    const std::string in = folder.file("in-" + codec + ".mov");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=1920x1080:rate=25:duration=0.08", "-c:v", codec,
            "-pix_fmt", "yuv422p10le", in});
    const Outcome outcome =
        fxhost({"render", "-i", in, "--threads", "15", "--frame-memory", "300", "-o",
                folder.file("out-" + codec + ".nut"), "--codec", "rawvideo"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const size_t at = outcome.err.find("memory: ");
    return at == std::string::npos ? 15 : std::stoi(outcome.err.substr(at + 8));
  };
  const int frameThreads = threadsRun("ffv1");
  // As above, the slower-growing case must be held below the 15 requested threads, or there would
  // be no room for the ProRes run to exceed it.
  EXPECT_LT(frameThreads, 15);
  EXPECT_GT(threadsRun("prores_ks"), frameThreads);
}

// Without --frame-memory: a quarter of what the process may use, the control group's limit where
// it is lower than the machine's memory, never less than 1 GiB.
TEST(RenderClip, TheDefaultFrameBudgetIsAQuarterOfTheMemoryThatMayBeUsed) {
  using fxhost::pipeline::defaultFrameBudget;
  // The shift is done in 64 bits because multiples of this are passed on: 16 GiB is 2^34, which
  // does not fit a 32-bit int.
  constexpr int64_t kGiB = int64_t{1} << 30;
  // All three are in bytes. A zero physical size or limit leaves the other one to decide: {0, 12
  // GiB} gives 3 GiB. With both zero the floor of 1 GiB applies.
  struct Case {
    int64_t physical, limit, budget;
  };
  // With 64 GiB of memory and a limit of 8, the limit is lower and a quarter of it is 2. With 8
  // GiB and a limit of 64, the memory is lower and the result is again 2. A quarter of 2 GiB would
  // be 0.5, so it is raised to 1.
  for (const Case& c : {Case{16 * kGiB, 0, 4 * kGiB}, Case{64 * kGiB, 8 * kGiB, 2 * kGiB},
                        Case{8 * kGiB, 64 * kGiB, 2 * kGiB}, Case{2 * kGiB, 0, kGiB},
                        Case{0, 0, kGiB}, Case{0, 12 * kGiB, 3 * kGiB}}) {
    EXPECT_EQ(defaultFrameBudget(c.physical, c.limit), c.budget) << c.physical << " " << c.limit;
  }
  // Called without arguments, the result depends on the machine running the test, so no more than
  // the lower bound can be checked.
  EXPECT_GE(defaultFrameBudget(), kGiB);
}

// Where every frame is coded alone (ProRes, raw frames), the workers code them with encoders of
// their own: the file is the same bytes for any number of threads, and as one encoder writes it.
TEST(RenderClip, FramesCodedByTheWorkersMakeTheSameFile) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=96x64:rate=25:duration=0.8", "-c:v", "ffv1", in});
  // The empty list leaves the codec to the .mov default, ProRes; the other asks for raw frames,
  // which go into a .nut file. Each codec has its own extension, so the two rounds do not
  // overwrite each other's files.
  for (const std::vector<std::string>& codec :
       {std::vector<std::string>{}, std::vector<std::string>{"--codec", "rawvideo"}}) {
    const std::string extension = codec.empty() ? ".mov" : ".nut";
    std::vector<std::string> files;
    for (const char* threads : {"1", "3", "8"}) {
      const std::string out = folder.file(std::string("out") + threads + extension);
      std::vector<std::string> arguments{"render",
                                         "-i",
                                         in,
                                         "-o",
                                         out,
                                         "--threads",
                                         threads,
                                         "--set",
                                         "Left=0@0,40@19",
                                         "--set",
                                         "Edge Feather=7"};
      arguments.insert(arguments.end(), codec.begin(), codec.end());
      const Outcome outcome = fxhost(arguments);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
      std::ifstream file(out, std::ios::binary);
      // The whole file is kept, container headers and index included, because the claim is about
      // identical bytes and not just identical pictures.
      files.emplace_back(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }
    // A file that could not be read gives an empty string, and empty strings compare equal. The
    // minimum size rules that out before the comparison.
    ASSERT_GT(files[0].size(), 1000u) << extension;
    // Comparing inside EXPECT_TRUE keeps a failure short: EXPECT_EQ would print both binary files
    // into the log.
    EXPECT_TRUE(files[1] == files[0]) << extension;
    EXPECT_TRUE(files[2] == files[0]) << extension;
    // ffmpeg's ProRes decoder reads every frame back; each differs from the one before.
    const std::vector<std::string> hashes = frameHashes(folder.file("out8" + extension), "bgra");
    // 0.8 s at 25 fps is 20 frames. Left has its last key on frame 19, so it is still moving on
    // the final frame and each frame has a crop of its own.
    ASSERT_EQ(hashes.size(), 20u) << extension;
    for (size_t i = 1; i < hashes.size(); ++i) EXPECT_NE(hashes[i], hashes[i - 1]) << i;
  }
}

// Raw frames out are the rendered pixels, whether a frame's rows lie end to end (muxed as the
// frame itself) or not (96 x 64 and 90 x 64 pixels): the same as the lossless FFV1 of the render.
TEST(RenderClip, RawFramesAreTheRenderedPixels) {
  ScratchFolder folder;
  // A BGRA row of 96 pixels is 384 bytes, a multiple of 64. A row of 90 pixels is 360 bytes, not
  // even a multiple of 16, so rows that start on aligned addresses have padding between them, and
  // that must not reach the file.
  for (const char* size : {"96x64", "90x64"}) {
    const std::string in = folder.file(std::string("in") + size + ".mkv");
    ffmpeg({"-f", "lavfi", "-i", std::string("testsrc2=size=") + size + ":rate=25:duration=0.4",
            "-c:v", "ffv1", in});
    std::vector<std::vector<std::string>> hashes;
    // The output names do not contain the size, so the second size renders over the files of the
    // first. The hashes are read inside the loop, before that happens.
    for (const char* out : {"out.nut", "out.mkv"}) {
      std::vector<std::string> arguments{
          "render",        "-i", in, "-o", folder.file(out), "--set", "Left=0@0,40@9", "--set",
          "Edge Feather=7"};
      // The .mkv keeps its default codec, FFV1. Being lossless, it can stand as the reference for
      // the raw frames.
      if (std::string(out) == "out.nut") arguments.insert(arguments.end(), {"--codec", "rawvideo"});
      const Outcome outcome = fxhost(arguments);
      ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
      hashes.push_back(frameHashes(folder.file(out), "bgra"));
    }
    ASSERT_EQ(hashes[0].size(), 10u) << size;
    EXPECT_EQ(hashes[0], hashes[1]) << size;
    // Frame hashes say nothing about when a frame is shown, so the times are compared separately.
    EXPECT_EQ(probe(folder.file("out.nut"), "v:0", "frame=pts_time"),
              probe(folder.file("out.mkv"), "v:0", "frame=pts_time"))
        << size;
  }
}

// Threads start as the frames wait for them: where the workers are the slow stage (each codes
// its frames into ProRes, while the reader only decodes small FFV1 frames), more than one runs.
TEST(RenderClip, ThreadsStartWhereTheWorkersAreTheSlowStage) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=640x360:rate=25:duration=1.6", "-c:v", "ffv1", in});
  // Returns the number that follows " fps, " in the closing summary, which is 6 characters long. A
  // missing summary gives 0, so the check below fails plainly instead of stoi throwing.
  const auto threadsRan = [&](const std::string& out) {
    const Outcome outcome = fxhost({"render", "-i", in, "-o", folder.file(out), "--threads", "4",
                                    "--set", "Left=10", "--set", "Edge Feather=30"});
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
    const size_t at = outcome.err.find(" fps, ");
    if (at == std::string::npos) return 0;
    const std::string text = outcome.err.substr(at + 6);
    return text.rfind("4 threads", 0) == 0 ? 4 : std::stoi(text);
  };
  // Two is asked for, not all four, because threads start as frames pile up and how many that
  // takes depends on the machine's speed.
  EXPECT_GE(threadsRan("out.mov"), 2);
}

// FXHOST_STAGE_TIMES asks for one line at the end saying where the time went; unasked, nothing.
TEST(RenderClip, StageTimesOnlyWhenAsked) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v", "ffv1", in});
  // Setting the variable is not enough: the value 1 asks for the line, and a value of 0 must leave
  // the output as it was. The variable is set through env, so it reaches the child and not the
  // test process.
  for (const char* asked : {"1", "0", ""}) {
    const Outcome outcome =
        run("/usr/bin/env",
            {std::string("FXHOST_STAGE_TIMES=") + asked, FXHOST_PROGRAM, "render", CROP_MODULE_PATH,
             "-q", "-i", in, "-o", folder.file("out.nut"), "--threads", "2"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    if (std::string(asked) == "1") {
      // 0.2 s at 25 fps is 5 frames, and the line must report that count. It appears although -q
      // is given, so quiet does not suppress what was asked for by the variable.
      EXPECT_NE(outcome.err.find("stage times (thread-seconds; 5 frames in "), std::string::npos)
          << outcome.err;
      for (const char* stage : {"decode", "to host", "render", "to encoder", "encode", "wait"}) {
        EXPECT_NE(outcome.err.find(stage), std::string::npos) << stage;
      }
    } else {
      // With -q and no request for times, stderr must be empty to the byte.
      EXPECT_EQ(outcome.err, "") << asked;
    }
  }
}

TEST(RenderClip, VariableFrameRateTimestampsPassThrough) {
  ScratchFolder folder;
  const std::string in = folder.file("vfr.mkv");
  // The filter puts frame N at N × N × 0.04 s: 0, 0.04, 0.16, 0.36 and so on, with gaps that keep
  // growing. Passthrough stops ffmpeg from repeating or dropping frames to even them out.
  ffmpeg(joined(kTestSource, {"-vf", "setpts='N*N*40/TB/1000'", "-fps_mode", "passthrough", "-c:v",
                              "ffv1", in}));
  const std::string out = folder.file("out.mkv");
  const Outcome outcome = fxhost({"render", "-i", in, "-o", out, "--set", "Left=10"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const auto times = probe(in, "v:0", "frame=pts_time");
  ASSERT_EQ(times.size(), 10u);
  // This checks the input before it is relied on: at a constant 25 fps frame 3 would be at 0.12 s,
  // and the comparison below would prove nothing about variable rates.
  EXPECT_EQ(times[3], "0.360000");
  EXPECT_EQ(probe(out, "v:0", "frame=pts_time"), times);
}

TEST(RenderClip, FourFourFourVideoRangeGoesThroughAsVuyaUnconverted) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg(joined(kTestSource, {"-pix_fmt", "yuv444p", "-c:v", "ffv1", in}));
  const std::string out = folder.file("out.mkv");
  // Nothing cropped: every byte of every plane must come back as it was.
  const Outcome outcome = fxhost({"render", "-i", in, "-o", out});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "vuya as it is (no conversion)")) << outcome.err;
  EXPECT_EQ(probe(out, "v:0", "stream=pix_fmt"), std::vector<std::string>{"yuva444p"});
  // The output has gained an alpha plane, so both sides are hashed as yuv444p, which leaves it out
  // and compares just the three planes the source had. FFV1 on both sides adds no loss.
  EXPECT_EQ(frameHashes(out, "yuv444p"), frameHashes(in, "yuv444p"));

  // Asked for, vuya comes from 4:2:0 too: its chroma is spread to 4:4:4, its matrix untouched;
  // a flat colour comes back exactly.
  const std::string flat = folder.file("flat.mkv");
  ffmpeg({"-f", "lavfi", "-i", "color=c=0x3366cc:size=64x48:rate=25:duration=0.2", "-pix_fmt",
          "yuv420p", "-c:v", "ffv1", flat});
  const std::string flatOut = folder.file("flat-out.mkv");
  const Outcome forced = fxhost({"render", "-i", flat, "-o", flatOut, "--format", "vuya"});
  ASSERT_EQ(forced.exitCode, 0) << forced.err;
  EXPECT_TRUE(contains(forced.err, "yuva444p (chroma and depth only) -> vuya")) << forced.err;
  // Going back to 4:2:0 averages neighbouring chroma samples. On a flat colour they are equal, so
  // the average is exact; a pattern with detail would not survive the round trip unchanged.
  EXPECT_EQ(frameHashes(flatOut, "yuv420p"), frameHashes(flat, "yuv420p"));
}

TEST(RenderClip, ACodecWithoutAlphaIsFlattenedWithANote) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg(joined(kTestSource, {"-c:v", "ffv1", in}));
  // Each pair gives a colour name for --flatten and the level expected in the red, green and blue
  // of the cropped area.
  for (const auto& [flatten, level] : {std::pair{"", 0}, std::pair{"white", 255}}) {
    const std::string out = folder.file(std::string("out") + flatten + ".mp4");
    std::vector<std::string> arguments = {"render", "-i", in, "-o", out, "--set", "Right=50"};
    // The option is added when the pair names a colour; the dereference looks at the name's first
    // character.
    if (*flatten != 0) arguments.insert(arguments.end(), {"--flatten", flatten});
    const Outcome outcome = fxhost(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_TRUE(contains(outcome.err, "has no alpha channel")) << outcome.err;
    EXPECT_EQ(probe(out, "v:0", "stream=codec_name"), std::vector<std::string>{"h264"});
    const RgbaImage frame = decodedFrame(folder, out, 3);
    // Right=50 removes columns 32 to 63, so column 56 shows the background. H.264 and the
    // conversion to YUV and back are not exact, hence the margin of 3 levels.
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(frame.pixel(56, 24)[c], level, 3) << flatten;
  }
  const Outcome bad =
      fxhost({"render", "-i", in, "-o", folder.file("x.mp4"), "--flatten", "greenish"});
  EXPECT_NE(bad.exitCode, 0);
  EXPECT_TRUE(contains(bad.err, "--flatten 'greenish'")) << bad.err;
}

TEST(RenderClip, InterlacedFramesRenderAsTwoFieldsHalfAFrameApart) {
  ScratchFolder folder;
  const std::string in = folder.file("tff.mkv");
  ffmpeg(joined(kTestSource, {"-vf", "setfield=tff", "-field_order", "tt", "-c:v", "ffv1", in}));
  // Left moves 25 % a frame: frame 1 is 25 % in its upper field, 37.5 % half a frame later.
  const std::vector<std::string> values = {"--set", "Left=0@0,100@4"};
  // No --field is given for this output, so the field order has to come from the stream's own
  // marking.
  const std::string auto_ = folder.file("auto.mkv");
  const Outcome fields = fxhost(joined({"render", "-i", in, "-o", auto_}, values));
  ASSERT_EQ(fields.exitCode, 0) << fields.err;
  EXPECT_TRUE(contains(fields.err, "upper field first")) << fields.err;
  EXPECT_EQ(probe(auto_, "v:0", "stream=field_order"), std::vector<std::string>{"tt"});
  // At frame 1 the two fields have 25 % and 37.5 % of 64 columns gone, that is 16 and 24. Column
  // 20 lies between the two edges, so it is opaque in the earlier field and transparent in the
  // later one.
  const RgbaImage frame = decodedFrame(folder, auto_, 1);
  EXPECT_EQ(frame.pixel(20, 10)[3], 255);  // even row: 16 columns gone
  EXPECT_EQ(frame.pixel(20, 11)[3], 0);    // odd row: 24 columns gone

  // Naming the lower field overrides the stream's marking. The odd rows now take the frame's own
  // time and the even rows the time half a frame later, so the two results swap.
  const std::string lower = folder.file("lower.mkv");
  ASSERT_EQ(fxhost(joined({"render", "-i", in, "-o", lower, "--field", "lower"}, values)).exitCode,
            0);
  const RgbaImage swapped = decodedFrame(folder, lower, 1);
  EXPECT_EQ(swapped.pixel(20, 10)[3], 0);
  EXPECT_EQ(swapped.pixel(20, 11)[3], 255);

  // With fields turned off the whole frame is rendered at frame 1's time. 16 columns are gone in
  // every row, and column 20 stays opaque in both.
  const std::string whole = folder.file("whole.mkv");
  ASSERT_EQ(fxhost(joined({"render", "-i", in, "-o", whole, "--field", "none"}, values)).exitCode,
            0);
  const RgbaImage progressive = decodedFrame(folder, whole, 1);
  EXPECT_EQ(progressive.pixel(20, 10)[3], 255);
  EXPECT_EQ(progressive.pixel(20, 11)[3], 255);
}

TEST(RenderClip, SequenceFramesMatchStillsRenderedAtTheirTime) {
  ScratchFolder folder;
  // The ten files are numbered 10 to 19, so a file's number and its place in the sequence differ
  // by 10. A mix-up of the two would show below.
  ffmpeg(joined(kTestSource, {"-start_number", "10", folder.file("in.%04d.png")}));
  const std::vector<std::string> values = {"--set", "Left=0@0s,40@0.2s", "--set", "Edge Feather=5"};
  const Outcome outcome = fxhost(joined({"render", "-i", folder.file("in.%04d.png"), "-o",
                                         folder.file("out.%04d.png"), "--frames", "11-13"},
                                        values));
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // The range 11-13 refers to the numbers in the file names. The loop starts at 0 so that output
  // numbered from the start of the sequence, or of the range, would be caught too.
  for (int n = 0; n <= 19; ++n) {
    char name[32];
    std::snprintf(name, sizeof name, "out.%04d.png", n);
    EXPECT_EQ(std::filesystem::exists(folder.file(name)), n >= 11 && n <= 13) << name;
  }
  // The sequence's time starts at its first file, 10, whatever the range: frame 12 is at 2/25 s.
  const Outcome still = fxhost(joined({"render", "-i", folder.file("in.0012.png"), "-o",
                                       folder.file("still.png"), "--time", "0.08s"},
                                      values));
  ASSERT_EQ(still.exitCode, 0) << still.err;
  // PNG is lossless, so the images must match exactly, feathered edge included.
  EXPECT_EQ(readImage(folder.file("out.0012.png")), readImage(folder.file("still.png")));
  // A time without the s suffix is a frame number. Frame 2 must give the same picture as 0.08 s,
  // which holds at 25 frames a second.
  const Outcome frameKey = fxhost(joined(
      {"render", "-i", folder.file("in.0012.png"), "-o", folder.file("still1.png"), "--time", "2"},
      values));
  ASSERT_EQ(frameKey.exitCode, 0) << frameKey.err;
  EXPECT_EQ(readImage(folder.file("still1.png")), readImage(folder.file("still.png")));
}

TEST(RenderClip, PrintParamsListsEveryFramesStoredValues) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg(joined(kTestSource, {"-c:v", "ffv1", in}));
  // No output is named: printing the parameters has to work without one.
  const Outcome outcome = fxhost({"render", "-i", in, "--print-params", "--set",
                                  "Left=0@0s,0.3@0.3s", "--set", "Zoom=off@0,on@2"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  std::istringstream lines(outcome.out);
  std::vector<std::string> all;
  for (std::string line; std::getline(lines, line);) all.push_back(line);
  ASSERT_EQ(all.size(), 10u) << outcome.out;
  // Left rises by 1 a second, so frame 1 at 0.04 s has 0.04. Multiplied by 65536 that is 2621.44,
  // stored as 2621, and 2621 / 65536 is the printed value.
  EXPECT_TRUE(contains(all[1], "Left=0.0399932861328125")) << all[1];  // round(0.04 × 65536)
  // A switch does not blend between keys: it stays off up to frame 1 and turns on exactly at its
  // key on frame 2.
  EXPECT_TRUE(contains(all[1], "Zoom=off")) << all[1];
  EXPECT_TRUE(contains(all[2], "Zoom=on")) << all[2];
  // Frame 9 is at 0.36 s, past the last key at 0.3 s, so that key's value is held. The check
  // matches the leading digits, since 0.3 is not an exact multiple of 1/65536.
  EXPECT_TRUE(contains(all[9], "Left=0.3")) << all[9];
  // The input is still the sole file in the folder, so listing the parameters wrote nothing.
  EXPECT_TRUE(folder.entries() == std::vector<std::string>{"in.mkv"});
}

// One command that must fail. The arguments follow "render", and the message is a part of stderr,
// not the whole of it.
struct BadInput {
  const char* name;
  std::vector<std::string> arguments;  // $DIR is the test's folder
  const char* message;
  int exitCode = 1;  // 2: an option the command cannot use, 1: input it failed on
};

// GoogleTest finds this by its name and argument type and uses it to describe a case. Without it a
// failure would show the raw bytes of the struct.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class RenderClipBadInput : public ::testing::TestWithParam<BadInput> {};

// The inputs every case draws from.
void makeBadInputs(const ScratchFolder& folder) {
  ffmpeg(joined(kTestSource, {"-c:v", "libx264", folder.file("good.mp4")}));
  const std::string good = crop::test_support::fileText(folder.file("good.mp4"));
  // ffmpeg by default writes an MP4's index after the media data, so the first half of the file
  // has no index and cannot be opened at all.
  std::ofstream(folder.file("truncated.mp4"), std::ios::binary) << good.substr(0, good.size() / 2);
  // With slice checksums the decoder can tell that data is damaged. Without them, altered bytes
  // might decode into wrong pixels and the render would go on.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-c:v", "ffv1",
          "-slicecrc", "1", folder.file("good.mkv")});
  std::string corrupt = crop::test_support::fileText(folder.file("good.mkv"));
  // The damage sits in the middle, so the headers and the first frames stay readable and the
  // failure comes partway through the render. Each byte does change: x × 7 + 13 equals x modulo
  // 256 only if 6x + 13 is a multiple of 256, and that sum is odd.
  for (size_t i = corrupt.size() / 2; i < corrupt.size() / 2 + 2000; ++i) {
    corrupt[i] = static_cast<char>(corrupt[i] * 7 + 13);
  }
  std::ofstream(folder.file("corrupt.mkv"), std::ios::binary) << corrupt;
  ffmpeg({"-f", "lavfi", "-i", "sine=duration=0.5", folder.file("audio.wav")});
  ffmpeg(joined(kTestSource, {"-c:v", "ffv1", folder.file("ffv1.avi")}));
  std::string unknown = crop::test_support::fileText(folder.file("ffv1.avi"));
  // The loop goes on until no tag is left, since the container can name the codec in more than one
  // place. The replacement has the same length, so the sizes and offsets stored in the AVI stay
  // right, and it does not contain the tag, so the loop ends.
  for (size_t at; (at = unknown.find("FFV1")) != std::string::npos;) unknown.replace(at, 4, "ZZZZ");
  std::ofstream(folder.file("unknown.avi"), std::ios::binary) << unknown;
  // Motion JPEG frames each carry their size: joined, the stream changes size at frame 10.
  ffmpeg(joined(kTestSource, {"-c:v", "mjpeg", folder.file("a.mkv")}));
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=80x48:rate=25:duration=0.4", "-c:v", "mjpeg",
          folder.file("b.mkv")});
  // The stream is a temporary that closes at the end of this statement, so the list is complete on
  // disk before ffmpeg reads it.
  std::ofstream(folder.file("parts.txt"))
      << "file '" << folder.file("a.mkv") << "'\nfile '" << folder.file("b.mkv") << "'\n";
  // Copying the packets keeps each JPEG at its own size; encoding again would bring them to one
  // size. The list holds full paths, which the concat reader refuses unless -safe is 0.
  ffmpeg({"-f", "concat", "-safe", "0", "-i", folder.file("parts.txt"), "-c", "copy",
          folder.file("sizes.mkv")});
  // Files 1, 2 and 4 leave a hole at 3, which the missing-frame case expects to be named.
  for (int n : {1, 2, 4}) {
    std::filesystem::copy_file(FXHOST_DEFAULT_PICTURE,
                               folder.file("s" + std::to_string(n) + ".png"));
  }
}

TEST_P(RenderClipBadInput, ClearMessageNonZeroExitAndNoOutput) {
  ScratchFolder folder;
  makeBadInputs(folder);
  // Taken after the inputs are made and before the program runs, so the comparison at the end
  // covers what the program leaves behind, temporary files included.
  const auto before = folder.entries();
  std::vector<std::string> arguments = {"render"};
  for (std::string argument : GetParam().arguments) {
    // The table is built before any scratch folder exists, so paths carry a placeholder that is
    // filled in here. It is 5 characters long and is recognised at the start of an argument only.
    if (argument.rfind("$DIR/", 0) == 0) argument = folder.file(argument.substr(5));
    arguments.push_back(argument);
  }
  const Outcome outcome = fxhost(arguments);
  EXPECT_EQ(outcome.exitCode, GetParam().exitCode);
  std::string message = GetParam().message;
  // One occurrence is replaced, which is enough for the messages in the table: none has the
  // placeholder twice.
  if (const size_t at = message.find("$DIR/"); at != std::string::npos) {
    message.replace(at, 5, folder.file(""));
  }
  EXPECT_TRUE(contains(outcome.err, message)) << outcome.err;
  EXPECT_EQ(folder.entries(), before);
}

// No name generator is given because the names contain spaces, which GoogleTest does not accept in
// test names; the cases are numbered and PrintTo tells them apart. The exit code is spelled out
// where it is 2 and otherwise keeps its default of 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, RenderClipBadInput,
    ::testing::Values(
        BadInput{"truncated", {"-i", "$DIR/truncated.mp4", "-o", "$DIR/out.mov"}, "cannot open"},
        BadInput{
            "corrupt", {"-i", "$DIR/corrupt.mkv", "-o", "$DIR/out.mov"}, "cannot decode frame"},
        // The frames before the bad one were written, under temporary names, and go again.
        BadInput{"corrupt into a sequence",
                 {"-i", "$DIR/corrupt.mkv", "-o", "$DIR/o.%04d.png"},
                 "cannot decode frame"},
        BadInput{"no video", {"-i", "$DIR/audio.wav", "-o", "$DIR/out.mov"}, "has no video stream"},
        BadInput{"unknown codec", {"-i", "$DIR/unknown.avi", "-o", "$DIR/out.mov"}, "no decoder"},
        BadInput{"size changes",
                 {"-i", "$DIR/sizes.mkv", "-o", "$DIR/out.mkv"},
                 "frame 10 of '$DIR/sizes.mkv' is 80 x 48 yuvj420p, the stream began 64 x 48"},
        BadInput{"missing frame",
                 {"-i", "$DIR/s%d.png", "-o", "$DIR/out.mkv"},
                 "frame 3 of the sequence is missing"},
        BadInput{"keys out of order",
                 {"-i", "$DIR/good.mp4", "-o", "$DIR/out.mov", "--set", "Left=5@2s,1@1s"},
                 "--set 'Left=5@2s,1@1s': keys out of order: '1@1s' does not come after '5@2s'",
                 2},
        BadInput{"frame key after seconds key",
                 {"-i", "$DIR/good.mp4", "-o", "$DIR/out.mov", "--set", "Left=5@1s,1@20"},
                 "keys out of order",
                 2},
        BadInput{"key out of range",
                 {"-i", "$DIR/good.mp4", "-o", "$DIR/out.mov", "--set", "Left=5@0s,101@1s"},
                 "--set 'Left=5@0s,101@1s': key '101@1s': outside the valid range 0 to 100",
                 2},
        BadInput{"unknown encoder",
                 {"-i", "$DIR/good.mp4", "-o", "$DIR/out.mov", "--codec", "nosuchcodec"},
                 "no video encoder of that name"},
        BadInput{"still option",
                 {"-i", "$DIR/good.mp4", "-o", "$DIR/out.mov", "--origin", "2,2"},
                 "--origin applies to stills only",
                 2},
        BadInput{"clip to a still",
                 {"-i", "$DIR/good.mp4", "-o", "$DIR/out.png"},
                 "renders to a clip",
                 2}));

TEST(RenderClip, ProgressOnlyOnATerminalAndQuietSaysNothing) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  ffmpeg(joined(kTestSource, {"-c:v", "ffv1", in}));
  const Outcome plain = fxhost({"render", "-i", in, "-o", folder.file("a.mkv")});
  ASSERT_EQ(plain.exitCode, 0) << plain.err;
  // The carriage return is what redraws the progress line, so its absence shows that no progress
  // was drawn into redirected output. The closing summary is still expected.
  EXPECT_FALSE(contains(plain.err, "\r")) << plain.err;
  EXPECT_TRUE(contains(plain.err, "10 frames in ")) << plain.err;
  const Outcome quiet = fxhost({"render", "-i", in, "-o", folder.file("b.mkv"), "--quiet"});
  ASSERT_EQ(quiet.exitCode, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

// On a terminal (script(1) gives it one) the line is redrawn in place and ends cleared.
TEST(RenderClip, ProgressLineOnATerminal) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mkv");
  // 100 frames coded by one worker into WebM take long enough for the line to be drawn while the
  // render is running.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=4", "-c:v", "ffv1", in});
  // script hands this text to a shell, so the scratch folder's paths are put in single quotes to
  // stay whole.
  const std::string command = std::string(FXHOST_PROGRAM) + " render " + CROP_MODULE_PATH +
                              " -i '" + in + "' -o '" + folder.file("out.webm") +
                              "' --threads 1 --set Left=10";
  // The -e option makes script return the command's own exit status, without which a failed render
  // could pass the next check. What the terminal received is read from stdout, because stderr goes
  // to the same terminal; the recording itself is thrown away.
  const Outcome outcome = run("/usr/bin/script", {"-qec", command, "/dev/null"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "\rframe ")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "/100 [")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, " fps  elapsed 0:0")) << outcome.out;
  // Back to the first column, then erase to the end of the line. Without the erase, the tail of a
  // long progress line would remain behind a shorter text.
  EXPECT_TRUE(contains(outcome.out, "\r\033[K")) << outcome.out;
  EXPECT_TRUE(contains(outcome.out, "100 frames in ")) << outcome.out;
}

TEST(RenderClip, ProgressLineText) {
  // 50 frames in 2 s is 25 fps, and the 50 that remain take another 2 s. Half of the 10 cells are
  // filled.
  EXPECT_EQ(cli::ProgressBar::lineText(50, 100, 2.0, 10),
            "frame 50/100 [#####-----] 25.0 fps  elapsed 0:02  ETA 0:02");
  // A total of 0 stands for an unknown length: there is no bar and no remaining time, just the
  // count, the rate and the time so far.
  EXPECT_EQ(cli::ProgressBar::lineText(7, 0, 1.0, 10), "frame 7 7.0 fps  elapsed 0:01");
  // 3725 = 1 × 3600 + 2 × 60 + 5. The hours appear once there are some, and the minutes are then
  // padded to two digits.
  EXPECT_EQ(cli::ProgressBar::clockText(3725), "1:02:05");
}

// A signal during a clip or a sequence render: the render stops between frames, every temporary
// goes, the output of an earlier run stays as it was, and the program says so in one line and
// exits with 128 + the signal.
struct InterruptCase {
  const char* output;
  const char* earlier;  // an earlier run's file, which must stay as it was
  int signal;
};

TEST(RenderClip, InterruptStopsCleanlyAndLeavesNothing) {
  ScratchFolder folder;
  const std::string in = folder.file("in.mp4");
  // 20 s at 25 fps is 500 frames, enough for the render to be still at work when the signal
  // arrives.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=320x240:rate=25:duration=20", "-c:v", "libx264",
          "-preset", "ultrafast", in});
  // For the sequence, the earlier file has the name of a frame this render would write itself, so
  // it also shows that finished frames do not replace existing files before the render is
  // complete.
  const InterruptCase cases[] = {
      {"out.webm", "out.webm", SIGINT},          {"out.webm", "out.webm", SIGTERM},
      {"out.webm", "out.webm", SIGHUP},          {"out.%04d.png", "out.0002.png", SIGINT},
      {"out.%04d.png", "out.0002.png", SIGTERM}, {"out.%04d.png", "out.0002.png", SIGHUP},
  };
  for (const InterruptCase& test : cases) {
    SCOPED_TRACE(std::string(test.output) + " " + strsignal(test.signal));
    const std::string earlier = "an earlier run's output";
    { std::ofstream(folder.file(test.earlier), std::ios::binary) << earlier; }
    const std::string err = folder.file("stderr.txt");
    std::vector<std::string> arguments = {FXHOST_PROGRAM,
                                          "render",
                                          CROP_MODULE_PATH,
                                          "-i",
                                          in,
                                          "-o",
                                          folder.file(test.output),
                                          "--threads",
                                          "2",
                                          "-q"};
    // argv points into the strings of arguments, so that vector must not change or go away before
    // the spawn. posix_spawn needs the null pointer at the end to know where the list stops.
    std::vector<char*> argv;
    for (auto& argument : arguments) argv.push_back(argument.data());
    argv.push_back(nullptr);
    // The child is spawned directly because the test needs its process id while it is still
    // running. Its stderr goes to a file, which is read after it has ended.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, err.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    // Once it has begun writing, a temporary file is there.
    const auto started = std::chrono::steady_clock::now();
    auto writing = [&] {
      for (const std::string& name : folder.entries()) {
        if (contains(name, ".fxhost-")) return true;
      }
      return false;
    };
    // The wait ends after 20 s at the latest, so a render that never starts writing leads to
    // failed checks and not to a test that hangs.
    while (!writing() && std::chrono::steady_clock::now() - started < std::chrono::seconds(20)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // A little more time lets the render get past creating its first file, so the signal lands in
    // the middle of the work.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    ::kill(child, test.signal);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    // A signal the program did not handle would end it directly, and WIFEXITED would be false. It
    // has to catch the signal, clean up and exit by itself.
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    // That is 130 for SIGINT, 143 for SIGTERM and 129 for SIGHUP.
    EXPECT_EQ(WEXITSTATUS(status), 128 + test.signal);
    const std::string said = crop::test_support::fileText(err);
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
    EXPECT_TRUE(contains(said, "interrupted by")) << said;
    EXPECT_EQ(crop::test_support::fileText(folder.file(test.earlier)), earlier);
    // The complete contents expected in the folder; a leftover temporary or a partial output would
    // be an extra entry. Both lists are sorted, so the order of listing does not matter.
    std::vector<std::string> expected{test.earlier, "in.mp4", "stderr.txt"};
    std::sort(expected.begin(), expected.end());
    std::vector<std::string> found = folder.entries();
    std::sort(found.begin(), found.end());
    EXPECT_EQ(found, expected);
    // The next case may use the other earlier name, and this file would then be an unexpected
    // entry. The stderr file can stay, since it is expected each time and is truncated when
    // opened.
    std::filesystem::remove(folder.file(test.earlier));
  }
}

// A real clip, not a test pattern: Debian's opencv-doc ships it (Apache-2.0 / BSD-3-Clause, see
// /usr/share/doc/opencv-doc/copyright); Cinepak-coded RGB, a codec no other test uses.
TEST(RenderClip, ARealClipFromADebianPackage) {
  const std::string tree = "/usr/share/doc/opencv-doc/examples/data/tree.avi";
  // The package is optional on a test machine, so its absence skips the test and does not fail it.
  if (!std::filesystem::exists(tree)) GTEST_SKIP() << "opencv-doc is not installed";
  ScratchFolder folder;
  const std::string out = folder.file("tree.mkv");
  const Outcome outcome = fxhost({"render", "-i", tree, "-o", out, "--frames", "0-9", "--set",
                                  "Top=10", "--set", "Edge Feather=8"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // Matroska keeps times to the millisecond; the source's are 1/15 s.
  const auto times = probe(tree, "v:0", "frame=pts_time");
  const auto written = probe(out, "v:0", "frame=pts_time");
  ASSERT_EQ(written.size(), 10u);
  for (size_t i = 0; i < written.size(); ++i) {
    // Rounding to a millisecond moves a time by at most half of one: 1/15 s is 0.066667 and is
    // stored as 0.067, which is 0.000333 off. The range starts at frame 0, so both lists can use
    // the same index.
    EXPECT_NEAR(std::stod(written[i]), std::stod(times[i]), 0.0005) << i;
  }
  const RgbaImage frame = decodedFrame(folder, out, 5);
  EXPECT_EQ(frame.width, 320);
  // Row 5 lies in the part removed from the top, and row 120 far enough below it to be clear of
  // the feathered edge.
  EXPECT_EQ(frame.pixel(100, 5)[3], 0);
  EXPECT_EQ(frame.pixel(100, 120)[3], 255);
}

}  // namespace
}  // namespace fxhost::test
