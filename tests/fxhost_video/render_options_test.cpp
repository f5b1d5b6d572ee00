// Every option of fxhost render against a still, a clip and a sequence: each is applied (the
// output changes, or it says what it did) or refused with exit 2 and a message, never ignored.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <set>
#include <sstream>

#include "video_support.h"

namespace fxhost::test {
namespace {

// The parameter of RenderOptionTable: it picks the input and output names in render(), the column
// of the table that applies, and the way digest() reads the result.
enum class Target { kStill, kClip, kSequence };

// What a row claims for one target. kRefused and kFails also require the output folder to stay
// empty; kQuiet and kChanges alone cost a second render, made with the row's `against` arguments.
enum class Expect {
  kChanges,  // exit 0, the output differs from the render without the option
  kSays,     // exit 0, `text` on stderr (or stdout), for what leaves the pixels alone by design
  kQuiet,    // exit 0, nothing on stderr where the render without the option says something
  kRefused,  // exit 2, `text` in the message
  kFails,    // exit 1, `text` in the message: the option applied, the input does not pass it
  kRuns,     // exit 0: offered to the effect, which Crop does not take (the background frame)
};

// One cell of the table. `text` is looked for as a substring, and just for kRefused, kFails and
// kSays; the test does not read it for the others. It is a bare pointer kept in a static table, so
// it has to point at a string literal.
struct Outcome3 {
  Expect expect;
  const char* text = "";
};

// A row of the table. `option` is the label in failure messages and, up to its first space, the
// name checked against the help: "--set px keys" counts as --set.
struct OptionCase {
  const char* option;
  std::vector<std::string> arguments;
  // Holds the setup the option needs to have something to act on, so that the option is the one
  // difference between the two renders: --trim is compared with the same Left=25 untrimmed.
  std::vector<std::string> against;  // the render it is compared with
  Outcome3 still;
  Outcome3 clip;
  Outcome3 sequence;
  // A still's own arguments where its time must be given (empty: the same as the others').
  std::vector<std::string> stillArguments = {};
  // Read only when stillArguments is not empty; filled in alone it would be ignored. The --fps row
  // sets both, as its still needs the same --time in the two renders.
  std::vector<std::string> stillAgainst = {};
};

// Can share its name with the enumerator because Expect is a scoped enum; in the rows the bare
// name means this cell.
const Outcome3 kChanges{Expect::kChanges};

Outcome3 refused(const char* text) { return {Expect::kRefused, text}; }

// Shared by the table test, which runs the rows, and by the help test, which reads only their
// names. The order of the rows carries no meaning, since each renders into folders of its own.
const std::vector<OptionCase>& optionCases() {
  // Rows are filled by position, in the order of OptionCase's fields. `arguments` and `against`
  // have the same type, so swapping them still compiles, as does swapping two outcomes.
  static const std::vector<OptionCase> cases = {
      {"--set", {"--set", "Left=25"}, {}, kChanges, kChanges, kChanges},
      {"--set px", {"--set", "Left=16px"}, {}, kChanges, kChanges, kChanges},
      {"--set px keys", {"--set", "Left=16px@0,32px@4"}, {}, kChanges, kChanges, kChanges},
      {"--allow-out-of-range",
       {"--set", "Left=105", "--allow-out-of-range"},
       {},
       kChanges,
       kChanges,
       kChanges},
      {"--aspect", {"--aspect", "1:1"}, {}, kChanges, kChanges, kChanges},
      {"--trim",
       {"--set", "Left=25", "--trim"},
       {"--set", "Left=25"},
       kChanges,
       refused("--trim cuts a still"),
       refused("--trim cuts a still")},
      {"--flatten",
       {"--set", "Left=25", "--flatten", "white"},
       {"--set", "Left=25"},
       kChanges,
       kChanges,
       kChanges},
      {"--depth",
       {"--depth", "16"},
       {},
       kChanges,
       refused("a clip is written at its codec's own depth"),
       kChanges},
      {"--compression",
       {"--compression", "0"},
       {},
       kChanges,
       refused("--compression sets PNG's zlib level"),
       kChanges},
      {"--output-format",
       {"--output-format", "tif"},
       {},
       kChanges,
       refused("--output-format applies to stills only"),
       refused("--output-format applies to stills only")},
      {"--max-pixels",
       {"--max-pixels", "100"},
       {},
       {Expect::kFails, "more than 100 pixels"},
       {Expect::kFails, "more than 100 pixels"},
       {Expect::kFails, "more than 100 pixels"}},
      // Sound input renders as without it; its damaged cases are input_budget_test.cpp's.
      {"--accept-damaged",
       {"--accept-damaged"},
       {},
       {Expect::kRuns},
       {Expect::kRuns},
       {Expect::kRuns}},
      {"--format", {"--format", "vuya"}, {}, kChanges, kChanges, kChanges},
      {"--field",
       {"--set", "Top=0@0,40@4", "--set", "Edge Feather=5", "--field", "upper"},
       {"--set", "Top=0@0,40@4", "--set", "Edge Feather=5", "--field", "none"},
       kChanges,
       kChanges,
       kChanges},
      {"--downsample",
       {"--downsample", "1/2"},
       {},
       kChanges,
       refused("--downsample applies to stills only"),
       refused("--downsample applies to stills only")},
      {"--pixel-aspect",
       {"--set", "Left=25", "--set", "Edge Feather=8", "--pixel-aspect", "2/1"},
       {"--set", "Left=25", "--set", "Edge Feather=8"},
       kChanges,
       kChanges,
       kChanges},
      {"--background",
       {"--background", "$INPUT_PICTURE"},
       {},
       {Expect::kRuns},
       refused("--background applies to stills only"),
       refused("--background applies to stills only")},
      {"--origin",
       {"--origin", "4,4"},
       {},
       kChanges,
       refused("--origin applies to stills only"),
       refused("--origin applies to stills only")},
      {"--time",
       {"--set", "Left=0@0,50@10", "--time", "10"},
       {"--set", "Left=0@0,50@10"},
       kChanges,
       refused("--time applies to stills only"),
       refused("--time applies to stills only")},
      {"--fps",
       {"--set", "Left=0@0s,50@1s", "--fps", "10"},
       {"--set", "Left=0@0s,50@1s"},
       kChanges,
       refused("sets an image sequence's rate"),
       kChanges,
       {"--set", "Left=0@0,50@10", "--time", "0.5s", "--fps", "10"},
       {"--set", "Left=0@0,50@10", "--time", "0.5s"}},
      {"--print-params",
       {"--print-params"},
       {},
       {Expect::kSays, "frame 0"},
       {Expect::kSays, "frame 0"},
       {Expect::kSays, "frame 0"}},
      {"--threads",
       {"--threads", "2"},
       {},
       refused("--threads"),
       {Expect::kSays, "2 threads"},
       {Expect::kSays, "2 threads"}},
      {"--frame-memory",
       {"--frame-memory", "64"},
       {},
       refused("--frame-memory"),
       {Expect::kRuns},
       {Expect::kRuns}},
      {"--quiet",
       {"--set", "Left=16px", "-q"},
       {"--set", "Left=16px"},
       {Expect::kQuiet},
       {Expect::kQuiet},
       {Expect::kQuiet}},
      {"--codec",
       {"--codec", "libx264"},
       {},
       refused("--codec"),
       kChanges,
       refused("--codec 'libx264': a sequence's pictures are written in the format")},
      {"--pix-fmt",
       {"--pix-fmt", "yuv444p"},
       {},
       refused("--pix-fmt"),
       kChanges,
       refused("--pix-fmt 'yuv444p': a sequence's pictures are written in the format")},
      {"--codec-opt",
       {"--codec", "libx264", "--codec-opt", "crf=45"},
       {"--codec", "libx264"},
       refused("--codec-opt"),
       kChanges,
       refused("--codec 'libx264': a sequence's pictures are written in the format")},
      {"--audio-codec",
       {"--audio-codec", "libopus"},
       {},
       refused("--audio-codec"),
       {Expect::kSays, "audio: the source's flac (stream 1) converted to libopus"},
       refused("--audio-codec: an image sequence has no audio")},
      {"--frames", {"--frames", "1-2"}, {}, refused("--frames"), kChanges, kChanges},
      {"--no-audio",
       {"--no-audio"},
       {},
       refused("--no-audio"),
       kChanges,
       refused("an image sequence has no audio")},
      {"--samples",
       {"--samples", "4"},
       {},
       refused("--samples counts the frames --set auto looks at"),
       refused("--samples counts the frames --set auto looks at"),
       refused("--samples counts the frames --set auto looks at")},
      {"--start-number",
       {"--start-number", "5"},
       {},
       refused("--start-number"),
       refused("--start-number numbers an output sequence's pictures"),
       kChanges},
  };
  return cases;
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened reads as an empty
// string, with no error raised.
std::string fileBytes(const std::string& path) {
  std::ifstream file(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

// What the output is: a still's bytes, a clip's decoded frames and streams, a sequence's names
// and bytes.
std::string digest(Target target, const std::string& folder) {
  std::string all;
  if (target == Target::kClip) {
    // Compares decoded pictures and not the file, so bytes that differ only in the container or
    // the encoding do not count as a change. A different number of frames does, because each frame
    // adds a hash.
    for (const std::string& hash : frameHashes(folder + "/out.mkv", "rgba")) all += hash + ";";
    // Adds one word for each audio stream. This is what makes --no-audio visible: the pictures may
    // be identical, but the word is gone from the digest.
    for (const std::string& type : probe(folder + "/out.mkv", "a", "stream=codec_type"))
      all += type;
    return all;
  }
  std::vector<std::filesystem::path> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) files.push_back(entry);
  // Directory order is unspecified. Unsorted, two folders with equal contents could give different
  // digests, and an option without effect would pass as kChanges.
  std::sort(files.begin(), files.end());
  // The name is part of the digest, so the same pictures under other numbers count as changed,
  // which is what the --start-number row relies on for a sequence.
  for (const auto& file : files) all += file.filename().string() + ":" + fileBytes(file) + ";";
  return all;
}

// `folder` has to stay the first member: members are initialised in the order they are declared,
// and the three paths are built from it.
struct Media {
  ScratchFolder folder;
  std::string picture = folder.file("picture.png");
  std::string clip = folder.file("clip.mkv");
  std::string sequence = folder.file("shot.####.png");
};

// Made once a test process and removed when it exits.
const Media& media() {
  // A failed ffmpeg run is reported in whichever test calls media() first; ffmpeg() then returns
  // only from itself, so the remaining steps still run and later callers get the same object.
  static const std::unique_ptr<Media> made = [] {
    auto m = std::make_unique<Media>();
    std::filesystem::copy_file(FXHOST_DEFAULT_PICTURE, m->picture);
    // 0.2 s at 25 frames a second is 5 frames, 0 to 4, which the keys at @4 and the range 1-2 in
    // the table count on. The flac track comes second, hence "flac (stream 1)" in the
    // --audio-codec row.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-f", "lavfi", "-i",
            "sine=duration=0.2", "-c:v", "ffv1", "-c:a", "flac", m->clip});
    // Numbered from 0, giving shot.0000.png to shot.0004.png, so that a frame number in the table
    // means the same picture in the sequence as in the clip.
    ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=64x48:rate=25:duration=0.2", "-start_number", "0",
            m->folder.file("shot.%04d.png")});
    return m;
  }();
  return *made;
}

