// fxhost render --frames A-B of a clip: where the container's timestamps tell the frames' numbers
// the decode starts at the keyframe before A, and the output is what a decode from the first frame
// gives (--accept-damaged, which numbers frames around damage, always decodes from the start).
#include <gtest/gtest.h>

#include <cctype>

#include "video_support.h"

namespace fxhost::test {
namespace {

struct ClipCase {
  const char* name;
  const char* file;                // its extension chooses the container
  std::vector<std::string> codec;  // ffmpeg's options for the clip's streams
  bool seeks;                      // whether the container lets the decode start within it
};

// 100 frames at 25 fps, keyframes every 25 (or every frame), with audio where the container
// takes it.
const ClipCase kClips[] = {
    {"h264_long_gop_mov",
     "in.mov",
     {"-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "pcm_s16le",
      "-timecode", "01:00:00:00"},
     true},
    {"h264_mp4_first_frame_late",
     "in.mp4",
     {"-c:v", "libx264", "-g", "25", "-bf", "2", "-pix_fmt", "yuv420p", "-c:a", "aac",
      "-use_editlist", "0"},
     true},
    {"prores_mov", "in.mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, true},
    {"mjpeg_avi", "in.avi", {"-c:v", "mjpeg", "-c:a", "pcm_s16le"}, true},
    // No frame count in the container: decoded from the start.
    {"h264_nut", "in.nut", {"-c:v", "libx264", "-g", "25", "-bf", "2", "-c:a", "pcm_s16le"}, false},
    {"h264_raw", "in.h264", {"-c:v", "libx264", "-g", "25", "-bf", "2"}, false},
};

struct Range {
  int64_t first;
  int64_t last;  // -1: to the end
};

// On a keyframe, just after one, the last frame, and to the end from just before a keyframe.
const Range kRanges[] = {{50, 60}, {51, 62}, {99, 99}, {74, -1}};
constexpr int64_t kFrames = 100;
constexpr int64_t kKeyInterval = 25;

struct Rendered {
  std::string file;
  int64_t decoded = -1;  // as FXHOST_STAGE_TIMES tells it
};

Rendered render(const ScratchFolder& folder, const std::string& in, const std::string& name,
                std::vector<std::string> options) {
  Rendered rendered{folder.file(name + ".mov")};
  std::vector<std::string> arguments = {
      "FXHOST_STAGE_TIMES=1", FXHOST_PROGRAM, "render", CROP_MODULE_PATH, "-q", "-i", in, "-o",
      rendered.file,          "--set",        "Left=10"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  const Outcome outcome = run("/usr/bin/env", arguments);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // "... N frames decoded ...": the number before the words.
  const size_t words = outcome.err.find(" frames decoded");
  if (words != std::string::npos) {
    size_t digits = words;
    while (digits > 0 && std::isdigit(static_cast<unsigned char>(outcome.err[digits - 1]))) {
      --digits;
    }
    if (digits < words) rendered.decoded = std::stoll(outcome.err.substr(digits, words - digits));
  }
  return rendered;
}

// Every stream's decoded frames: timestamps, durations and hashes, audio included.
std::string everyFrame(const std::string& file) {
  const Outcome outcome = run(
      FFMPEG_PROGRAM, {"-v", "error", "-nostdin", "-i", file, "-map", "0", "-f", "framemd5", "-"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  return outcome.out;
}

class RangeSeek : public ::testing::TestWithParam<ClipCase> {};

TEST_P(RangeSeek, GivesTheFramesOfADecodeFromTheStart) {
  const ClipCase& clip = GetParam();
  ScratchFolder folder;
  const std::string in = folder.file(clip.file);
  std::vector<std::string> make = {"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=4"};
  if (std::string(clip.file).find(".h264") == std::string::npos) {
    make.insert(make.end(), {"-f", "lavfi", "-i", "sine=frequency=440:duration=4"});
  }
  make.insert(make.end(), clip.codec.begin(), clip.codec.end());
  make.push_back(in);
  ffmpeg(make);

  const std::vector<std::string> whole = frameHashes(render(folder, in, "whole", {}).file, "rgba");
  ASSERT_EQ(static_cast<int64_t>(whole.size()), kFrames);
  for (const Range& range : kRanges) {
    const int64_t last = range.last < 0 ? kFrames - 1 : range.last;
    const std::string frames =
        std::to_string(range.first) + "-" + (range.last < 0 ? "" : std::to_string(range.last));
    SCOPED_TRACE("--frames " + frames);
    const Rendered sought = render(folder, in, "sought", {"--frames", frames});
    const Rendered fromStart =
        render(folder, in, "from-start", {"--frames", frames, "--accept-damaged"});
    // The same frames as the whole clip's render.
    const std::vector<std::string> hashes = frameHashes(sought.file, "rgba");
    EXPECT_EQ(hashes,
              std::vector<std::string>(whole.begin() + range.first, whole.begin() + last + 1));
    // Frames, timestamps, audio span and timecode as a decode from the start gives them.
    EXPECT_EQ(everyFrame(sought.file), everyFrame(fromStart.file));
    EXPECT_EQ(probe(sought.file, "v:0", "stream_tags=timecode"),
              probe(fromStart.file, "v:0", "stream_tags=timecode"));
    EXPECT_EQ(probe(sought.file, "a", "stream=start_time,duration_ts"),
              probe(fromStart.file, "a", "stream=start_time,duration_ts"));
    // What was decoded: from the keyframe before A where the container allows, else from 0.
    EXPECT_GE(fromStart.decoded, last + 1);
    if (clip.seeks) {
      EXPECT_GE(sought.decoded, last - range.first + 1);
      // A keyframe whose decode time is before A and its picture after (the MP4 without an edit
      // list, at 74) is tried first and given up after its first frame or two.
      EXPECT_LE(sought.decoded, last - range.first + kKeyInterval + 2);
    } else {
      EXPECT_EQ(sought.decoded, fromStart.decoded);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Clips, RangeSeek, ::testing::ValuesIn(kClips),
                         [](const ::testing::TestParamInfo<ClipCase>& param) {
                           return std::string(param.param.name);
                         });

}  // namespace
}  // namespace fxhost::test
