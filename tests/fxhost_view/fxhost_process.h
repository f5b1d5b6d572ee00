// Runs the fxhost program as a person does and keeps what it printed.
#pragma once

#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"

namespace fxhost::testing {

using ProcessResult = crop::test_support::RunResult;
using crop::test_support::ScratchFolder;

inline ProcessResult runFxhost(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FXHOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  crop::test_support::RunOptions options;
  options.stdinFromNull = true;
  return crop::test_support::runProgram(argv, options);
}

}  // namespace fxhost::testing
