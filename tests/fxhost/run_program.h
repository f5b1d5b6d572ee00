// Runs a program as a subprocess and collects what it printed and how it ended.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace fxhost::testing {

struct ProgramResult {
  int exitCode = -1;  // -1 when it did not exit normally
  std::string out;
  std::string err;
};

// Gives an empty string when the file cannot be opened.
inline std::string readWhole(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The first argument is both the program's path and its argv[0]; execv does not search PATH.
// Output goes to files instead of pipes, so waiting before reading cannot stall on a full pipe.
inline ProgramResult runProgram(const std::vector<std::string>& arguments) {
  const auto directory = std::filesystem::temp_directory_path();
  const std::string stem = "fxhost-run-" + std::to_string(getpid()) + "-";
  const auto outPath = directory / (stem + "out");
  const auto errPath = directory / (stem + "err");
  const pid_t child = fork();
  if (child == 0) {
    const int out = open(outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    const int err = open(errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    std::vector<char*> argv;
    for (const auto& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    // Reached only if execv fails. _exit skips the exit handlers and buffered output copied from
    // the parent; the caller sees exit code 127.
    _exit(127);
  }
  ProgramResult result;
  int status = 0;
  waitpid(child, &status, 0);
  // A program ended by a signal keeps the -1.
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  result.out = readWhole(outPath);
  result.err = readWhole(errPath);
  std::filesystem::remove(outPath);
  std::filesystem::remove(errPath);
  return result;
}

}  // namespace fxhost::testing
