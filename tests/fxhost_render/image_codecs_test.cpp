// OpenImageIO's codecs live in lib/libfxhost_images.so and are loaded only when a picture needs
// them: a run that reads and writes no picture never maps them, and a program whose codecs are
// missing says so in one line.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"
#include "test_support.h"

namespace fxhost::test {
namespace {

using crop::test_support::Outcome;
using crop::test_support::runForOutcome;
using crop::test_support::ScratchFolder;

TEST(ImageCodecs, AreLoadedOnlyWhenAPictureNeedsThem) {
  ScratchFolder folder;
  const std::string png = folder.file("in.png");
  writeImage(png, patternImage(16, 12));
  struct Case {
    const char* name;
    std::vector<std::string> arguments;
    bool loadsCodecs;
  };
  const Case cases[] = {
      {"info", {"info", CROP_MODULE_PATH}, false},
      {"version", {"--version"}, false},
      {"png into png",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o.png")},
       true},
      {"png into jpeg",
       {"render", CROP_MODULE_PATH, "-q", "-i", png, "-o", folder.file("o.jpg")},
       true},
  };
  for (const Case& c : cases) {
    // The dynamic loader names every library it opens.
    std::vector<std::string> arguments{"LD_DEBUG=files", FXHOST_PROGRAM};
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    const Outcome outcome = runForOutcome("/usr/bin/env", arguments);
    ASSERT_EQ(outcome.exitCode, 0) << c.name << ": " << outcome.err;
    EXPECT_EQ(outcome.err.find("libOpenImageIO") != std::string::npos, c.loadsCodecs) << c.name;
    EXPECT_EQ(outcome.err.find("libfxhost_images") != std::string::npos, c.loadsCodecs) << c.name;
  }
}

// The program copied where no codecs are beside it: the built-in picture into a file is one line
// naming where the codecs were looked for, exit code 1, and no file.
TEST(ImageCodecs, MissingLibraryIsOneErrorLine) {
  ScratchFolder folder;
  std::filesystem::create_directories(folder.path() / "bin");
  std::filesystem::create_directories(folder.path() / "lib");
  const std::filesystem::path program = folder.path() / "bin" / "fxhost";
  std::filesystem::copy_file(FXHOST_PROGRAM, program);
  const std::string out = folder.file("out.png");
  const Outcome outcome = runForOutcome(program.string(), {"render", CROP_MODULE_PATH, "-o", out});
  EXPECT_EQ(outcome.exitCode, 1) << outcome.err;
  ASSERT_FALSE(outcome.err.empty());
  EXPECT_EQ(outcome.err.find('\n'), outcome.err.size() - 1) << outcome.err;
  EXPECT_NE(outcome.err.find("the image codecs cannot be loaded"), std::string::npos)
      << outcome.err;
  EXPECT_NE(outcome.err.find((folder.path() / "lib" / "libfxhost_images.so").string()),
            std::string::npos)
      << outcome.err;
  EXPECT_FALSE(std::filesystem::exists(out));
}

}  // namespace
}  // namespace fxhost::test
