// The encoder as ffmpeg's users control it: its pixel format, its own options, the audio codec;
// audio converted where the container cannot hold the source's; bad choices refused before the
// first frame, naming the option.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "video_support.h"

namespace fxhost::test {
namespace {

std::string makeClipWithAac(const ScratchFolder& folder) {
  const std::string in = folder.file("in.mp4");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=1", "-f", "lavfi", "-i",
          "sine=frequency=440:duration=1", "-c:v", "libx264", "-pix_fmt", "yuv420p", "-c:a", "aac",
          "-metadata:s:a:0", "language=fra", in});
  return in;
}

std::string fileText(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ClipEncoding, PixelFormatAndEncoderOptionsReachTheEncoder) {
  ScratchFolder folder;
  const std::string in = makeClipWithAac(folder);
  const std::string out = folder.file("out.mp4");
  const Outcome outcome = fxhost({"render", "-i", in, "-o", out, "--pix-fmt", "yuv422p",
                                  "--codec-opt", "crf=18", "--codec-opt", "preset=slow"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_EQ(probe(out, "v:0", "stream=pix_fmt"), std::vector<std::string>{"yuv422p"});
  // libx264 writes its settings into the stream: the slow preset's subpixel search, the crf.
  const std::string bytes = fileText(out);
  EXPECT_TRUE(contains(bytes, "crf=18.0")) << "no crf=18";
  EXPECT_TRUE(contains(bytes, "subme=8")) << "not the slow preset";
  // The audio is copied as it was: .mp4 holds AAC.
  EXPECT_EQ(probe(out, "a:0", "stream=codec_name"), std::vector<std::string>{"aac"});
}

TEST(ClipEncoding, AudioTheContainerCannotHoldIsConvertedWithANote) {
  ScratchFolder folder;
  const std::string in = makeClipWithAac(folder);
  const std::string webm = folder.file("out.webm");
  const Outcome outcome = fxhost({"render", "-i", in, "-o", webm});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  EXPECT_TRUE(contains(outcome.err,
                       "cannot hold the source's aac audio (stream 1): converted to "
                       "libopus"))
      << outcome.err;
  EXPECT_EQ(probe(webm, "a:0", "stream=codec_name,sample_rate"),
            (std::vector<std::string>{"opus", "48000"}));
  EXPECT_EQ(probe(webm, "a:0", "stream_tags=language"), std::vector<std::string>{"fra"});
  // All of the second of sound, no more than a frame of Opus (20 ms) either way.
  const Outcome decoded =
      run(FFPROBE_PROGRAM, {"-v", "error", "-select_streams", "a:0", "-count_packets",
                            "-show_entries", "stream=nb_read_packets", "-of", "csv=p=0", webm});
  ASSERT_EQ(decoded.exitCode, 0) << decoded.err;
  const int packets = std::stoi(decoded.out);
  EXPECT_GE(packets, 49);
  EXPECT_LE(packets, 52);

  // Asked for, any audio codec the container holds.
  const std::string mkv = folder.file("out.mkv");
  const Outcome flac = fxhost({"render", "-i", in, "-o", mkv, "--audio-codec", "flac"});
  ASSERT_EQ(flac.exitCode, 0) << flac.err;
  EXPECT_EQ(probe(mkv, "a:0", "stream=codec_name"), std::vector<std::string>{"flac"});
  // And --no-audio still leaves it out.
  const std::string silent = folder.file("silent.webm");
  ASSERT_EQ(fxhost({"render", "-i", in, "-o", silent, "--no-audio"}).exitCode, 0);
  EXPECT_TRUE(probe(silent, "a", "stream=codec_name").empty());
}

TEST(ClipEncoding, BadEncoderChoicesAreRefusedBeforeTheFirstFrame) {
  ScratchFolder folder;
  const std::string in = makeClipWithAac(folder);
  struct Case {
    std::vector<std::string> arguments;
    const char* message;
  };
  const Case cases[] = {
      {{"--codec-opt", "crf=18", "--codec-opt", "sharpness=3"},
       "--codec-opt 'sharpness=3': libx264 has no option 'sharpness'"},
      {{"--codec-opt", "crf"}, "--codec-opt 'crf': expected KEY=VALUE"},
      {{"--pix-fmt", "rgb24"}, "--pix-fmt 'rgb24': libx264 cannot take it"},
      {{"--pix-fmt", "yuv999p"}, "--pix-fmt 'yuv999p': FFmpeg has no pixel format"},
      {{"--audio-codec", "nosuch"}, "--audio-codec 'nosuch': this FFmpeg has no audio encoder"},
      {{"--audio-codec", "libx264"}, "--audio-codec 'libx264'"},
  };
  for (const Case& c : cases) {
    const std::string out = folder.file("out.mp4");
    std::vector<std::string> arguments = {"render", "-i", in, "-o", out};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = fxhost(arguments);
    EXPECT_NE(outcome.exitCode, 0) << c.message;
    EXPECT_TRUE(contains(outcome.err, c.message)) << outcome.err;
    EXPECT_FALSE(contains(outcome.err, "frames in")) << outcome.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.message;
    for (const auto& entry : std::filesystem::directory_iterator(folder.file(""))) {
      EXPECT_FALSE(contains(entry.path().filename().string(), "out.mp4")) << entry.path();
    }
  }
}

}  // namespace
}  // namespace fxhost::test