// Renders into a folder of its own; the outcome and the folder.
Outcome render(Target target, const std::vector<std::string>& extra, const std::string& folder) {
  // Made before the program runs, because the refusal check calls is_empty on it, and that throws
  // for a path that does not exist.
  std::filesystem::create_directories(folder);
  // "render" has to come first: fxhost() inserts the module's path right after the first argument.
  // The row's own options follow the input and output.
  std::vector<std::string> arguments = {"render"};
  switch (target) {
    case Target::kStill:
      arguments.insert(arguments.end(), {"-i", media().picture, "-o", folder + "/out.png"});
      break;
    case Target::kClip:
      arguments.insert(arguments.end(), {"-i", media().clip, "-o", folder + "/out.mkv"});
      break;
    case Target::kSequence:
      arguments.insert(arguments.end(), {"-i", media().sequence, "-o", folder + "/out.%04d.png"});
      break;
  }
  for (std::string argument : extra) {
    // The placeholder lets a static row name a file whose path is known only once media() has made
    // its folder. It is matched as a whole argument, not inside a longer one.
    arguments.push_back(argument == "$INPUT_PICTURE" ? media().picture : argument);
  }
  return fxhost(arguments);
}

class RenderOptionTable : public ::testing::TestWithParam<Target> {};

TEST_P(RenderOptionTable, EveryOptionIsAppliedOrRefused) {
  const Target target = GetParam();
  ScratchFolder scratch;
  int n = 0;
  for (const OptionCase& c : optionCases()) {
    SCOPED_TRACE(c.option);
    const Outcome3 want = target == Target::kStill  ? c.still
                          : target == Target::kClip ? c.clip
                                                    : c.sequence;
    // Each row gets its own pair of folders, since digest() and is_empty look at everything in a
    // folder and would otherwise see the files of earlier rows.
    const std::string with = scratch.file("with" + std::to_string(n));
    const std::string without = scratch.file("without" + std::to_string(n));
    ++n;
    // The separate arguments replace both lists together, so a still is never compared with a
    // render set up for the other targets.
    const bool own = target == Target::kStill && !c.stillArguments.empty();
    const std::vector<std::string>& arguments = own ? c.stillArguments : c.arguments;
    const std::vector<std::string>& against = own ? c.stillAgainst : c.against;
    const Outcome outcome = render(target, arguments, with);
    switch (want.expect) {
      case Expect::kRefused:
      case Expect::kFails:
        // Code 2 is for a command line that is turned down, 1 for an input that fails under an
        // accepted one: a 64 x 48 frame has 3072 pixels, over the 100 that --max-pixels allows in
        // its row.
        EXPECT_EQ(outcome.exitCode, want.expect == Expect::kRefused ? 2 : 1) << outcome.err;
        // The message is checked as well as the code, so that an error for some other reason does
        // not pass.
        EXPECT_TRUE(contains(outcome.err, want.text)) << outcome.err;
        // No partial output may be left behind, so the error has to come before an output file is
        // created or the file has to be removed again.
        EXPECT_TRUE(std::filesystem::is_empty(with));
        break;
      case Expect::kSays:
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        // The two streams are joined because the table does not say which of them carries the
        // text.
        EXPECT_TRUE(contains(outcome.err + outcome.out, want.text)) << outcome.err;
        break;
      case Expect::kRuns:
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        break;
      // The braces are required: without them the later case label would jump past the
      // initialisation of `loud`, which does not compile.
      case Expect::kQuiet: {
        EXPECT_EQ(outcome.exitCode, 0) << outcome.err;
        EXPECT_EQ(outcome.err, "");
        const Outcome loud = render(target, against, without);
        // Shows that there was something to silence. Without this, the row would pass even if the
        // render had no message to begin with.
        EXPECT_NE(loud.err, "");
        break;
      }
      case Expect::kChanges: {
        // Leaves the whole test, so later rows are not run for this target; the EXPECT checks of
        // the other cases let the loop go on.
        ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
        const Outcome plain = render(target, against, without);
        // A failed plain render would leave a different digest and so look like a change made by
        // the option.
        ASSERT_EQ(plain.exitCode, 0) << plain.err;
        EXPECT_NE(digest(target, with), digest(target, without));
        break;
      }
    }
  }
}

