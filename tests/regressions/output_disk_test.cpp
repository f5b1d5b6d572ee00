// A full disk under every kind of output fxhost writes: stills in each format, a file with other
// hard links, the frames of a sequence and a clip. Each must end with a non-zero exit and one line
// on stderr, leave the user's old file byte for byte as it was, and leave no temporary behind.
// The disk is a small tmpfs the test mounts (it must be root and allowed to mount); where it is
// not, /dev/full still shows that every write is checked.
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <ostream>
#include <set>
#include <string>
#include <vector>

#include "image.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"

namespace {

namespace fs = std::filesystem;

using crop::test_support::fileText;

constexpr char kOldBytes[] = "the user's only copy, as it was before the run";

struct Outcome {
  int exitCode = -1;
  std::string err;
};

Outcome fxhost(const std::vector<std::string>& args) {
  std::vector<std::string> argv{FXHOST_PATH};
  argv.insert(argv.end(), args.begin(), args.end());
  crop::test_support::RunOptions options;
  options.stdinFromNull = true;
  options.discardStdout = true;
  const auto run = crop::test_support::runProgram(argv, options);
  return {run.exitCode, run.err};
}

void writeFile(const fs::path& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

size_t lineCount(const std::string& text) {
  return static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Noise: no format can make it much smaller than its pixels.
fxhost::RgbaImage noise(int32_t width, int32_t height, uint32_t seed) {
  fxhost::RgbaImage picture = fxhost::RgbaImage::blank(width, height);
  for (uint8_t& byte : picture.pixels) {
    seed = seed * 1664525u + 1013904223u;
    byte = static_cast<uint8_t>(seed >> 24);
  }
  for (size_t i = 3; i < picture.pixels.size(); i += 4) picture.pixels[i] = 255;
  return picture;
}

// A tmpfs of its own under a scratch folder, unmounted at the end.
class SmallDisk {
 public:
  static std::optional<SmallDisk> mount(const fs::path& where, size_t bytes) {
    fs::create_directory(where);
    const std::string options = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", where.c_str(), "tmpfs", 0, options.c_str()) != 0) return std::nullopt;
    return SmallDisk(where);
  }
  SmallDisk(SmallDisk&& other) noexcept : path_(std::move(other.path_)) { other.path_.clear(); }
  ~SmallDisk() {
    if (!path_.empty()) ::umount2(path_.c_str(), MNT_DETACH);
  }
  const fs::path& path() const { return path_; }

  // Fills the disk until only about `free` bytes are left.
  void leave(size_t free) const {
    const fs::path filler = path_ / "fill";
    {
      std::ofstream out(filler, std::ios::binary);
      const std::string block(4096, 'f');
      while (out.write(block.data(), block.size())) {
      }
    }
    const uintmax_t full = fs::file_size(filler);
    fs::resize_file(filler, full > free ? full - free : 0);
  }

  // Every name on the disk, the filler's included.
  std::set<std::string> names() const {
    std::set<std::string> found;
    for (const auto& entry : fs::recursive_directory_iterator(path_)) {
      found.insert(fs::relative(entry.path(), path_).string());
    }
    return found;
  }

 private:
  explicit SmallDisk(fs::path path) : path_(std::move(path)) {}
  fs::path path_;
};

struct FullDiskCase {
  const char* name;
  const char* output;  // on the disk
  enum Kind { kStill, kHardLinked, kSequence, kClip } kind;
};

const FullDiskCase kCases[] = {
    {"png", "out.png", FullDiskCase::kStill},
    {"bmp", "out.bmp", FullDiskCase::kStill},
    {"tga", "out.tga", FullDiskCase::kStill},
    {"sgi", "out.sgi", FullDiskCase::kStill},  // a writer that must have a file name
    {"jpeg", "out.jpg", FullDiskCase::kStill},
    {"tiff", "out.tif", FullDiskCase::kStill},
    {"exr", "out.exr", FullDiskCase::kStill},
    {"hard_linked_png", "out.png", FullDiskCase::kHardLinked},
    {"sequence", "frames/out.%04d.png", FullDiskCase::kSequence},
    {"clip", "out.mkv", FullDiskCase::kClip},
};

void PrintTo(const FullDiskCase& test, std::ostream* out) { *out << test.name; }

class FullDiskTest : public ::testing::TestWithParam<FullDiskCase> {
 protected:
  void SetUp() override {
    folder_ = scratch_.path();
    fxhost::writeImage((folder_ / "in.png").string(), noise(256, 192, 7));
    fs::create_directory(folder_ / "seq");
    for (int frame = 0; frame < 25; ++frame) {
      char name[32];
      std::snprintf(name, sizeof name, "in.%04d.png", frame);
      fxhost::writeImage((folder_ / "seq" / name).string(), noise(96, 96, 100u + frame));
    }
  }

  crop::test_support::ScratchFolder scratch_{"disk"};
  fs::path folder_;
};

TEST_P(FullDiskTest, FailsWithOneLineAndLeavesTheOldFileAsItWas) {
  const FullDiskCase& test = GetParam();
  std::optional<SmallDisk> disk = SmallDisk::mount(folder_ / "disk", 4 << 20);
  if (!disk) GTEST_SKIP() << "cannot mount a tmpfs here (not root, or no mount rights)";

  const fs::path output = disk->path() / test.output;
  std::vector<std::string> args{"render", "-i", (folder_ / "in.png").string(), "-o",
                                output.string()};
  std::set<std::string> expected{"fill"};
  fs::path old = output;
  size_t free = 32 << 10;
  if (test.kind == FullDiskCase::kSequence || test.kind == FullDiskCase::kClip) {
    args[2] = (folder_ / "seq" / "in.%04d.png").string();
    // Quiet: the notes on colour and alpha are not the error line.
    args.insert(args.end(), {"--threads", "2", "-q"});
    // A few frames fit, most do not.
    free = 96 << 10;
  }
  if (test.kind == FullDiskCase::kSequence) {
    fs::create_directory(disk->path() / "frames");
    old = disk->path() / "frames" / "out.0003.png";
    expected.insert("frames");
  }
  writeFile(old, kOldBytes);
  expected.insert(fs::relative(old, disk->path()).string());
  if (test.kind == FullDiskCase::kHardLinked) {
    fs::create_hard_link(old, disk->path() / "other-name.png");
    expected.insert("other-name.png");
    // Room for the new file once, not twice: the copy into the old inode must find no space
    // before it touches a byte.
    const Outcome probe = fxhost(
        {"render", "-i", (folder_ / "in.png").string(), "-o", (folder_ / "probe.png").string()});
    ASSERT_EQ(probe.exitCode, 0) << probe.err;
    free = fs::file_size(folder_ / "probe.png") * 3 / 2;
  }
  disk->leave(free);

  const Outcome run = fxhost(args);
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(lineCount(run.err), 1u) << run.err;
  EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
  EXPECT_TRUE(fileText(old) == kOldBytes) << "the old file was changed";
  if (test.kind == FullDiskCase::kHardLinked) {
    EXPECT_TRUE(fs::equivalent(old, disk->path() / "other-name.png"));
  }
  EXPECT_EQ(disk->names(), expected);
}

INSTANTIATE_TEST_SUITE_P(Outputs, FullDiskTest, ::testing::ValuesIn(kCases),
                         [](const auto& test) { return std::string(test.param.name); });

// Where no disk can be mounted: a device that is always full, written through.
TEST(FullDeviceTest, EveryWriteIsChecked) {
  if (!fs::is_character_file("/dev/full")) GTEST_SKIP() << "no /dev/full";
  crop::test_support::ScratchFolder scratch("device");
  for (const char* extension : {"png", "bmp", "tga", "sgi", "jpg", "tif", "exr"}) {
    const fs::path link = scratch.path() / (std::string("full.") + extension);
    fs::create_symlink("/dev/full", link);
    const Outcome run = fxhost({"render", "-o", link.string()});
    EXPECT_EQ(run.exitCode, 1) << extension << ": " << run.err;
    EXPECT_EQ(lineCount(run.err), 1u) << extension << ": " << run.err;
    EXPECT_NE(run.err.find("No space left on device"), std::string::npos) << run.err;
    EXPECT_TRUE(fs::is_symlink(link));
  }
}

}  // namespace

// A disk that fails in the middle of rewriting a file with other hard links, after its space was
// reserved: the old bytes go back into it, or, where even that fails, stay in a copy the error
// names.
struct WriteFaultCase {
  const char* name;
  const char* mode;  // of the preloaded shim: "once" or "always"
  bool restored;
};

void PrintTo(const WriteFaultCase& test, std::ostream* out) { *out << test.name; }

class WriteFaultTest : public ::testing::TestWithParam<WriteFaultCase> {};

TEST_P(WriteFaultTest, AHardLinkedFileKeepsItsOldBytes) {
  const WriteFaultCase& test = GetParam();
  crop::test_support::ScratchFolder scratch("fault");
  const fs::path folder = scratch.path();
  fxhost::writeImage((folder / "in.png").string(), noise(256, 192, 11));
  const fs::path old = folder / "out.png";
  writeFile(old, kOldBytes);
  fs::create_hard_link(old, folder / "other-name.png");

  crop::test_support::RunOptions options;
  options.stdinFromNull = true;
  options.discardStdout = true;
  // The first 20 bytes of the new file reach the old one; the writes after them fail.
  const auto run = crop::test_support::runProgram(
      {"/usr/bin/env", std::string("LD_PRELOAD=") + WRITE_FAULT_SHIM,
       "FXHOST_FAULT_PATH=" + fs::canonical(old).string(), "FXHOST_FAULT_AFTER=20",
       std::string("FXHOST_FAULT_MODE=") + test.mode,
       "ASAN_OPTIONS=detect_leaks=0:verify_asan_link_order=0", FXHOST_PATH, "render", "-i",
       (folder / "in.png").string(), "-o", old.string()},
      options);
  if (run.err.find("cannot reserve") != std::string::npos) {
    GTEST_SKIP() << "this filesystem cannot reserve space: " << run.err;
  }
  EXPECT_EQ(run.exitCode, 1) << run.err;
  EXPECT_EQ(lineCount(run.err), 1u) << run.err;
  EXPECT_NE(run.err.find("Input/output error"), std::string::npos) << run.err;
  EXPECT_TRUE(fs::equivalent(old, folder / "other-name.png"));

  std::vector<fs::path> kept;
  for (const auto& entry : fs::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    EXPECT_EQ(name.find(".tmp"), std::string::npos) << "a temporary file is left: " << name;
    if (name.starts_with(".fxhost-")) kept.push_back(entry.path());
  }
  if (test.restored) {
    EXPECT_TRUE(fileText(old) == kOldBytes) << "the old bytes were not put back";
    EXPECT_TRUE(kept.empty()) << "the copy of the old bytes is left";
  } else {
    ASSERT_EQ(kept.size(), 1u) << run.err;
    EXPECT_TRUE(fileText(kept.front()) == kOldBytes);
    EXPECT_NE(run.err.find("kept in '" + kept.front().string() + "'"), std::string::npos)
        << run.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Outputs, WriteFaultTest,
                         ::testing::Values(WriteFaultCase{"put_back", "once", true},
                                           WriteFaultCase{"kept_beside", "always", false}),
                         [](const auto& test) { return std::string(test.param.name); });
