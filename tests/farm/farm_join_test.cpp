// The plan and the join without a cluster: chunks rendered here with fxhost render --frames, as
// each array task renders its own, then joined by fxhost join.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>

#include "farm_media.h"
#include "farm_plan.h"
#include "farm_support.h"

namespace fxhost::farm::test {
namespace {

// --- plan -------------------------------------------------------------------------------------

SourceFrames framesWithKeys(const std::string& keys) {
  // One frame for each character, with timestamps 40 apart: K..K gives 0, 40, 80 and 120, with
  // keyframes at 0 and 3. The plan tests multiply frame numbers by the same 40.
  SourceFrames frames;
  frames.count = static_cast<int64_t>(keys.size());
  for (size_t i = 0; i < keys.size(); ++i) {
    frames.pts.push_back(static_cast<int64_t>(i) * 40);
    frames.keyframe.push_back(keys[i] == 'K');
  }
  return frames;
}

// The expected chunks are pairs of first and last frame, both included.
struct ChunkCase {
  const char* keys;  // K a keyframe, . another frame
  int64_t chunkFrames;
  std::vector<std::pair<int64_t, int64_t>> chunks;
};

class PlanChunks : public ::testing::TestWithParam<ChunkCase> {};

// Besides the ranges this checks the timestamps: a chunk of frames 3 to 5 must carry 120 and 200.
// The last one is where frame 5 starts, not where it ends.
TEST_P(PlanChunks, StartEachChunkOnAKeyframeAndCoverEveryFrameOnce) {
  const ChunkCase& c = GetParam();
  const std::vector<Chunk> chunks = planChunks(framesWithKeys(c.keys), c.chunkFrames);
  std::vector<std::pair<int64_t, int64_t>> ranges;
  for (const Chunk& chunk : chunks) {
    ranges.emplace_back(chunk.first, chunk.last);
    EXPECT_EQ(chunk.firstPts, chunk.first * 40);
    EXPECT_EQ(chunk.lastPts, chunk.last * 40);
  }
  EXPECT_EQ(ranges, c.chunks);
}

// The size is a minimum, except for the last chunk. With K..K..K... and 4, frames 4 and 5 are no
// keyframes, so the second chunk starts at 6, giving 0 to 5 and 6 to 9. A clip with a single
// keyframe stays one chunk whatever the size, and the rest at the end may be short, as 9 to 9 is.
INSTANTIATE_TEST_SUITE_P(
    Cases, PlanChunks,
    ::testing::Values(
        ChunkCase{"KKKKKKKKKK", 3, {{0, 2}, {3, 5}, {6, 8}, {9, 9}}},
        ChunkCase{"KKKKKKKKKK", 10, {{0, 9}}},
        ChunkCase{"KKKKKKKKKK",
                  1,
                  {{0, 0}, {1, 1}, {2, 2}, {3, 3}, {4, 4}, {5, 5}, {6, 6}, {7, 7}, {8, 8}, {9, 9}}},
        // Long groups of pictures: the next chunk waits for the next keyframe.
        ChunkCase{"K...K...K.", 3, {{0, 3}, {4, 7}, {8, 9}}},
        ChunkCase{"K..K..K...", 4, {{0, 5}, {6, 9}}}, ChunkCase{"K.........", 2, {{0, 9}}}));

// Five is one more than the clip's four frames. A size equal to the clip is allowed, as the case
// of ten above shows.
TEST(PlanChunksRefuses, NoFramesOrMoreThanTheClip) {
  const SourceFrames frames = framesWithKeys("KKKK");
  for (const int64_t size : {int64_t{0}, int64_t{-3}, int64_t{5}}) {
    EXPECT_THROW(planChunks(frames, size), FarmError) << size;
  }
}

// A plan that passes every check, for the tests to spoil one field at a time. Its paths need not
// exist, as it is only turned into JSON, read back and compared.
FarmPlan samplePlan() {
  FarmPlan plan;
  // The running program's own version, because checkPlanMatches refuses a plan made by another.
  plan.fxhostVersion = fxhostVersion();
  plan.fxhostPath = "/usr/bin/fxhost";
  plan.workDir = "/shared/work";
  plan.directory = "/home/user";
  plan.source = {"/shared/in.mkv", 1234, 5678, "00ff00ff00ff00ff"};
  plan.output = "/shared/out.mkv";
  plan.chunkExtension = ".mkv";
  plan.chunkFrames = 3;
  plan.frameCount = 5;
  plan.renderArguments = {"--set", "Left=10"};
  // Each entry is first frame, last frame and their timestamps at 40 a frame. The chunks start at
  // 0, follow each other without a gap and end at frameCount - 1.
  plan.chunks = {{0, 2, 0, 80}, {3, 4, 120, 160}};
  return plan;
}

// Comparing the JSON covers what toJson writes. A field it left out would go unnoticed that way,
// so the chunks and the source are compared as values too.
TEST(PlanFile, ReadsBackWhatWasWritten) {
  const FarmPlan plan = samplePlan();
  const FarmPlan read = planFromJson(toJson(plan), "plan.json");
  EXPECT_EQ(toJson(read), toJson(plan));
  EXPECT_EQ(read.chunks, plan.chunks);
  EXPECT_EQ(read.source, plan.source);
}

TEST(PlanFile, RefusesAnotherFormatAndChunksThatSkipOrRepeatFrames) {
  FarmPlan newer = samplePlan();
  // Expected as PlanMismatch, the type also used for another program or source, whereas the
  // damaged plans below are tested for FarmError.
  newer.formatVersion = kPlanFormatVersion + 1;
  EXPECT_THROW(planFromJson(toJson(newer), "p"), PlanMismatch);
  FarmPlan overlapping = samplePlan();
  // Chunk 0 ends at frame 2, so a start at 2 would render that frame twice, and the start at 4
  // below would leave out frame 3.
  overlapping.chunks[1].first = 2;
  FarmPlan gap = samplePlan();
  gap.chunks[1].first = 4;
  FarmPlan short_ = samplePlan();
  // The chunks end at frame 4, so a sixth frame would belong to none of them.
  short_.frameCount = 6;
  // The last two texts fail in different places: the empty object parses but lacks the fields, the
  // other does not parse. Both must come out as FarmError, not as an exception of the JSON
  // library.
  for (const std::string& text : {toJson(overlapping), toJson(gap), toJson(short_),
                                  std::string("{}"), std::string("not json")}) {
    EXPECT_THROW(planFromJson(text, "p"), FarmError) << text;
  }
}

TEST(PlanMatches, RefusesAnotherFxhostOrAnotherSource) {
  const FarmPlan plan = samplePlan();
  // The unchanged plan has to pass first; otherwise the refusals below would say nothing about the
  // field that was changed.
  EXPECT_NO_THROW(checkPlanMatches(plan, plan.source));
  FarmPlan older = plan;
  older.fxhostVersion = "0.1";
  EXPECT_THROW(checkPlanMatches(older, plan.source), PlanMismatch);
  // The plus turns each lambda into a plain function pointer. Every lambda has a type of its own,
  // and without a common one the list could not be looped over.
  for (auto change :
       {+[](SourceIdentity& s) { s.size += 1; }, +[](SourceIdentity& s) { s.mtimeNs += 1; },
        +[](SourceIdentity& s) { s.headerHash = "0000000000000000"; },
        +[](SourceIdentity& s) { s.path = "/shared/other.mkv"; }}) {
    // A fresh copy each time, so that size, time, hash and path are each shown to be enough alone.
    SourceIdentity other = plan.source;
    change(other);
    EXPECT_THROW(checkPlanMatches(plan, other), PlanMismatch);
  }
}

// --- join -------------------------------------------------------------------------------------

// A work folder whose plan and chunks are made here: what the array tasks would have left.
class LocalChunks : public ::testing::Test {
 protected:
  // Makes the source, plans it, then renders every chunk with the real program; later calls use
  // the source_ and plan_ it fills in. A failed ASSERT leaves only this method, not the test that
  // called it.
  void prepare(const std::string& extension, const std::vector<std::string>& sourceCodec,
               const std::vector<std::string>& renderOptions, int64_t chunkFrames) {
    source_ = folder_.file("source" + extension);
    makeClip(source_, kFrames, sourceCodec);
    plan_.fxhostVersion = fxhostVersion();
    plan_.fxhostPath = FXHOST_PROGRAM;
    plan_.workDir = folder_.file("work");
    plan_.directory = folder_.path().string();
    plan_.source = identifySource(source_);
    plan_.output = folder_.file("joined" + extension);
    plan_.chunkExtension = extension;
    plan_.chunkFrames = chunkFrames;
    plan_.renderArguments = renderOptions;
    // The plan comes from scanning the finished clip, so its chunks follow the keyframes the
    // encoder really wrote.
    const SourceFrames frames = scanSource(source_, 25, 1);
    plan_.chunks = planChunks(frames, chunkFrames);
    plan_.frameCount = frames.count;
    plan_.timeBaseNum = frames.timeBaseNum;
    plan_.timeBaseDen = frames.timeBaseDen;
    // The folder must exist before the plan and the chunks are written below it.
    std::filesystem::create_directories(plan_.workDir + "/chunks");
    writePlan(plan_);
    for (size_t i = 0; i < plan_.chunks.size(); ++i) {
      const Chunk& chunk = plan_.chunks[i];
      // The frame range includes both ends, as the plan's does. The chunks have no sound; the
      // audio stream expected in the joined file has to come from the source.
      std::vector<std::string> arguments = {
          "render",
          "-i",
          source_,
          "-o",
          chunkPath(plan_, i),
          "--frames",
          std::to_string(chunk.first) + "-" + std::to_string(chunk.last),
          "--no-audio",
          "-q"};
      // The same options as in the plan and in renderedHere; otherwise the joined frames could not
      // match those of a single run.
      arguments.insert(arguments.end(), renderOptions.begin(), renderOptions.end());
      const Outcome rendered = fxhost(arguments);
      ASSERT_EQ(rendered.exitCode, 0) << rendered.err;
    }
  }

