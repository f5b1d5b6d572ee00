// The programs the video tests run: fxhost as a user runs it, and ffmpeg/ffprobe to make clips
// and to look into what fxhost wrote.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "image.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"

namespace fxhost::test {

using crop::test_support::ScratchFolder;

using crop::test_support::Outcome;

inline Outcome run(const char* program, const std::vector<std::string>& arguments) {
  return crop::test_support::runForOutcome(program, arguments);
}

inline Outcome fxhost(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin() + 1, CROP_MODULE_PATH);
  return run(FXHOST_PROGRAM, arguments);
}

// ffmpeg quietly, overwriting; a failure fails the test.
inline void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-v", "error", "-nostdin", "-y"});
  const Outcome outcome = run(FFMPEG_PROGRAM, arguments);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
}

// One value per line, as ffprobe prints -show_entries without keys.
inline std::vector<std::string> probe(const std::string& file, const std::string& stream,
                                      const std::string& entries) {
  const Outcome outcome =
      run(FFPROBE_PROGRAM, {"-v", "error", "-select_streams", stream, "-show_entries", entries,
                            "-of", "default=noprint_wrappers=1:nokey=1", file});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::vector<std::string> lines;
  std::istringstream text(outcome.out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

// The lines of ffmpeg's framemd5 of the video, after `options` (pts, duration, size, hash).
inline std::vector<std::string> framemd5Lines(const std::string& file,
                                              const std::vector<std::string>& options) {
  std::vector<std::string> arguments = {"-v", "error", "-nostdin", "-i", file, "-map", "0:v"};
  arguments.insert(arguments.end(), options.begin(), options.end());
  arguments.insert(arguments.end(), {"-f", "framemd5", "-"});
  const Outcome outcome = run(FFMPEG_PROGRAM, arguments);
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::vector<std::string> lines;
  std::istringstream text(outcome.out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

// The decoded content of every video frame, as ffmpeg's per-frame hashes in `pixelFormat`.
inline std::vector<std::string> frameHashes(const std::string& file,
                                            const std::string& pixelFormat) {
  std::vector<std::string> hashes = framemd5Lines(file, {"-pix_fmt", pixelFormat});
  for (std::string& line : hashes) line = line.substr(line.rfind(',') + 1);
  return hashes;
}

// Frame `n` of a clip as RGBA.
inline RgbaImage decodedFrame(const ScratchFolder& folder, const std::string& file, int n) {
  const std::string png = folder.file("decoded-" + std::to_string(n) + ".png");
  ffmpeg({"-i", file, "-vf", "select=eq(n\\," + std::to_string(n) + ")", "-frames:v", "1",
          "-pix_fmt", "rgba", png});
  return readImage(png);
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace fxhost::test