// Makes one test for each target, with names ending in /Still, /Clip and /Sequence, so one column
// of the table can be run by itself with a filter.
INSTANTIATE_TEST_SUITE_P(Targets, RenderOptionTable,
                         ::testing::Values(Target::kStill, Target::kClip, Target::kSequence),
                         [](const ::testing::TestParamInfo<Target>& target) {
                           return target.param == Target::kStill  ? std::string("Still")
                                  : target.param == Target::kClip ? std::string("Clip")
                                                                  : std::string("Sequence");
                         });

// The table holds every option --help lists (the input, output and help aside): an option added
// without a row fails here.
TEST(RenderOptionList, CoversEveryOptionOfTheHelp) {
  // Calls run() and not fxhost(), which would put the module's path between "render" and "--help".
  const Outcome help = run(FXHOST_PROGRAM, {"render", "--help"});
  ASSERT_EQ(help.exitCode, 0);
  std::set<std::string> listed;
  std::istringstream lines(help.out);
  for (std::string line; std::getline(lines, line);) {
    const size_t at = line.find("--");
    // Takes only lines that start with two spaces and a dash, so that an option mentioned in
    // running text is not counted. rfind with position 0 is a test for a prefix.
    if (line.rfind("  -", 0) != 0 || at == std::string::npos) continue;
    // The name starts at the first "--", which skips a short form: "  -q, --quiet" gives --quiet.
    // If nothing follows the name, `end` is npos and substr stops at the end of the line.
    const size_t end = line.find_first_of(" ,", at);
    listed.insert(line.substr(at, end - at));
  }
  // Options of the help that have no row. Because the sets must be equal, a row whose option is
  // gone from the help fails too.
  std::set<std::string> covered = {"--help", "--input", "--output"};
  for (const OptionCase& c : optionCases()) {
    covered.insert(std::string(c.option).substr(0, std::string(c.option).find(' ')));
  }
  EXPECT_EQ(listed, covered);
}

