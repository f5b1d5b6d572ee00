// Image sequences: one file per frame, named by a printf-style pattern as ffmpeg names them
// ("shot.%04d.png", "f%d.png"; "%%" is a percent sign) or by a compositor's padding, one '#' a
// digit ("shot.####.exr" is "shot.%04d.exr"). The frames are every number from the
// first to the last file present, or the range asked for; a gap is an error, not the end.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_error.h"

namespace fxhost {

class SequenceError : public HostError {
 public:
  using HostError::HostError;
};

struct FrameRange {
  int64_t first = 0;
  int64_t last = 0;  // inclusive
};

// "A-B", "A-" (to the end) or "A"; throws HostError naming --frames.
FrameRange parseFrameRange(const std::string& text);

class SequencePattern {
 public:
  // Throws SequenceError when `pattern` has no frame number or more than one.
  explicit SequencePattern(const std::string& pattern);
  static bool isPattern(const std::string& path);

  std::string fileFor(int64_t number) const;
  const std::string& pattern() const { return pattern_; }

  // The frame numbers to read: the range asked for, or the lowest to the highest present; throws
  // SequenceError naming the first missing file, or when none is there.
  std::vector<int64_t> framesPresent(const std::optional<FrameRange>& range) const;
  // Every file of the sequence there now, in frame order.
  std::vector<std::string> filesPresent() const;
  // The lowest frame number present: the sequence's time 0.
  int64_t firstPresent() const;

 private:
  std::vector<int64_t> numbersPresent() const;
  std::optional<int64_t> numberOf(const std::string& fileName) const;

  std::string pattern_;
  std::string directory_;
  std::string prefix_;  // of the file name, after the directory
  std::string suffix_;
  int digits_ = 0;  // %0Nd or N '#': at least N digits, zero-padded; 0 for %d
};

}  // namespace fxhost
