// A folder of the running test's own, empty at the start and removed with everything in it.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace crop::test_support {

class ScratchFolder {
 public:
  // Named after the test so leftovers say whose they are; the random suffix keeps folders of
  // the same test, and of tests run side by side, apart.
  explicit ScratchFolder(std::string_view tag = "scratch") {
    std::string stem;
    if (const auto* test = ::testing::UnitTest::GetInstance()->current_test_info()) {
      stem.append(test->test_suite_name()).append(".").append(test->name()).append("_");
    } else {
      stem.append("crop_");
    }
    stem.append(tag);
    std::replace(stem.begin(), stem.end(), '/', '_');
    if (stem.size() > 200) stem.resize(200);
    std::string pattern = (std::filesystem::path(::testing::TempDir()) / stem).string();
    pattern.append("-XXXXXX");
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
    path_ = pattern;
  }
  ~ScratchFolder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  ScratchFolder(const ScratchFolder&) = delete;
  ScratchFolder& operator=(const ScratchFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  std::string file(const std::string& name) const { return (path_ / name).string(); }
  // Names of the files in the folder, sorted.
  std::vector<std::string> entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(path_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

 private:
  std::filesystem::path path_;
};

// The whole file; empty when it cannot be read.
inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace crop::test_support
