/*
 * Draws one progress line on stderr and redraws it in place. update() builds the text with
 * lineText() and writes it after a carriage return and without a newline, so the next line covers
 * it. drawn_ tells whether a line is on the screen; clear() wipes it and resets the flag, so a
 * later update() draws at once.
 */
#include "progress_bar.h"

#include <unistd.h>

#include <algorithm>
#include <cstdio>

namespace fxhost::cli {

namespace {

constexpr auto kRedrawInterval = std::chrono::milliseconds(250);
constexpr int kBarWidth = 24;

}  // namespace

ProgressBar::ProgressBar(bool enabled)
    : enabled_(enabled), start_(std::chrono::steady_clock::now()), lastDraw_(start_) {}

double ProgressBar::elapsedSeconds() const {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start_).count();
}

std::string ProgressBar::clockText(double seconds) {
  // Rounded before it is split, so 59.6 seconds become 60 and read "1:00", not "0:60".
  const auto whole = static_cast<int64_t>(seconds + 0.5);
  char text[32];
  if (whole >= 3600) {
    std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(whole / 3600),
                  static_cast<long long>(whole / 60 % 60), static_cast<long long>(whole % 60));
  } else {
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(whole / 60),
                  static_cast<long long>(whole % 60));
  }
  return text;
}

std::string ProgressBar::lineText(int64_t done, int64_t total, double seconds, int width) {
  const double rate = seconds > 0 ? static_cast<double>(done) / seconds : 0;
  std::string line = "frame ";
  line += std::to_string(done);
  if (total > 0) {
    line += '/';
    line += std::to_string(total);
    line += " [";
    // With width 24, 50 of 200 frames fill 6 places. The cap keeps the count of dashes below from
    // going negative when done exceeds total.
    const int filled =
        std::min(width, static_cast<int>(static_cast<double>(width) * static_cast<double>(done) /
                                         static_cast<double>(total)));
    line.append(static_cast<size_t>(filled), '#');
    line.append(static_cast<size_t>(width - filled), '-');
    line += ']';
  }
  char numbers[96];
  std::snprintf(numbers, sizeof numbers, " %.1f fps  elapsed %s", rate, clockText(seconds).c_str());
  line += numbers;
  // 50 of 200 frames in 10 seconds are 5 a second, so the 150 left give "0:30".
  if (total > 0 && rate > 0 && done < total) {
    line += "  ETA ";
    line += clockText(static_cast<double>(total - done) / rate);
  }
  return line;
}

void ProgressBar::update(int64_t done, int64_t total) {
  if (!enabled_) return;
  const auto now = std::chrono::steady_clock::now();
  // The first line and the last frame are drawn whatever the interval, so the bar does not stop
  // short of the total.
  if (drawn_ && now - lastDraw_ < kRedrawInterval && done != total) return;
  lastDraw_ = now;
  drawn_ = true;
  std::string line = "\r";
  line += lineText(done, total, elapsedSeconds(), kBarWidth);
  // Erases the rest of the row, where a longer earlier line would show through.
  line += "\033[K";
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, line.data(), line.size());
}

void ProgressBar::clear() {
  if (!enabled_ || !drawn_) return;
  static const char kClear[] = "\r\033[K";
  // One less than the array's size, to leave out the terminating zero.
  [[maybe_unused]] const ssize_t written = ::write(STDERR_FILENO, kClear, sizeof kClear - 1);
  drawn_ = false;
}

}  // namespace fxhost::cli