// Sequences named as compositors name them, the output numbered after the input's frames unless
// --start-number says otherwise.
TEST(RenderSequenceNames, HashPaddingAndNumbersFollowTheInput) {
  ScratchFolder folder;
  // 0.12 s at 25 frames a second is 3 frames: 101, 102 and 103.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25:duration=0.12", "-start_number", "101",
          folder.file("shot.%04d.png")});
  struct Case {
    std::vector<std::string> extra;
    const char* output;
    std::vector<std::string> written;
  };
  // The width of the pattern is a minimum filled with zeros: ## writes 01, # writes 7. In the last
  // case --start-number counts from the first frame chosen, so 102 becomes 7 and 103 becomes 8.
  // Each case has its own folder, so its listing holds no other case's files.
  for (const Case& c :
       {Case{{}, "a/out.####.png", {"out.0101.png", "out.0102.png", "out.0103.png"}},
        Case{{}, "b/out.%06d.png", {"out.000101.png", "out.000102.png", "out.000103.png"}},
        Case{{"--start-number", "1"}, "c/out.##.png", {"out.01.png", "out.02.png", "out.03.png"}},
        Case{{"--frames", "102-103", "--start-number", "7"},
             "d/out.#.png",
             {"out.7.png", "out.8.png"}}}) {
    SCOPED_TRACE(c.output);
    const std::string output = folder.file(c.output);
    std::filesystem::create_directories(std::filesystem::path(output).parent_path());
    std::vector<std::string> arguments = {"render", "-i", folder.file("shot.####.png"), "-o",
                                          output};
    arguments.insert(arguments.end(), c.extra.begin(), c.extra.end());
    const Outcome outcome = fxhost(arguments);
    ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
    std::vector<std::string> written;
    for (const auto& entry :
         std::filesystem::directory_iterator(std::filesystem::path(output).parent_path())) {
      written.push_back(entry.path().filename().string());
    }
    // The directory is listed in no set order, while `want` is in ascending order. Comparing whole
    // lists also catches a file too many.
    std::sort(written.begin(), written.end());
    const std::vector<std::string>& want = c.written;
    EXPECT_EQ(written, want);
  }
}

