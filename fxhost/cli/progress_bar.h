// One line on stderr while frames render: frame, total, rate, elapsed, estimated time left.
// Only on a terminal; redrawn a few times a second, not for every frame.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

namespace fxhost::cli {

class ProgressBar {
 public:
  explicit ProgressBar(bool enabled);
  void update(int64_t done, int64_t total);
  // Clears the line, so that what follows starts at its beginning.
  void clear();
  double elapsedSeconds() const;

  // "1:05", "1:02:03"
  static std::string clockText(double seconds);
  static std::string lineText(int64_t done, int64_t total, double seconds, int width);

 private:
  bool enabled_;
  bool drawn_ = false;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point lastDraw_;
};

}  // namespace fxhost::cli
