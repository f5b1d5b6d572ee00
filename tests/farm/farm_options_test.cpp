// What fxhost farm render decides before a job runs: the options it refuses, the plan it will not
// mix, and what it asks of sbatch. A stand-in sbatch on PATH records its arguments.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "farm_plan.h"
#include "farm_support.h"

namespace fxhost::farm::test {
namespace {

// At the 25 fps makeClip uses this is four seconds, and 25 frames a chunk divide it evenly into
// the four chunks, 0 to 3, that later tests expect. The refusal table repeats the number as 101
// and "only 100 frames", so change them together.
constexpr int kFrames = 100;

class FarmRender : public ::testing::Test {
 protected:
  void SetUp() override {
    source_ = folder_.file("source.mkv");
    makeClip(source_, kFrames, {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"});
    const std::string bin = folder_.file("bin");
    std::filesystem::create_directories(bin);
    // One line of arguments per call; a new job id each time.
    std::ofstream(bin + "/sbatch") << "#!/bin/sh\nlog=" << folder_.file("sbatch.log")
                                   << "\necho \"$*\" >>\"$log\"\nwc -l <\"$log\"\n";
    // Without the execute bit the PATH search would not run the script. It answers with the line
    // count of its log, so the first submission in a test becomes job 1 and the second job 2.
    std::filesystem::permissions(bin + "/sbatch", std::filesystem::perms::owner_all);
    path_ = getenv("PATH");
    setenv("PATH", (bin + ":" + path_).c_str(), 1);
  }
  // The environment belongs to the whole process, so a changed PATH would leak into the next test.
  void TearDown() override { setenv("PATH", path_.c_str(), 1); }

  Outcome farm(std::vector<std::string> extra) {
    std::vector<std::string> arguments = {"farm",   "render", "-i",   source_,   "-o",
                                          output(), "--work", work(), "--detach"};
    arguments.insert(arguments.end(), extra.begin(), extra.end());
    return fxhost(arguments);
  }
  std::string output() const { return folder_.file("out.mkv"); }
  std::string work() const { return folder_.file("work"); }
  // A log that was never created reads as an empty list, which is how a test sees that nothing was
  // submitted. The log grows through a test, so a second farm run adds its calls after the
  // first's.
  std::vector<std::string> sbatchCalls() const {
    std::ifstream in(folder_.file("sbatch.log"));
    std::vector<std::string> calls;
    for (std::string line; std::getline(in, line);) calls.push_back(line);
    return calls;
  }

  ScratchFolder folder_{"farm"};
  std::string source_;
  std::string path_;
};

// One rejected command line; `message` need only be part of what is printed to stderr.
struct Refusal {
  const char* name;
  std::vector<std::string> options;
  int exitCode;
  const char* message;
};

class FarmRenderRefuses : public FarmRender, public ::testing::WithParamInterface<Refusal> {};

TEST_P(FarmRenderRefuses, SayingWhyAndSubmittingNothing) {
  const Refusal& c = GetParam();
  std::vector<std::string> options = c.options;
  for (std::string& option : options) {
    // The table is built before SetUp has chosen a folder, so it holds a placeholder. The real
    // path lies beneath a regular file, where no folder can be created.
    if (option == "FILE/work") option = source_ + "/work";
  }
  const Outcome outcome = fxhost([&] {
    std::vector<std::string> arguments = {"farm", "render", "-i", source_, "--detach"};
    // A case that brings its own -o replaces the default instead of giving the option twice.
    if (std::find(options.begin(), options.end(), "-o") == options.end()) {
      arguments.insert(arguments.end(), {"-o", output()});
    }
    arguments.insert(arguments.end(), options.begin(), options.end());
    return arguments;
  }());
  EXPECT_EQ(outcome.exitCode, c.exitCode) << outcome.err;
  EXPECT_TRUE(contains(outcome.err, c.message)) << outcome.err;
  // One newline means the whole refusal is a single line, with no usage text or second error after
  // it.
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
  EXPECT_TRUE(sbatchCalls().empty());
  EXPECT_FALSE(std::filesystem::exists(output()));
  EXPECT_FALSE(std::filesystem::exists(output() + ".farm"));
}

INSTANTIATE_TEST_SUITE_P(
    Options, FarmRenderRefuses,
    ::testing::Values(
        Refusal{"NoFrames", {"--chunk-frames", "0"}, 2, "--chunk-frames 0: a chunk holds"},
        Refusal{"MoreThanTheClip", {"--chunk-frames", "101"}, 2, "the clip has only 100 frames"},
        Refusal{"WorkNotAFolder", {"--chunk-frames", "10", "--work", "FILE/work"}, 2, "--work"},
        Refusal{"OutputFolderMissing",
                {"--chunk-frames", "10", "-o", "/nonexistent/out.mkv"},
                2,
                "its folder"},
        Refusal{"FramesAreTheFarms", {"--chunk-frames", "10", "--frames", "0-9"}, 2, "--frames"},
        Refusal{"UnknownSetting", {"--chunk-frames", "10", "--set", "Nothing=1"}, 2, "Nothing"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(FarmRender, WithoutSbatchSaysWhatToInstall) {
  setenv("PATH", "/nonexistent", 1);
  const Outcome outcome = farm({"--chunk-frames", "10"});
  EXPECT_EQ(outcome.exitCode, 1);
  EXPECT_TRUE(contains(outcome.err, "apt install slurm-wlm")) << outcome.err;
  EXPECT_EQ(std::count(outcome.err.begin(), outcome.err.end(), '\n'), 1) << outcome.err;
}

TEST_F(FarmRender, AsksSbatchForAnArrayOfChunksAndAJoinAfterIt) {
  const Outcome outcome =
      farm({"--chunk-frames", "25", "--partition", "gpu", "--account", "film", "--time", "10:00",
            "--slurm-opt=--qos=high", "--cpus-per-task", "3", "--set", "Left=10"});
  ASSERT_EQ(outcome.exitCode, 0) << outcome.err;
  // The id printed is that of the chunk array, the first submission, not the join's 2.
  EXPECT_EQ(outcome.out, "1\n");
  const std::vector<std::string> calls = sbatchCalls();
  ASSERT_EQ(calls.size(), 2u);
  for (const char* part : {"--partition=gpu", "--account=film", "--time=10:00", "--qos=high",
                           "--array=0-3", "--requeue", "--cpus-per-task=3", "--mem="}) {
    EXPECT_TRUE(contains(calls[0], part)) << part << " in " << calls[0];
  }
  // The join waits for job 1 to succeed, and Slurm drops it if that can no longer happen.
  for (const char* part : {"--partition=gpu", "--dependency=afterok:1", "--kill-on-invalid-dep"}) {
    EXPECT_TRUE(contains(calls[1], part)) << part << " in " << calls[1];
  }
  const std::string script = crop::test_support::fileText(work() + "/chunk.sh");
  EXPECT_TRUE(contains(script, "farm chunk --work")) << script;
  const FarmPlan plan = readPlan(work());
  EXPECT_EQ(plan.chunks.size(), 4u);
  // Exact equality shows that the Slurm options stay out of the render arguments, while
  // --cpus-per-task 3 comes back as --threads 3.
  EXPECT_EQ(plan.renderArguments, (std::vector<std::string>{"--set", "Left=10", "--threads", "3"}));
}

TEST_F(FarmRender, ResumesAPlanSubmittingOnlyTheChunksNotDone) {
  ASSERT_EQ(farm({"--chunk-frames", "25"}).exitCode, 0);
  const FarmPlan plan = readPlan(work());
  // Chunk 1 as its task renders it, and a half-written chunk 2 that must not count.
  ASSERT_EQ(fxhost({"render", "-i", source_, "-o", chunkPath(plan, 1), "--frames", "25-49",
                    "--no-audio", "-q", "--threads", "2"})
                .exitCode,
            0);
  std::filesystem::copy_file(chunkPath(plan, 1), chunkPath(plan, 2));
  // Chunk 2 now exists but is cut to a third. Were existence enough, two chunks would count as
  // done and the array would be 0,3 instead of 0,2-3.
  std::filesystem::resize_file(chunkPath(plan, 2),
                               std::filesystem::file_size(chunkPath(plan, 2)) / 3);
  const Outcome again = farm({"--chunk-frames", "25"});
  ASSERT_EQ(again.exitCode, 0) << again.err;
  EXPECT_TRUE(contains(again.err, "1 of 4 chunks done already")) << again.err;
  const std::vector<std::string> calls = sbatchCalls();
  // Two calls from the first run and two from the resumed one, so index 2 is the new array.
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_TRUE(contains(calls[2], "--array=0,2-3")) << calls[2];
}

TEST_F(FarmRender, RefusesToMixAPlanOfAnotherSourceOrFxhost) {
  ASSERT_EQ(farm({"--chunk-frames", "25"}).exitCode, 0);
  const std::string planText = crop::test_support::fileText(work() + "/plan.json");
  // Another fxhost made it.
  std::string other = planText;
  const std::string version = "\"fxhost_version\": \"" + fxhostVersion() + "\"";
  // Were the version text not found, replace would throw, so the test cannot go on with an
  // unaltered plan.
  other.replace(other.find(version), version.size(), "\"fxhost_version\": \"0.0.1\"");
  std::ofstream(work() + "/plan.json") << other;
  Outcome outcome = farm({"--chunk-frames", "25"});
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_TRUE(contains(outcome.err, "made by fxhost 0.0.1")) << outcome.err;
  // The source changed since it was planned.
  std::ofstream(work() + "/plan.json") << planText;
  // The same path now holds 125 frames. The true plan was put back first, or the version mismatch
  // could be what refuses this run.
  makeClip(source_, kFrames + 25, {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"});
  outcome = farm({"--chunk-frames", "25"});
  EXPECT_EQ(outcome.exitCode, 2);
  EXPECT_TRUE(contains(outcome.err, "another source")) << outcome.err;
  // Other render options on the same source.
  std::ofstream(work() + "/plan.json") << planText;
  makeClip(source_, kFrames, {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"});
  // Plan and clip are as they were, leaving the chunk size as the difference: 20 frames would make
  // five chunks where the plan has four.
  outcome = farm({"--chunk-frames", "20"});
  EXPECT_EQ(outcome.exitCode, 2);
  // Both calls belong to the first run; none of the three refusals reached sbatch.
  EXPECT_EQ(sbatchCalls().size(), 2u);
}

}  // namespace
}  // namespace fxhost::farm::test
