// The folders are the architecture: the module's subsystems include only the contract and what
// lies beneath them (the overlay and the render never each other, nothing of the module fxhost),
// and in fxhost core/ stands on nothing above it; checks/, files/, stills/ and video/ on core/;
// jobs/ on those but checks/ (a production render pays nothing for them); view/, its browser view,
// cli/ and the bridge are the tops.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <set>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Include {
  bool quoted;
  std::string name;
};

// The header named by an include directive, if the line is one.
bool parseInclude(const std::string& line, Include* include) {
  size_t at = line.find_first_not_of(" \t");
  if (at == std::string::npos || line[at] != '#') return false;
  at = line.find_first_not_of(" \t", at + 1);
  if (at == std::string::npos || line.compare(at, 7, "include") != 0) return false;
  at = line.find_first_of("<\"", at + 7);
  if (at == std::string::npos) return false;
  const char close = line[at] == '<' ? '>' : '"';
  const size_t end = line.find(close, at + 1);
  if (end == std::string::npos) return false;
  *include = Include{line[at] == '"', line.substr(at + 1, end - at - 1)};
  return true;
}

enum class Angled {
  kStandard,    // the C++ standard library (its headers have no extension) and the compiler's
                // vector intrinsics
  kSystem,      // and the operating system's own headers
  kAnyLibrary,  // any installed library
};

struct Layer {
  const char* folder;
  std::vector<const char*> below;  // folders whose headers it may include, besides its own
  Angled angled;
  const char* target = nullptr;  // the library its CMakeLists.txt builds, where the table names it
};

// The interface and the image library's ABI are C: their types come from the C headers.
const std::set<std::string> kSystemHeaders = {"stdbool.h", "stddef.h",   "stdint.h",  "dlfcn.h",
                                              "elf.h",     "fcntl.h",    "limits.h",  "signal.h",
                                              "unistd.h",  "sys/mman.h", "sys/stat.h"};

void PrintTo(const Layer& layer, std::ostream* out) { *out << layer.folder; }

class Layering : public ::testing::TestWithParam<Layer> {};

TEST_P(Layering, IncludesOnlyItsOwnHeadersAndThoseBelowIt) {
  const Layer& layer = GetParam();
  const fs::path root = CROP_SOURCE_DIR;
  int files = 0;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root / layer.folder)) {
    const std::string extension = entry.path().extension().string();
    if (extension != ".h" && extension != ".cpp") continue;
    ++files;
    std::ifstream source(entry.path());
    std::string line;
    while (std::getline(source, line)) {
      Include include;
      if (!parseInclude(line, &include)) continue;
      const std::string& name = include.name;
      const std::string where = fs::relative(entry.path(), root).string() + ": " + name;
      if (include.quoted) {
        bool found =
            fs::exists(entry.path().parent_path() / name) || fs::exists(root / layer.folder / name);
        for (const char* dir : layer.below) found = found || fs::exists(root / dir / name);
        EXPECT_TRUE(found) << where;
      } else if (layer.angled == Angled::kStandard) {
        EXPECT_TRUE(name.find('.') == std::string::npos || name.ends_with("intrin.h")) << where;
      } else if (layer.angled == Angled::kSystem) {
        EXPECT_TRUE(name.find('.') == std::string::npos || name.ends_with("intrin.h") ||
                    kSystemHeaders.count(name) != 0)
            << where;
      }
    }
  }
  EXPECT_GT(files, 0);
}

