// A clip's geometry reaches the effect and the output: its pixel aspect (the render call's pixel
// aspect field and the output's sample aspect ratio) and its display turn (rendered upright, so
// that "Left" is the left a player shows).
#include <gtest/gtest.h>

#include <filesystem>

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/display.h>
}

#include "video_support.h"

namespace fxhost::test {
namespace {

// The clip copied into a .mov whose video stream carries a display matrix turning it
// counter-clockwise by `degrees`, as a camera writes one (ffmpeg's command line writes only
// quarter turns).
void remuxTurned(const std::string& in, const std::string& out, double degrees) {
  AVFormatContext* input = nullptr;
  av_log_set_level(AV_LOG_ERROR);
  ASSERT_EQ(avformat_open_input(&input, in.c_str(), nullptr, nullptr), 0);
  ASSERT_GE(avformat_find_stream_info(input, nullptr), 0);
  AVFormatContext* output = nullptr;
  ASSERT_GE(avformat_alloc_output_context2(&output, nullptr, nullptr, out.c_str()), 0);
  AVStream* stream = avformat_new_stream(output, nullptr);
  avcodec_parameters_copy(stream->codecpar, input->streams[0]->codecpar);
  stream->codecpar->codec_tag = 0;
  stream->time_base = input->streams[0]->time_base;
  auto* matrix = reinterpret_cast<int32_t*>(
      av_stream_new_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, 9 * sizeof(int32_t)));
  ASSERT_NE(matrix, nullptr);
  av_display_rotation_set(matrix, degrees);
  ASSERT_GE(avio_open(&output->pb, out.c_str(), AVIO_FLAG_WRITE), 0);
  ASSERT_GE(avformat_write_header(output, nullptr), 0);
  AVPacket* packet = av_packet_alloc();
  while (av_read_frame(input, packet) >= 0) {
    if (packet->stream_index == 0) {
      av_packet_rescale_ts(packet, input->streams[0]->time_base, stream->time_base);
      packet->pos = -1;
      ASSERT_GE(av_interleaved_write_frame(output, packet), 0);
    }
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  av_write_trailer(output);
  avio_closep(&output->pb);
  avformat_free_context(output);
  avformat_close_input(&input);
}

// The alpha of row `y`, as a string of levels.
std::vector<int> alphaRow(const RgbaImage& image, int y) {
  std::vector<int> row;
  for (int x = 0; x < image.width; ++x) row.push_back(image.pixel(x, y)[3]);
  return row;
}

TEST(ClipGeometry, AnamorphicClipKeepsItsPixelAspectAndTheEffectWorksInIt) {
  ScratchFolder folder;
  // PAL 16:9: Matroska keeps the shown width, 1024, which only a full-size frame makes exact.
  const std::string pal = folder.file("pal.mkv");
  ffmpeg({"-f", "lavfi", "-i", "color=c=white:size=720x576:rate=25:duration=0.12", "-vf",
          "setsar=64/45", "-c:v", "ffv1", pal});
  for (const char* extension : {"mov", "mp4", "mkv", "webm"}) {
    const std::string out = folder.file(std::string("out.") + extension);
    const Outcome outcome = fxhost({"render", "-i", pal, "-o", out, "--set", "Left=25"});
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    EXPECT_EQ(probe(out, "v:0", "stream=sample_aspect_ratio"), std::vector<std::string>{"64:45"})
        << extension;
  }
  const std::string in = folder.file("anamorphic.mkv");
  ffmpeg({"-f", "lavfi", "-i", "color=c=white:size=64x48:rate=25:duration=0.2", "-vf",
          "setsar=64/45", "-c:v", "ffv1", in});
  // The feather is measured in shown pixels: a still rendered with the same pixel aspect has
  // the same edge, and the clip's differs from a square-pixel render of it.
  const std::vector<std::string> feather = {"--set", "Left=25", "--set", "Edge Feather=12"};
  const auto render = [&](const std::string& input, const std::string& output,
                          std::vector<std::string> more) {
    std::vector<std::string> arguments = {"render", "-i", input, "-o", output};
    arguments.insert(arguments.end(), feather.begin(), feather.end());
    arguments.insert(arguments.end(), more.begin(), more.end());
    const Outcome outcome = fxhost(arguments);
    EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  };
  const std::string clip = folder.file("feather.mkv");
  render(in, clip, {});
  const std::string square = folder.file("square.mkv");
  render(in, square, {"--pixel-aspect", "1/1"});
  EXPECT_EQ(probe(square, "v:0", "stream=sample_aspect_ratio"), std::vector<std::string>{"1:1"});
  const std::string picture = folder.file("white.png");
  ffmpeg({"-f", "lavfi", "-i", "color=c=white:size=64x48", "-frames:v", "1", picture});
  const std::string still = folder.file("still.png");
  render(picture, still, {"--pixel-aspect", "64/45"});

  const std::vector<int> clipEdge = alphaRow(decodedFrame(folder, clip, 2), 24);
  EXPECT_EQ(clipEdge, alphaRow(readImage(still), 24));
  EXPECT_NE(clipEdge, alphaRow(decodedFrame(folder, square, 2), 24));
}

TEST(ClipGeometry, ATurnedClipRendersUprightAsPlayersShowIt) {
  ScratchFolder folder;
  const std::string stored = folder.file("stored.mkv");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v", "ffv1", stored});
  // Tagged upper field first: on its side it has no fields left; half a turn makes its last
  // row, an odd one, the first.
  const std::string fields = folder.file("fields.mkv");
  ffmpeg({"-i", stored, "-c", "copy", "-field_order", "tt", fields});
  for (const double degrees : {90.0, -90.0, 180.0}) {
    const std::string turned = folder.file("turned.mov");
    remuxTurned(stored, turned, degrees);
    const std::string out = folder.file("out.mkv");
    const Outcome plain = fxhost({"render", "-i", turned, "-o", out});
    ASSERT_EQ(plain.exitCode, 0) << plain.err;
    // As ffmpeg shows the source (it turns it by its matrix), exactly: nothing left to turn.
    EXPECT_EQ(frameHashes(out, "rgb24"), frameHashes(turned, "rgb24")) << degrees;
    EXPECT_TRUE(probe(out, "v:0", "stream_side_data=rotation").empty()) << degrees;
    const bool sideways = degrees != 180.0;
    EXPECT_EQ(probe(out, "v:0", "stream=width,height"),
              (std::vector<std::string>{sideways ? "48" : "64", sideways ? "64" : "48"}));
    const std::string turnedFields = folder.file("turned-fields.mov");
    remuxTurned(fields, turnedFields, degrees);
    const std::string fieldsOut = folder.file("fields-out.mkv");
    ASSERT_EQ(fxhost({"render", "-i", turnedFields, "-o", fieldsOut}).exitCode, 0);
    EXPECT_EQ(probe(fieldsOut, "v:0", "stream=field_order"),
              std::vector<std::string>{sideways ? "progressive" : "bb"})
        << degrees;

    // Workers that code their own frames (ProRes) turn them in buffers they share: the same file
    // as one thread's.
    std::vector<std::string> files;
    for (const char* threads : {"1", "4"}) {
      const std::string mov = folder.file(std::string("out") + threads + ".mov");
      ASSERT_EQ(fxhost({"render", "-i", turned, "-o", mov, "--threads", threads}).exitCode, 0);
      files.push_back(crop::test_support::fileText(mov));
    }
    ASSERT_GT(files[0].size(), 1000u);
    EXPECT_TRUE(files[1] == files[0]) << degrees;

    // "Left" is the shown picture's left.
    const Outcome cropped = fxhost({"render", "-i", turned, "-o", out, "--set", "Left=50"});
    ASSERT_EQ(cropped.exitCode, 0) << cropped.err;
    const RgbaImage frame = decodedFrame(folder, out, 1);
    EXPECT_EQ(frame.pixel(2, frame.height / 2)[3], 0) << degrees;
    EXPECT_EQ(frame.pixel(frame.width - 3, frame.height / 2)[3], 255) << degrees;
  }
}

TEST(ClipGeometry, ATurnThatIsNotAQuarterIsRefusedBeforeAnyFrame) {
  ScratchFolder folder;
  const std::string stored = folder.file("stored.mkv");
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-c:v", "ffv1", stored});
  const std::string turned = folder.file("tilted.mov");
  remuxTurned(stored, turned, 30);
  const std::string out = folder.file("out.mkv");
  const Outcome outcome = fxhost({"render", "-i", turned, "-o", out});
  EXPECT_NE(outcome.exitCode, 0);
  EXPECT_TRUE(contains(outcome.err, "turned 30 degrees")) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, "only quarter turns")) << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace fxhost::test
