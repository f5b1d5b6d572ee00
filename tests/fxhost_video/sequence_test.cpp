// Image sequences: patterns, the frames present, ranges, and gaps.
#include <gtest/gtest.h>

#include <fstream>

#include "scratch_folder.h"
#include "sequence_io.h"

namespace fxhost {
namespace {

using crop::test_support::ScratchFolder;

// The temporary stream is closed at the end of the statement, so the file is on disk before the
// next line runs. Only its name matters here.
void touch(const std::string& path) { std::ofstream(path) << "x"; }

// Gives back the text of a HostError; other exceptions pass through and fail the test. "no error"
// contains none of the texts searched for, so a call that does not throw fails as well.
std::string message(const std::function<void()>& run) {
  try {
    run();
  } catch (const HostError& error) {
    return error.what();
  }
  return "no error";
}

TEST(Sequence, PatternsNameFilesAsFfmpegDoes) {
  EXPECT_EQ(SequencePattern("a/shot.%04d.exr").fileFor(7), "a/shot.0007.exr");
  EXPECT_EQ(SequencePattern("f%d.png").fileFor(12), "f12.png");
  // The width is a minimum, so a longer number is written whole, and %% stands for one percent
  // sign.
  EXPECT_EQ(SequencePattern("100%%_%03d.png").fileFor(12345), "100%_12345.png");
  EXPECT_TRUE(SequencePattern::isPattern("x/%04d.png"));
  EXPECT_FALSE(SequencePattern::isPattern("100%%.png"));
  EXPECT_FALSE(SequencePattern::isPattern("%04d/frame.png"));  // the number is in the file name
  // A second number field is refused, as a single frame number has to fill the pattern.
  EXPECT_THROW(SequencePattern("a%d_%d.png"), SequenceError);
  EXPECT_THROW(SequencePattern("a%4d.png"), SequenceError);  // padded with spaces: not a file name
}

TEST(Sequence, TheFramesAreFromTheFirstFilePresentToTheLast) {
  ScratchFolder folder;
  for (int n : {3, 4, 5, 6})
    touch(folder.file("s." + std::string(n < 10 ? "000" : "00") + std::to_string(n) + ".png"));
  touch(folder.file("s.05.png"));     // another pattern's file
  touch(folder.file("s.00007.png"));  // likewise: five digits with a leading zero
  touch(folder.file("other.0001.png"));
  const SequencePattern pattern(folder.file("s.%04d.png"));
  EXPECT_EQ(pattern.framesPresent(std::nullopt), (std::vector<int64_t>{3, 4, 5, 6}));
  EXPECT_EQ(pattern.framesPresent(FrameRange{4, 5}), (std::vector<int64_t>{4, 5}));
  // INT64_MAX is the open end that parseFrameRange gives for "5-": it stops at the last file
  // present and reports nothing missing.
  EXPECT_EQ(pattern.framesPresent(FrameRange{5, INT64_MAX}), (std::vector<int64_t>{5, 6}));
}

TEST(Sequence, AMissingFrameIsNamed) {
  ScratchFolder folder;
  for (int n : {1, 2, 4}) touch(folder.file("s" + std::to_string(n) + ".png"));
  const SequencePattern pattern(folder.file("s%d.png"));
  EXPECT_NE(message([&] {
              pattern.framesPresent(std::nullopt);
            }).find("frame 3 of the sequence is missing"),
            std::string::npos);
  // Frames 3, 5 and 6 are absent here, and the first of them is the one named.
  EXPECT_NE(message([&] {
              pattern.framesPresent(FrameRange{1, 6});
            }).find("frame 3"),
            std::string::npos);
  // An end given as a number is a demand: 4 is the last file, so 5 is reported and the range is
  // not cut short.
  EXPECT_NE(message([&] {
              pattern.framesPresent(FrameRange{4, 6});
            }).find("frame 5"),
            std::string::npos);
  EXPECT_NE(message([&] {
              pattern.framesPresent(FrameRange{7, 9});
            }).find("no file of the sequence"),
            std::string::npos);
}

TEST(Sequence, FrameRangesAreRead) {
  EXPECT_EQ(parseFrameRange("3-7").first, 3);
  EXPECT_EQ(parseFrameRange("3-7").last, 7);
  EXPECT_EQ(parseFrameRange("5").last, 5);
  EXPECT_EQ(parseFrameRange("5-").last, INT64_MAX);
  // In turn: empty, backwards, not numbers, no first frame, and one part too many.
  for (const char* bad : {"", "7-3", "a-b", "-3", "1-2-3"}) {
    EXPECT_THROW(parseFrameRange(bad), HostError) << bad;
  }
}

}  // namespace
}  // namespace fxhost