const Layer kLayers[] = {
    {"interface", {}, Angled::kSystem, "host_interface"},
    {"suites", {"interface"}, Angled::kStandard, "crop_suite_access"},
    {"arithmetic", {}, Angled::kStandard, "crop_arithmetic"},
    {"resources", {"interface"}, Angled::kStandard, "crop_resources"},
    // The SIMD foundation stands below the image library and the render, which both build on it.
    {"platform/rastermill/simd", {}, Angled::kStandard, "rastermill_simd"},
    {"platform/rastermill", {"platform/rastermill/simd"}, Angled::kSystem, "rastermill"},
    {"overlay",
     {"interface", "suites", "arithmetic", "platform/windowing"},
     Angled::kStandard,
     "crop_overlay"},
    {"render",
     {"interface", "suites", "arithmetic", "platform/rastermill", "platform/rastermill/simd"},
     Angled::kStandard,
     "crop_render"},
    {"binding",
     {"interface", "resources", "render", "overlay", "suites"},
     Angled::kStandard,
     "crop_binding"},
    {"fxhost/core", {"interface"}, Angled::kSystem, "fxhost_core"},
    {"fxhost/checks", {"interface", "fxhost/core"}, Angled::kSystem, "fxhost_checks"},
    {"fxhost/files", {"interface", "fxhost/core"}, Angled::kSystem, "fxhost_files"},
    {"fxhost/stills",
     {"interface", "fxhost/core", "fxhost/files"},
     Angled::kAnyLibrary,
     "fxhost_stills"},
    {"fxhost/video",
     {"interface", "fxhost/core", "fxhost/files", "fxhost/stills"},
     Angled::kAnyLibrary,
     "fxhost_video"},
    {"fxhost/jobs",
     {"interface", "fxhost/core", "fxhost/files", "fxhost/stills", "fxhost/video"},
     Angled::kAnyLibrary,
     "fxhost_jobs"},
    {"bridges/frei0r", {"interface", "fxhost/core"}, Angled::kAnyLibrary, "crop_frei0r_bridge"},
    {"fxhost/view",
     {"interface", "fxhost/core", "fxhost/checks", "fxhost/stills", "fxhost/jobs"},
     Angled::kAnyLibrary,
     "fxhost_view"},
    {"fxhost/view/browser",
     {"interface", "fxhost/core", "fxhost/checks", "fxhost/stills", "fxhost/jobs", "fxhost/view"},
     Angled::kAnyLibrary,
     "fxhost_browser"},
    {"fxhost/cli",
     {"interface", "fxhost/core", "fxhost/checks", "fxhost/files", "fxhost/stills", "fxhost/video",
      "fxhost/jobs", "fxhost/view", "fxhost/view/browser"},
     Angled::kAnyLibrary,
     "fxhost_commands"},
};

// The library of a folder in the table, or null.
const char* targetOf(const std::string& folder) {
  for (const Layer& layer : kLayers) {
    if (folder == layer.folder) return layer.target;
  }
  return nullptr;
}

// The words of `target_link_libraries(TARGET ...)` in a CMakeLists.txt, after the target's name.
std::vector<std::string> linkedBy(const std::string& cmake, const std::string& target) {
  std::vector<std::string> words;
  const std::string call = "target_link_libraries(" + target + " ";
  for (size_t at = cmake.find(call); at != std::string::npos; at = cmake.find(call, at + 1)) {
    const size_t end = cmake.find(')', at);
    std::string word;
    for (size_t i = at + call.size(); i < end; ++i) {
      const char c = cmake[i];
      if (c == ' ' || c == '\n' || c == '\t') {
        if (!word.empty()) words.push_back(word);
        word.clear();
      } else {
        word += c;
      }
    }
    if (!word.empty()) words.push_back(word);
  }
  return words;
}

// Each folder is a library that links only the libraries of the folders it may include from: the
// build keeps the same order as the includes.
TEST_P(Layering, ItsLibraryLinksOnlyTheFoldersBelowIt) {
  const Layer& layer = GetParam();
  if (layer.target == nullptr) GTEST_SKIP() << "no library named for " << layer.folder;
  const fs::path root = CROP_SOURCE_DIR;
  std::ifstream file(root / layer.folder / "CMakeLists.txt");
  ASSERT_TRUE(file) << layer.folder << " has no CMakeLists.txt";
  const std::string cmake((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  EXPECT_NE(cmake.find("add_library(" + std::string(layer.target) + " "), std::string::npos)
      << layer.folder << " builds no " << layer.target;
  std::set<std::string> allowed;
  for (const char* folder : layer.below) {
    if (const char* target = targetOf(folder)) allowed.insert(target);
  }
  std::set<std::string> ours;
  for (const Layer& other : kLayers) {
    if (other.target != nullptr) ours.insert(other.target);
  }
  for (const std::string& word : linkedBy(cmake, layer.target)) {
    if (ours.count(word) == 0) continue;  // a package, or PUBLIC / PRIVATE
    EXPECT_TRUE(allowed.count(word) != 0) << layer.target << " links " << word;
  }
}

INSTANTIATE_TEST_SUITE_P(Folders, Layering, ::testing::ValuesIn(kLayers),
                         [](const ::testing::TestParamInfo<Layer>& param) {
                           std::string name = param.param.folder;
                           for (char& c : name) {
                             if (c == '/') c = '_';
                           }
                           return name;
                         });

}  // namespace
