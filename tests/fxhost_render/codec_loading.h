// What the codec-library tests share: a run of fxhost with the dynamic loader naming every library
// it opens, and fxhost copied where no codec library lies beside it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "run_program.h"
#include "scratch_folder.h"
#include "test_support.h"

namespace fxhost::test {

using crop::test_support::Outcome;
using crop::test_support::runForOutcome;

// fxhost run with `arguments`; its stderr holds the loader's record of the files it opened.
inline Outcome runRecordingLibraries(const std::vector<std::string>& arguments) {
  std::vector<std::string> all{"LD_DEBUG=files", FXHOST_PROGRAM};
  all.insert(all.end(), arguments.begin(), arguments.end());
  return runForOutcome("/usr/bin/env", all);
}

// The built-in picture rendered into `outName` by a copy of the program with an empty lib/ beside
// it: one line naming where `library` was looked for, exit code 1, and no file.
inline void expectMissingLibraryIsOneErrorLine(const std::string& outName,
                                               const std::string& library) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.path() / "bin");
  std::filesystem::create_directories(folder.path() / "lib");
  const std::filesystem::path program = folder.path() / "bin" / "fxhost";
  std::filesystem::copy_file(FXHOST_PROGRAM, program);
  const std::string out = folder.file(outName);
  const Outcome outcome = runForOutcome(program.string(), {"render", CROP_MODULE_PATH, "-o", out});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  ASSERT_FALSE(outcome.err.empty());
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_NE(outcome.err.find("the image codecs cannot be loaded"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find((folder.path() / "lib" / library).string()), std::string::npos)
      << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace fxhost::test
