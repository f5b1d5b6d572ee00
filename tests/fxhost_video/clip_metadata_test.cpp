// What a clip says about itself reaches the output: field order and colour in the container and
// in the codec's own headers, and the tags a person looks for (timecode, title, creation time,
// chapters, languages). Checked with ffprobe on what fxhost wrote.
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>

#include "video_support.h"

namespace fxhost::test {
namespace {

// The bytes of the first video packet, as the muxer stored it.
std::string firstPacket(const ScratchFolder& folder, const std::string& file) {
  const std::string data = folder.file("packets.bin");
  ffmpeg({"-i", file, "-map", "0:v", "-c", "copy", "-frames:v", "1", "-f", "data", data});
  std::ifstream in(data, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ClipMetadata, FieldOrderAndColourReachTheContainerAndTheCodecHeaders) {
  ScratchFolder folder;
  const std::string in = folder.file("tff.mkv");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-vf", "setfield=tff",
          "-field_order", "tt", "-color_primaries", "bt709", "-color_trc", "bt709", "-colorspace",
          "bt709", "-color_range", "tv", "-c:v", "ffv1", in});
  const std::string entries =
      "stream=field_order,color_primaries,color_transfer,color_space,color_range";
  struct Case {
    const char* extension;
    std::vector<std::string> container;  // as ffprobe lists `entries`
    const char* elementary;  // the video alone in a container of no tags of its own, or ""
    std::vector<std::string> codec;
  };
  const std::vector<std::string> tagged = {"tv", "bt709", "bt709", "bt709", "tt"};
  const Case cases[] = {
      // ProRes: its frame headers, read below.
      {"mov", tagged, "", {}},
      {"mp4", tagged, "h264", tagged},
      // WebM has no field order, and VP9's header tells the matrix and range only.
      {"webm", {"tv", "bt709", "bt709", "bt709", "unknown"}, "ivf", {"tv", "bt709"}},
      // FFV1 in RGB: the matrix is RGB's, the range full; no colour in its own headers.
      {"mkv", {"pc", "gbr", "bt709", "bt709", "tt"}, "", {}},
  };
  for (const Case& c : cases) {
    const std::string out = folder.file(std::string("out.") + c.extension);
    const Outcome outcome = fxhost({"render", "-i", in, "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(probe(out, "v:0", entries), c.container) << c.extension;
    if (*c.elementary != 0) {
      const std::string raw = folder.file(std::string("raw.") + c.elementary);
      ffmpeg({"-i", out, "-map", "0:v", "-c", "copy", raw});
      const auto all = probe(raw, "v:0", entries);
      EXPECT_EQ(std::vector<std::string>(all.begin(), all.begin() + c.codec.size()), c.codec)
          << c.extension;
    }
  }
  // A ProRes frame header: 'icpf' at 4, then the interlace mode (bits 2-3 of byte 20: 1 is
  // upper field first), primaries, transfer and matrix at 22, 23 and 24 (1: BT.709).
  const std::string frame = firstPacket(folder, folder.file("out.mov"));
  ASSERT_GT(frame.size(), 25u);
  EXPECT_EQ(frame.substr(4, 4), "icpf");
  EXPECT_EQ((static_cast<uint8_t>(frame[20]) >> 2) & 3, 1);
  EXPECT_EQ(static_cast<int>(frame[22]), 1);
  EXPECT_EQ(static_cast<int>(frame[23]), 1);
  EXPECT_EQ(static_cast<int>(frame[24]), 1);
}

TEST(ClipMetadata, TimecodeTagsChaptersAndLanguagesAreCopied) {
  ScratchFolder folder;
  const std::string chapters = folder.file("chapters.txt");
  std::ofstream(chapters) << ";FFMETADATA1\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=0\nEND=200\n"
                             "title=Opening\n[CHAPTER]\nTIMEBASE=1/1000\nSTART=200\nEND=400\n"
                             "title=Harbour\n";
  const std::string in = folder.file("shot.mov");
  ffmpeg({"-f",
          "lavfi",
          "-i",
          "testsrc2=size=64x48:rate=25:duration=0.4",
          "-f",
          "lavfi",
          "-i",
          "sine=duration=0.4",
          "-i",
          chapters,
          "-map",
          "0",
          "-map",
          "1",
          "-map_metadata",
          "2",
          "-map_chapters",
          "2",
          "-c:v",
          "ffv1",
          "-c:a",
          "pcm_s16le",
          "-timecode",
          "01:02:03:04",
          "-metadata",
          "title=Night harbour",
          "-metadata",
          "creation_time=2024-05-06T07:08:09.000000Z",
          "-metadata:s:v:0",
          "language=eng",
          "-metadata:s:a:0",
          "language=fra",
          in});
  for (const char* extension : {"mov", "mkv"}) {
    const std::string out = folder.file(std::string("out.") + extension);
    const Outcome outcome = fxhost({"render", "-i", in, "-o", out});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    const std::string mkv = std::string(extension) == "mkv" ? "TIMECODE" : "timecode";
    EXPECT_EQ(probe(out, "v:0", "stream_tags=language," + mkv),
              (std::vector<std::string>{"eng", "01:02:03:04"}))
        << extension;
    EXPECT_EQ(probe(out, "a:0", "stream_tags=language"), std::vector<std::string>{"fra"});
    EXPECT_EQ(probe(out, "v:0", "format_tags=title"), std::vector<std::string>{"Night harbour"});
    EXPECT_EQ(probe(out, "v:0", "format_tags=creation_time"),
              std::vector<std::string>{"2024-05-06T07:08:09.000000Z"})
        << extension;
    EXPECT_EQ(probe(out, "v:0", "chapter=start_time,end_time:chapter_tags=title"),
              (std::vector<std::string>{"0.000000", "0.200000", "Opening", "0.200000", "0.400000",
                                        "Harbour"}))
        << extension;
  }
  // From frame 5 on, the output begins 5 frames later in the timecode.
  const std::string later = folder.file("later.mkv");
  const Outcome part = fxhost({"render", "-i", in, "-o", later, "--frames", "5-"});
  ASSERT_EQ(part.exitCode, 0) << part.err;
  EXPECT_EQ(probe(later, "v:0", "stream_tags=TIMECODE"), std::vector<std::string>{"01:02:03:09"});
  // QuickTime's timecode is a track of its own (beside the chapters' text track).
  const auto tracks = probe(folder.file("out.mov"), "d", "stream=codec_tag_string");
  const auto tmcd = std::find(tracks.begin(), tracks.end(), "tmcd");
  ASSERT_NE(tmcd, tracks.end());
  const auto index = std::to_string(tmcd - tracks.begin());
  EXPECT_EQ(probe(folder.file("out.mov"), "d:" + index, "stream_tags=timecode"),
            std::vector<std::string>{"01:02:03:04"});
}

}  // namespace
}  // namespace fxhost::test