TEST(RenderSequenceNames, AFrameOfAnotherSizeIsRefusedBeforeAnyIsRendered) {
  ScratchFolder folder;
  // Four frames, 1 to 4. The odd one put in next is the third, so finding it before rendering
  // means looking past the first frame.
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=32x24:rate=25:duration=0.16", "-start_number", "1",
          folder.file("shot.%04d.png")});
  ffmpeg({"-f", "lavfi", "-i", "testsrc2=size=40x24:rate=25:duration=0.04", "-frames:v", "1",
          "-update", "1", folder.file("shot.0003.png")});
  std::filesystem::create_directories(folder.file("out"));
  const Outcome outcome =
      fxhost({"render", "-i", folder.file("shot.####.png"), "-o", folder.file("out/o.####.png"),
              "--threads", "1", "--print-params"});
  // Exit 1 and not 2: the command line is in order, it is the input that does not fit.
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(contains(outcome.err, "frame 3 ('" + folder.file("shot.0003.png") +
                                        "') is 40 x 24, the sequence began 32 x 24 at frame 1"))
      << outcome.err;
  // Refused before the first frame: no values printed, nothing written.
  EXPECT_EQ(outcome.out, "");
  EXPECT_TRUE(std::filesystem::is_empty(folder.file("out")));
}

}  // namespace
}  // namespace fxhost::test
