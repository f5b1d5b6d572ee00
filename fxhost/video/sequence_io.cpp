/*
 * Reads frame ranges and file name patterns, and matches patterns against the files in a folder.
 * The SequencePattern constructor splits a name into prefix, digit count and suffix; fileFor joins
 * them around a number and numberOf takes them apart again, accepting only names fileFor would
 * produce. The listing methods all build on numbersPresent, which reads the folder anew at each
 * call.
 */
#include "sequence_io.h"

#include <algorithm>
#include <filesystem>
#include <system_error>

namespace fxhost {

namespace {

// Compares plain characters, so neither the locale nor a negative char matters as it would with
// std::isdigit.
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A whole number of at most 15 digits.
bool parseCount(const std::string& text, int64_t& value) {
  // The limit on digits keeps std::stoll from overflowing, and signs or spaces are refused because
  // they are not digits.
  if (text.empty() || text.size() > 15 || !std::all_of(text.begin(), text.end(), isDigit)) {
    return false;
  }
  value = std::stoll(text);
  return true;
}

}  // namespace

FrameRange parseFrameRange(const std::string& text) {
  const size_t dash = text.find('-');
  FrameRange range;
  // "10-20" gives 10 to 20, "10-" runs from 10 with no end (INT64_MAX), and "7" is 7 to 7. "-5"
  // fails on its empty first part, "1-2-3" because "2-3" is no number.
  const bool parsed =
      dash == std::string::npos
          ? parseCount(text, range.first)
          : parseCount(text.substr(0, dash), range.first) &&
                (dash + 1 == text.size() || parseCount(text.substr(dash + 1), range.last));
  if (dash == std::string::npos) range.last = range.first;
  if (dash != std::string::npos && dash + 1 == text.size()) range.last = INT64_MAX;
  if (!parsed || range.last < range.first) {
    throw HostError("--frames '" + text + "': expected A-B, A- or A (frame numbers, A <= B)");
  }
  return range;
}

bool SequencePattern::isPattern(const std::string& path) {
  const std::string name = std::filesystem::path(path).filename().string();
  if (name.find('#') != std::string::npos) return true;
  // "%%" stands for a plain percent sign and is stepped over, so "100%%d.png" is no pattern. "%4d"
  // does count as one here, and the constructor then rejects it with a message.
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] != '%') continue;
    if (i + 1 < name.size() && name[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < name.size() && isDigit(name[j])) ++j;
    if (j < name.size() && name[j] == 'd') return true;
  }
  return false;
}

// Text gathers in literal, which becomes the prefix at the frame number and the suffix at the end:
// "a%%b_%04d.exr" gives "a%b_", 4 digits and ".exr". A digits_ of 0, from %d, means no padding.
SequencePattern::SequencePattern(const std::string& pattern) : pattern_(pattern) {
  const std::filesystem::path path(pattern);
  directory_ = path.parent_path().string();
  const std::string name = path.filename().string();
  std::string literal;
  bool found = false;
  for (size_t i = 0; i < name.size(); ++i) {
    if (name[i] == '#') {
      // A compositor's padding: one '#' a digit, "####" as %04d.
      size_t j = i;
      while (j < name.size() && name[j] == '#') ++j;
      if (found) {
        throw SequenceError("'" + pattern + "': a sequence has one frame number, #### or %04d");
      }
      found = true;
      digits_ = static_cast<int>(j - i);
      if (digits_ > 15) throw SequenceError("'" + pattern + "': at most 15 digits");
      prefix_ = literal;
      literal.clear();
      // Back to the last '#', since the loop's own step moves past it.
      i = j - 1;
      continue;
    }
    if (name[i] != '%') {
      literal += name[i];
      continue;
    }
    if (i + 1 < name.size() && name[i + 1] == '%') {
      literal += '%';
      ++i;
      continue;
    }
    size_t j = i + 1;
    while (j < name.size() && isDigit(name[j])) ++j;
    // A width needs a leading zero, because %4d would pad with spaces, and a second frame number
    // is refused.
    if (j >= name.size() || name[j] != 'd' || found || (j > i + 1 && name[i + 1] != '0')) {
      throw SequenceError("'" + pattern + "': a sequence has one frame number, %d, %0Nd or ####");
    }
    found = true;
    digits_ = j > i + 1 ? std::stoi(name.substr(i + 1, j - i - 1)) : 0;
    if (digits_ > 15) throw SequenceError("'" + pattern + "': at most 15 digits");
    prefix_ = literal;
    literal.clear();
    i = j;
  }
  if (!found) throw SequenceError("'" + pattern + "' has no frame number (%04d or ####)");
  suffix_ = literal;
}

