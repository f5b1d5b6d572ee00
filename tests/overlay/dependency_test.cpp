// The overlay is one subsystem of the module; it must stand without the render.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

// Keeps the form of the directive as well as the name, because quoted and angled includes are held
// to different rules below.
struct Include {
  bool quoted;
  std::string name;
};

// The header named by an include directive, if the line is one.
bool parseInclude(const std::string& line, Include* include) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return false;
  // Blanks are allowed between the hash and the word, so an indented "#  include" is recognised
  // too.
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return false;
  // An include whose target is a macro has neither delimiter and counts as no include.
  at = line.find_first_of("<\"", at + 7);
  if (at == std::string::npos) return false;
  const char close = line[at] == '<' ? '>' : '"';
  const size_t end = line.find(close, at + 1);
  if (end == std::string::npos) return false;
  *include = Include{line[at] == '"', line.substr(at + 1, end - at - 1)};
  return true;
}

TEST(OverlayDependencies, IncludesOnlyItsOwnHeadersAndThoseBelowIt) {
  const fs::path root = CROP_SOURCE_DIR;
  const std::vector<fs::path> allowed = {root / "overlay", root / "interface",
                                         root / "host" / "suites", root / "platform" / "windowing"};
  int files = 0;
  // Looks at the files directly in the folder and does not descend into subfolders.
  for (const fs::directory_entry& entry : fs::directory_iterator(root / "overlay")) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    ++files;
    std::ifstream source(entry.path());
    std::string line;
    while (std::getline(source, line)) {
      Include include;
      if (!parseInclude(line, &include)) continue;
      const std::string& name = include.name;
      const std::string where = entry.path().filename().string() + ": " + name;
      EXPECT_EQ(name.find("render"), std::string::npos) << where;
      // Catches a header of the render folder whose own name does not contain the word.
      EXPECT_FALSE(fs::exists(root / "render" / name)) << where;
      if (include.quoted) {
        bool found = false;
        // One match among the allowed folders is enough; the name is resolved against each of
        // them, so it may contain a relative path.
        for (const fs::path& dir : allowed) found = found || fs::exists(dir / name);
        EXPECT_TRUE(found) << where;
      } else {
        // The standard library only: its headers have no extension.
        EXPECT_EQ(name.find('.'), std::string::npos) << where;
      }
    }
  }
  // Without this the test would pass without checking anything if the folder held no source files.
  EXPECT_GT(files, 0);
}

}  // namespace
