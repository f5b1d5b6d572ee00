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

// The FFV1 decoder's account of the first frame: its version and its slices ("3 16"; version 0
// is the first, without slices).
std::string ffv1Layout(const std::string& file) {
  const Outcome outcome = run(FFMPEG_PROGRAM, {"-v", "debug", "-debug", "pict", "-nostdin", "-i",
                                               file, "-frames:v", "1", "-f", "null", "-"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  // The frame's line: "ver:3 keyframe:1 coder:0 ec:1 slices:16 bps:8".
  const size_t keyframe = outcome.err.find(" keyframe:");
  const size_t version = outcome.err.rfind("ver:", keyframe);
  const size_t slices = outcome.err.find(" slices:", keyframe);
  if (keyframe == std::string::npos || version == std::string::npos ||
      slices == std::string::npos) {
    return "none";
  }
  const auto number = [&](size_t at) {
    return std::to_string(std::stoi(outcome.err.substr(outcome.err.find(':', at) + 1)));
  };
  return number(version) + " " + number(slices);
}

// The coded bytes of every video packet (Matroska's own identifiers differ from file to file).
std::vector<std::string> packetHashes(const std::string& file) {
  return framemd5Lines(file, {"-c", "copy"});
}

TEST(ClipEncoding, Ffv1OfLargeFramesIsCodedInSlicesTheThreadsShare) {
  ScratchFolder folder;
  const auto clip = [&](const std::string& size) {
    const std::string in = folder.file(size + ".mp4");
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=" + size + ":rate=25:duration=0.12", "-c:v",
            "libx264", "-pix_fmt", "yuv420p", in});
    return in;
  };
  const std::string large = clip("960x600");
  const auto render = [&](const std::string& in, const std::string& name,
                          const std::vector<std::string>& extra) {
    const std::string out = folder.file(name + ".mkv");
    std::vector<std::string> arguments = {"render", "-q", "-i", in, "-o", out, "--set", "Left=10"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    const Outcome outcome = fxhost(arguments);
    EXPECT_EQ(outcome.exitCode, 0) << name << ": " << outcome.err;
    return out;
  };
  // Sixteen slices whatever the thread count, so the coded frames are the same.
  const std::string one = render(large, "one", {"--threads", "1"});
  const std::string four = render(large, "four", {"--threads", "4"});
  EXPECT_EQ(ffv1Layout(one), "3 16");
  EXPECT_EQ(ffv1Layout(four), "3 16");
  EXPECT_EQ(packetHashes(one), packetHashes(four));
  EXPECT_EQ(frameHashes(one, "bgra"), frameHashes(four, "bgra"));
  // The user's slices or version win; a standard-definition frame is the encoder's to code.
  EXPECT_EQ(ffv1Layout(render(large, "asked", {"--codec-opt", "slices=4"})), "3 4");
  EXPECT_EQ(ffv1Layout(render(large, "version", {"--codec-opt", "level=1"})), "1 1");
  EXPECT_EQ(ffv1Layout(render(clip("720x576"), "small", {})), "0 1");
}

// Sixteen slices of a 16-bit 8K frame are more than the FFV1 encoder takes: it is coded in the
// encoder's own count instead, not refused.
TEST(ClipEncoding, Ffv1SlicesTooLargeForTheEncoderAreItsOwnCount) {
  ScratchFolder folder;
  const std::string in = folder.file("8k.mkv");
  ffmpeg({"-f", "lavfi", "-i", "color=c=gray:size=7680x4320:rate=25:duration=0.04", "-c:v", "ffv1",
          in});
  const std::string out = folder.file("out.mkv");
  const Outcome outcome =
      fxhost({"render", "-q", "-i", in, "-o", out, "--pix-fmt", "gbrap16le", "--set", "Left=10"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  const std::string layout = ffv1Layout(out);
  EXPECT_EQ(layout.substr(0, 2), "3 ") << layout;
  EXPECT_GT(std::stoi(layout.substr(2)), 16) << layout;
}

}  // namespace
}  // namespace fxhost::test
