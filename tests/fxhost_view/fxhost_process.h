// Runs the fxhost program as a person does and keeps what it printed.
#pragma once

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <vector>

namespace fxhost::testing {

struct ProcessResult {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline std::string shellQuoted(const std::string& text) {
  std::string quoted = "'";
  for (char c : text) {
    if (c == '\'') {
      quoted += "'\\''";
    } else {
      quoted += c;
    }
  }
  quoted += "'";
  return quoted;
}

inline std::string fileText(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// A scratch folder of the running test's own, empty at the start; tests may run side by side.
inline std::filesystem::path scratchFolder(const std::string& name) {
  const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string unique = "fxhost_view_" + std::to_string(getpid()) + "_";
  if (test != nullptr) unique += std::string(test->test_suite_name()) + "." + test->name() + "_";
  for (char& c : unique) {
    if (c == '/') c = '_';
  }
  const auto folder = std::filesystem::path(::testing::TempDir()) / (unique + name);
  std::filesystem::remove_all(folder);
  std::filesystem::create_directories(folder);
  return folder;
}

inline ProcessResult runFxhost(const std::vector<std::string>& args) {
  const auto folder = scratchFolder("process");
  const auto outPath = folder / "stdout";
  const auto errPath = folder / "stderr";
  // Appended piece by piece: GCC 12 misreads " " + std::string at -O3.
  std::string command = shellQuoted(FXHOST_PATH);
  for (const std::string& arg : args) command.append(" ").append(shellQuoted(arg));
  command.append(" >").append(shellQuoted(outPath.string()));
  command.append(" 2>").append(shellQuoted(errPath.string())).append(" </dev/null");
  const int status = std::system(command.c_str());
  ProcessResult result;
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  result.out = fileText(outPath);
  result.err = fileText(errPath);
  return result;
}

}  // namespace fxhost::testing
