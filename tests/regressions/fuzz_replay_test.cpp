// Every saved input of a fuzz target, replayed through the target's own checks: the inputs that
// once broke something (cases/<target>/, named for the fault) and the committed seed corpus
// (fuzz/corpus/<target>/), which must keep passing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>
#include <vector>

#include "fuzz_cases.h"

namespace {

namespace fs = std::filesystem;

// The target is the name of the folder the file lies in, and the test looks up its fuzz case by
// that name.
struct SavedInput {
  std::string target;
  fs::path path;
};

void PrintTo(const SavedInput& input, std::ostream* out) { *out << input.path; }

std::vector<SavedInput> savedInputs(const fs::path& root) {
  std::vector<SavedInput> inputs;
  // A missing root gives an empty list instead of an exception from the iterator.
  if (!fs::is_directory(root)) return inputs;
  for (const auto& folder : fs::directory_iterator(root)) {
    if (!folder.is_directory()) continue;
    for (const auto& file : fs::directory_iterator(folder.path())) {
      if (file.is_regular_file())
        inputs.push_back({folder.path().filename().string(), file.path()});
    }
  }
  // Directory iteration has no defined order, so sorting by path keeps the order of the tests the
  // same from run to run.
  std::sort(inputs.begin(), inputs.end(),
            [](const SavedInput& a, const SavedInput& b) { return a.path < b.path; });
  return inputs;
}

std::vector<uint8_t> fileBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// GoogleTest accepts only letters, digits and underscores here, so "a-b.bin" under "x" becomes
// "x_a_b_bin". Names must also be unique within a suite: two files of one target that differ only
// in punctuation would collide. The cast matters because isalnum is undefined for negative char
// values.
std::string testName(const ::testing::TestParamInfo<SavedInput>& info) {
  std::string name = info.param.target + "_" + info.param.path.filename().string();
  for (char& c : name) {
    if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
  }
  return name;
}

class SavedInputTest : public ::testing::TestWithParam<SavedInput> {};

TEST_P(SavedInputTest, PassesEveryCheckOfItsTarget) {
  const SavedInput& input = GetParam();
  // A folder that matches no target fails its tests, so a renamed target cannot silently drop its
  // saved inputs.
  const crop::fuzz::FuzzCase* fuzzCase = crop::fuzz::findFuzzCase(input.target);
  ASSERT_NE(fuzzCase, nullptr) << "no fuzz target named " << input.target;
  const std::vector<uint8_t> bytes = fileBytes(input.path);
  // An empty string means that every check passed; otherwise the text is shown as the failure.
  EXPECT_EQ(fuzzCase->run(bytes.data(), bytes.size()), "") << input.path;
}

INSTANTIATE_TEST_SUITE_P(Fault, SavedInputTest,
                         ::testing::ValuesIn(savedInputs(REGRESSION_CASES_DIR)), testName);
INSTANTIATE_TEST_SUITE_P(Seed, SavedInputTest, ::testing::ValuesIn(savedInputs(FUZZ_CORPUS_DIR)),
                         testName);

}  // namespace