std::string SequencePattern::fileFor(int64_t number) const {
  std::string digits = std::to_string(number);
  // The width is a minimum: with 4 digits, 7 becomes "0007" and 12345 stays as it is.
  if (static_cast<int>(digits.size()) < digits_) {
    digits.insert(0, static_cast<size_t>(digits_) - digits.size(), '0');
  }
  const std::string name = prefix_ + digits + suffix_;
  return directory_.empty() ? name : (std::filesystem::path(directory_) / name).string();
}

// With 4 digits, "0007" and "12345" are taken, but "7" is too short and "00012" has a zero too
// many; with none, "07" is refused. So no two names in a folder give the same number.
std::optional<int64_t> SequencePattern::numberOf(const std::string& fileName) const {
  // The name must be longer than prefix and suffix together, so that they cannot overlap and
  // something is left for the number.
  if (fileName.size() <= prefix_.size() + suffix_.size() || fileName.rfind(prefix_, 0) != 0 ||
      fileName.compare(fileName.size() - suffix_.size(), suffix_.size(), suffix_) != 0) {
    return std::nullopt;
  }
  const std::string digits =
      fileName.substr(prefix_.size(), fileName.size() - prefix_.size() - suffix_.size());
  int64_t number = 0;
  if (!parseCount(digits, number)) return std::nullopt;
  // Written as the pattern writes it, or it is another file.
  if (digits_ == 0 ? digits != std::to_string(number)
                   : (static_cast<int>(digits.size()) < digits_ ||
                      (static_cast<int>(digits.size()) > digits_ && digits[0] == '0'))) {
    return std::nullopt;
  }
  return number;
}

std::vector<int64_t> SequencePattern::numbersPresent() const {
  std::vector<int64_t> present;
  std::error_code error;
  const std::filesystem::path folder = directory_.empty() ? "." : directory_;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    if (const auto number = numberOf(entry.path().filename().string())) {
      present.push_back(*number);
    }
  }
  // A folder that cannot be opened gives an empty loop rather than an exception, so the error is
  // looked at afterwards.
  if (error) {
    throw SequenceError("cannot list '" + folder.string() + "' for '" + pattern_ +
                        "': " + error.message());
  }
  // Directory order is unspecified, while firstPresent and framesPresent need ascending numbers.
  std::sort(present.begin(), present.end());
  return present;
}

std::vector<std::string> SequencePattern::filesPresent() const {
  std::vector<std::string> files;
  for (const int64_t number : numbersPresent()) files.push_back(fileFor(number));
  return files;
}

int64_t SequencePattern::firstPresent() const {
  const std::vector<int64_t> present = numbersPresent();
  if (present.empty()) throw SequenceError("no file of the sequence '" + pattern_ + "' is there");
  return present.front();
}

// Unlike filesPresent, this one allows no gaps: the result is each frame from first to last, or an
// exception naming the first missing one.
std::vector<int64_t> SequencePattern::framesPresent(const std::optional<FrameRange>& range) const {
  std::vector<int64_t> present = numbersPresent();
  if (range) {
    present.erase(std::remove_if(present.begin(), present.end(),
                                 [&](int64_t n) { return n < range->first || n > range->last; }),
                  present.end());
  }
  if (present.empty()) {
    throw SequenceError(
        "no file of the sequence '" + pattern_ + "'" +
        (range ? " in frames " + std::to_string(range->first) + "-" +
                     (range->last == INT64_MAX ? std::string() : std::to_string(range->last))
               : std::string()) +
        " is there");
  }
  const int64_t first = range ? range->first : present.front();
  const int64_t last = range && range->last != INT64_MAX ? range->last : present.back();
  // Walks the sorted numbers until one is not the next expected. For range 1-5 with 1, 2, 4 and 5
  // there, it stops at 3. If the files end early, expected is still within the range and is
  // reported as well; a complete run leaves it at last + 1.
  int64_t expected = first;
  for (const int64_t number : present) {
    if (number != expected) break;
    ++expected;
  }
  if (expected <= last) {
    throw SequenceError("frame " + std::to_string(expected) + " of the sequence is missing: no '" +
                        fileFor(expected) + "' between frames " + std::to_string(first) + " and " +
                        std::to_string(last));
  }
  std::vector<int64_t> frames;
  for (int64_t n = first; n <= last; ++n) frames.push_back(n);
  return frames;
}

}  // namespace fxhost
