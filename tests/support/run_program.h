// Runs a program as a subprocess, without a shell, and keeps what it printed and how it ended.
#pragma once

#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "scratch_folder.h"

extern char** environ;

namespace crop::test_support {

struct RunOptions {
  // Otherwise the child shares the test's stdin.
  bool stdinFromNull = false;
  // A file the child reads as its stdin (before stdinFromNull).
  std::string stdinPath;
  // For programs whose stdout is large and of no interest.
  bool discardStdout = false;
  // A child still running after this many seconds is killed (0: wait for ever).
  int timeoutSeconds = 0;
};

struct RunResult {
  bool started = false;
  int exitCode = -1;  // -1 when it did not exit normally
  int signal = 0;     // the signal that ended it, if one did
  std::string out;
  std::string err;

  bool timedOut = false;  // killed by us when RunOptions::timeoutSeconds ran out

  bool killed() const { return signal != 0; }
};

// arguments[0] is the program's path; it is not looked up in PATH.
inline RunResult runProgram(const std::vector<std::string>& arguments,
                            const RunOptions& options = {}) {
  RunResult result;
  if (arguments.empty()) return result;
  // Outside any folder the caller lists.
  const ScratchFolder capture("run");
  const std::string outPath = options.discardStdout ? "/dev/null" : capture.file("stdout");
  const std::string errPath = capture.file("stderr");
  std::vector<std::string> copies = arguments;
  std::vector<char*> argv;
  for (auto& argument : copies) argv.push_back(argument.data());
  argv.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!options.stdinPath.empty()) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, options.stdinPath.c_str(), O_RDONLY,
                                     0);
  } else if (options.stdinFromNull) {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t child = 0;
  const int spawned = posix_spawn(&child, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return result;
  result.started = true;
  int status = 0;
  if (options.timeoutSeconds > 0) {
    constexpr int kPollMicroseconds = 10000;
    for (long waited = 0;; waited += kPollMicroseconds) {
      const pid_t ended = ::waitpid(child, &status, WNOHANG);
      if (ended == child || (ended < 0 && errno != EINTR)) break;
      if (waited >= options.timeoutSeconds * 1000000L && !result.timedOut) {
        ::kill(child, SIGKILL);
        result.timedOut = true;
      }
      ::usleep(kPollMicroseconds);
    }
  } else {
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
  }
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!options.discardStdout) result.out = fileText(outPath);
  result.err = fileText(errPath);
  return result;
}

// How a program ended, as the tests look at it: its exit code (128 + the signal when a signal
// ended it) and what it printed. A program that cannot be started fails the test.
struct Outcome {
  int exitCode = -1;
  std::string out;
  std::string err;
};

inline Outcome runForOutcome(const std::string& program,
                             const std::vector<std::string>& arguments) {
  std::vector<std::string> all{program};
  all.insert(all.end(), arguments.begin(), arguments.end());
  RunOptions options;
  options.stdinFromNull = true;
  const RunResult result = runProgram(all, options);
  Outcome outcome;
  if (!result.started) {
    ADD_FAILURE() << "cannot start " << program;
    return outcome;
  }
  outcome.exitCode = result.killed() ? 128 + result.signal : result.exitCode;
  outcome.out = result.out;
  outcome.err = result.err;
  return outcome;
}

}  // namespace crop::test_support