  // The reference for a join: the same source and options rendered in one run, without a frame
  // range. Needs prepare to have run.
  std::vector<std::string> renderedHere(const std::vector<std::string>& renderOptions) {
    const std::string local = folder_.file("local" + plan_.chunkExtension);
    std::vector<std::string> arguments = {"render", "-i", source_, "-o", local, "-q"};
    arguments.insert(arguments.end(), renderOptions.begin(), renderOptions.end());
    const Outcome rendered = fxhost(arguments);
    EXPECT_EQ(rendered.exitCode, 0) << rendered.err;
    return frameLines(local);
  }

  // Gets only the work folder, so everything else must come from the plan written there.
  Outcome join() { return fxhost({"join", "--work", plan_.workDir}); }

  // Nothing at the output's name nor a temporary file beside it.
  void expectNoOutput() {
    EXPECT_FALSE(std::filesystem::exists(plan_.output));
    for (const auto& entry : std::filesystem::directory_iterator(folder_.path())) {
      EXPECT_FALSE(contains(entry.path().filename().string(), ".tmp")) << entry.path();
    }
  }

  // The chunk numbers in the tests follow from this length: chunks of 30 give four, 60 gives two,
  // 40 three and 25 five, the last of them with 20 frames.
  static constexpr int kFrames = 120;
  ScratchFolder folder_{"farm"};
  std::string source_;
  FarmPlan plan_;
};

// The name becomes the end of the test's name, so it may hold only letters and digits.
struct JoinCase {
  const char* name;
  const char* extension;
  std::vector<std::string> sourceCodec;
  std::vector<std::string> renderOptions;
  int64_t chunkFrames;
};

// The chunks come from one base and GetParam from the other, which lets plain tests use
// LocalChunks without a parameter.
class JoinExactly : public LocalChunks, public ::testing::WithParamInterface<JoinCase> {};

TEST_P(JoinExactly, FramesAreTheOneMachineRendersAndTheSourceStreamsCome) {
  const JoinCase& c = GetParam();
  prepare(c.extension, c.sourceCodec, c.renderOptions, c.chunkFrames);
  // At least three, so that one chunk has a join on both sides. An ASSERT, since the comparison
  // would prove little with fewer.
  ASSERT_GT(plan_.chunks.size(), 2u);
  const Outcome joined = join();
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  // Whole lines are compared, pictures included. That works because both codecs code each frame on
  // its own, so it does not matter where a chunk begins.
  EXPECT_EQ(frameLines(plan_.output), renderedHere(c.renderOptions));
  const std::vector<std::string> streams = probe(plan_.output, "stream=codec_type");
  // A QuickTime file carries its timecode as a track of its own besides.
  ASSERT_GE(streams.size(), 2u);
  EXPECT_EQ(streams[0], "codec_type=video");
  EXPECT_EQ(streams[1], "codec_type=audio");
  // The title and timecode are asked for in one call, and each is then looked for anywhere in the
  // list, as their order and the number of timecode lines depend on the container.
  const std::vector<std::string> tags =
      probe(plan_.output, "format_tags=title:stream_tags=timecode");
  EXPECT_NE(std::find(tags.begin(), tags.end(), "TAG:title=farm source"), tags.end());
  bool timecode = false;
  for (const std::string& tag : tags) timecode |= contains(tag, "01:00:00:00");
  EXPECT_TRUE(timecode);
}

INSTANTIATE_TEST_SUITE_P(
    Codecs, JoinExactly,
    ::testing::Values(
        JoinCase{
            "Ffv1", ".mkv", {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"}, {"--set", "Left=10"}, 25},
        JoinCase{
            "ProRes", ".mov", {"-c:v", "prores_ks", "-c:a", "pcm_s16le"}, {"--set", "Top=20"}, 40}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LocalChunks, LongGopChunksStartOnKeyframesAndDecodeWithTheSourceTimestamps) {
  // x264 with a keyframe every 30 frames and B-frames: the chunks of 20 start at 0, 30, 60, 90.
  prepare(".mp4", {"-c:v", "libx264", "-g", "30", "-keyint_min", "30", "-bf", "2", "-c:a", "aac"},
          {"--set", "Left=10"}, 20);
  // Twenty frames on from 0 is frame 20, no keyframe, so the next chunk waits until 30; from there
  // 50 waits until 60. All four chunks end up with 30 frames.
  std::vector<int64_t> starts;
  for (const Chunk& chunk : plan_.chunks) starts.push_back(chunk.first);
  EXPECT_EQ(starts, (std::vector<int64_t>{0, 30, 60, 90}));
  const Outcome joined = join();
  ASSERT_EQ(joined.exitCode, 0) << joined.err;
  // Decodes the whole file and throws the result away. Only errors are printed at this log level,
  // so an empty error output means the decoder found nothing to complain about at the joins.
  const Outcome decoded =
      run(FFMPEG_PROGRAM, {"-v", "error", "-nostdin", "-i", plan_.output, "-f", "null", "-"});
  EXPECT_EQ(decoded.exitCode, 0);
  EXPECT_EQ(decoded.err, "");
  const std::vector<std::string> local = renderedHere({"--set", "Left=10"});
  const std::vector<std::string> farm = frameLines(plan_.output);
  // Must stop here on a difference, because the loop uses the same index for both lists.
  ASSERT_EQ(farm.size(), local.size());
  // pts and duration, not the pictures: each chunk's encoder starts a group of its own.
  for (size_t i = 0; i < farm.size(); ++i) {
    const auto timing = [](const std::string& line) {
      // The nested searches find the third comma, and the cut falls at the fourth, so the first
      // four fields remain: a,b,c,d,e becomes a,b,c,d.
      const size_t third = line.find(',', line.find(',', line.find(',') + 1) + 1);
      return line.substr(0, line.find(',', third + 1));
    };
    EXPECT_EQ(timing(farm[i]), timing(local[i])) << i;
  }
}

// The damage is a plain function pointer, so its lambdas capture nothing and find the files
// through the plan they are given.
struct FaultCase {
  const char* name;
  void (*damage)(const FarmPlan& plan);
  const char* chunk;  // the chunk named
  const char* why;
};

class JoinRefuses : public LocalChunks, public ::testing::WithParamInterface<FaultCase> {};

// Chunks of 30 from 120 frames are 0-29, 30-59, 60-89 and 90-119, the ranges the messages must
// name. The damage is done after prepare, so the plan itself is sound and only the one file is
// wrong.
TEST_P(JoinRefuses, AChunkThatIsNotWholeNamingItAndWritesNothing) {
  prepare(".mkv", {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"}, {}, 30);
  GetParam().damage(plan_);
  const Outcome joined = join();
  EXPECT_EQ(joined.exitCode, 1);
  EXPECT_TRUE(contains(joined.err, GetParam().chunk)) << joined.err;
  EXPECT_TRUE(contains(joined.err, GetParam().why)) << joined.err;
  expectNoOutput();
  // The refusal also leaves a mark in the work folder, besides the exit code.
  EXPECT_TRUE(std::filesystem::exists(plan_.workDir + "/failed"));
}

INSTANTIATE_TEST_SUITE_P(
    Faults, JoinRefuses,
    ::testing::Values(
        FaultCase{"Missing",
                  [](const FarmPlan& plan) { std::filesystem::remove(chunkPath(plan, 2)); },
                  "chunk 2 (frames 60-89)", "is missing"},
        FaultCase{"Truncated",
                  [](const FarmPlan& plan) {
                    // The file is still there but holds only part of its 30 frames, so this fault
                    // shows in the frame count and not in a missing file.
                    const std::string path = chunkPath(plan, 1);
                    std::filesystem::resize_file(path, std::filesystem::file_size(path) / 2);
                  },
                  "chunk 1 (frames 30-59)", "frames, the plan 30"},
        FaultCase{"FramesOfAnotherChunk",
                  [](const FarmPlan& plan) {
                    // Chunk 0 has 30 frames too, so the file is whole and its count is right; only
                    // the timestamps tell that it is in the wrong place.
                    std::filesystem::copy_file(chunkPath(plan, 0), chunkPath(plan, 3),
                                               std::filesystem::copy_options::overwrite_existing);
                  },
                  "chunk 3 (frames 90-119)", "other timestamps than the source's"}),
    [](const auto& param) { return std::string(param.param.name); });

TEST_F(LocalChunks, RefusesAPlanWhoseSourceChanged) {
  prepare(".mkv", {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"}, {}, 60);
  // One byte at the end is enough, since the size belongs to the source's identity. It is added
  // after prepare, so the plan still holds the old size.
  std::ofstream(source_, std::ios::app) << "x";
  const Outcome joined = join();
  // Exit code 2 marks a plan that no longer fits, as against 1 for a chunk that is not whole.
  EXPECT_EQ(joined.exitCode, 2);
  EXPECT_TRUE(contains(joined.err, "another source")) << joined.err;
  expectNoOutput();
}

// --- a chunk's task ---------------------------------------------------------------------------

// The task's render through a stand-in for fxhost that fails its first `failures` runs: exit 1,
// or a chunk cut in half (written, but not whole).
class ChunkTask : public LocalChunks {
 protected:
  // Prepares two whole chunks with the real program, then swaps in a script that fails its first
  // runs. Each step after prepare undoes something it left that would keep the task from rendering
  // through the script.
  void standIn(int failures, bool halfChunk, int retries) {
    prepare(".mkv", {"-c:v", "ffv1", "-g", "1", "-c:a", "flac"}, {}, 60);
    const std::string script = folder_.file("flaky-fxhost");
    const std::string count = folder_.file("runs");
    // The stand-in's run count, then either a failure or the real render cut in half.
    const char* const failure = halfChunk ? R"(  prev=
  for a in "$@"; do [ "$prev" = -o ] && out=$a; prev=$a; done
  "$real" "$@" || exit 1
  truncate -s $(($(stat -c %s "$out") / 2)) "$out"
  exit 0
)"
                                          : "  exit 1\n";
    // The script reads how many runs came before it, 0 without a file, and stores one more. With
    // one failure the first run sees 0 and fails, the second sees 1 and becomes the real program.
    // The halved variant exits with 0, so only a look at the chunk can tell that it is bad. The
    // stream is a temporary, closed at the end of this statement, so the script is complete before
    // it is run.
    std::ofstream(script) << "#!/bin/sh\nreal=" FXHOST_PROGRAM "\nn=$(cat " << count
                          << " 2>/dev/null || echo 0)\necho $((n + 1)) >" << count
                          << "\nif [ $n -lt " << failures << " ]; then\n"
                          << failure << "fi\nexec \"$real\" \"$@\"\n";
    std::filesystem::permissions(script, std::filesystem::perms::owner_all);
    plan_.fxhostPath = script;
    plan_.retries = retries;
    // A chunk that is already whole is not rendered again, so those from prepare have to go.
    for (size_t i = 0; i < plan_.chunks.size(); ++i) std::filesystem::remove(chunkPath(plan_, i));
    // The tries left by an earlier round in the same folder must not count for this one; remove
    // does not mind if the file is absent.
    std::filesystem::remove(plan_.workDir + "/chunks/chunk-00001.tries");
    // Written again because the task reads the plan from the work folder, and prepare wrote it
    // before the program path and the retries were changed.
    writePlan(plan_);
  }
  // Index 1 is the second of two chunks, frames 60 to 119.
  Outcome runTask() { return fxhost({"farm", "chunk", "--work", plan_.workDir, "--index", "1"}); }
  // Valid only after the script has run once, as it is the script that creates the count.
  int runs() { return std::stoi(crop::test_support::fileText(folder_.file("runs"))); }
};

TEST_F(ChunkTask, RendersAgainAfterAFailureAndCommitsOnlyAWholeChunk) {
  // First a run that reports its failure, then one that claims success but leaves half a chunk;
  // the task must try again after both.
  for (const bool half : {false, true}) {
    standIn(1, half, 2);
    // The count would otherwise stand at 2 in the second round, and the script would never fail.
    std::filesystem::remove(folder_.file("runs"));
    const Outcome task = runTask();
    EXPECT_EQ(task.exitCode, 0) << task.err;
    // One failed run and one good one, so the second of the two retries stays unused.
    EXPECT_EQ(runs(), 2) << half;
    EXPECT_EQ(checkChunk(plan_, 1), "") << half;
    // A try is written under a name of its own, which must be gone once the chunk is in place.
    EXPECT_FALSE(std::filesystem::exists(chunkTryPath(plan_, 1)));
    // Done is done: a task run again (a requeue) renders nothing.
    EXPECT_EQ(runTask().exitCode, 0);
    EXPECT_EQ(runs(), 2);
  }
}

TEST_F(ChunkTask, GivesUpAfterItsRetriesNamingTheChunk) {
  // More failures than the task has tries, so no run can succeed: one retry means two runs in all.
  standIn(5, true, 1);
  const Outcome task = runTask();
  EXPECT_EQ(task.exitCode, 1);
  EXPECT_EQ(runs(), 2);
  // The runs did write something, half a chunk each, but neither the final name nor the try's may
  // remain for a join to find.
  EXPECT_FALSE(std::filesystem::exists(chunkPath(plan_, 1)));
  EXPECT_FALSE(std::filesystem::exists(chunkTryPath(plan_, 1)));
  // The reason is kept in a file beside the chunks, with the chunk, its frames and the number of
  // tries.
  const std::string mark =
      crop::test_support::fileText(plan_.workDir + "/chunks/chunk-00001.failed");
  EXPECT_TRUE(contains(mark, "chunk 1 (frames 60-119)")) << mark;
  EXPECT_TRUE(contains(mark, "after 2 tries")) << mark;
}

}  // namespace
}  // namespace fxhost::farm::test
