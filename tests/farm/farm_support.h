// What the farm's tests share: fxhost and ffmpeg run as a user runs them, a small clip made by
// ffmpeg at test time, and the frames of a file as ffmpeg's per-frame hashes.
#pragma once

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"

namespace fxhost::farm::test {

using crop::test_support::ScratchFolder;

using crop::test_support::Outcome;

inline Outcome run(const std::string& program, const std::vector<std::string>& arguments) {
  return crop::test_support::runForOutcome(program, arguments);
}

// fxhost COMMAND [SUBCOMMAND] ARGS: the module is found beside the program.
inline Outcome fxhost(const std::vector<std::string>& arguments) {
  return run(FXHOST_PROGRAM, arguments);
}

inline void ffmpeg(std::vector<std::string> arguments) {
  arguments.insert(arguments.begin(), {"-v", "error", "-nostdin", "-y"});
  const Outcome outcome = run(FFMPEG_PROGRAM, arguments);
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
}

// A clip of `frames` small frames (160x120, 25 fps) with a tone, a title and a timecode.
inline void makeClip(const std::string& path, int frames, const std::vector<std::string>& codec) {
  const std::string seconds = std::to_string(frames / 25.0);
  std::vector<std::string> arguments = {
      "-f",        "lavfi",
      "-i",        "testsrc2=size=160x120:rate=25:duration=" + seconds,
      "-f",        "lavfi",
      "-i",        "sine=frequency=440:duration=" + seconds,
      "-metadata", "title=farm source",
      "-timecode", "01:00:00:00"};
  arguments.insert(arguments.end(), codec.begin(), codec.end());
  arguments.push_back(path);
  ffmpeg(arguments);
}

// Lines of ffmpeg's framemd5 of the video, without its header: pts, duration, size and hash.
inline std::vector<std::string> frameLines(const std::string& file) {
  const Outcome outcome = run(FFMPEG_PROGRAM, {"-v", "error", "-nostdin", "-i", file, "-map", "0:v",
                                               "-f", "framemd5", "-"});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::vector<std::string> lines;
  std::istringstream text(outcome.out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty() && line[0] != '#') lines.push_back(line);
  }
  return lines;
}

inline std::vector<std::string> probe(const std::string& file, const std::string& entries) {
  const Outcome outcome = run(FFPROBE_PROGRAM, {"-v", "error", "-show_entries", entries, "-of",
                                                "default=noprint_wrappers=1", file});
  EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
  std::vector<std::string> lines;
  std::istringstream text(outcome.out);
  for (std::string line; std::getline(text, line);) {
    if (!line.empty()) lines.push_back(line);
  }
  return lines;
}

inline bool contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

}  // namespace fxhost::farm::test
