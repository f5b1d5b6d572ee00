/*
 * Renders the chunks of a plan one task at a time and records how the work stands in small files
 * in the work folder. runChunkTask counts a try on disk, starts the render as a separate program,
 * checks its result and only then lets the chunk stand, or leaves a failure mark once the tries
 * are used up. progressOf reads those marks from any process, while pendingChunks checks the
 * chunks themselves. Since the try counts outlive a task, clearMarks has to run before chunks that
 * used theirs up can be rendered again.
 */
#include "farm_work.h"

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>

#include "farm_media.h"
#include "output_file.h"
#include "slurm.h"

namespace fxhost::farm {

namespace {

// Any failure of stat counts as absent, a folder that may not be searched included.
bool exists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0;
}

// A file that cannot be opened reads as an empty string. Newlines at the end are dropped because
// writeMark adds one.
std::string readText(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  std::string out = text.str();
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// The 5 is the length of ".done": chunk-00003.done becomes chunk-00003.tries.
std::string attemptsPath(const FarmPlan& plan, size_t index) {
  return chunkDonePath(plan, index).substr(0, chunkDonePath(plan, index).size() - 5) + ".tries";
}

// Tries so far of this chunk, over requeues too: a task that Slurm runs again continues the count.
int nextAttempt(const FarmPlan& plan, size_t index) {
  const std::string path = attemptsPath(plan, index);
  int tries = 0;
  // atoi gives 0 for text that is no number, so an unreadable count starts again at try 1.
  if (exists(path)) tries = std::atoi(readText(path).c_str());
  // The count is stored before the render starts, so a task killed halfway has still used up its
  // try.
  writeMark(path, std::to_string(tries + 1));
  return tries + 1;
}

// A clip's chunk is written under its .try name, while a sequence's frames go straight to the
// output pattern. The range is inclusive on both ends, as in --frames 0-95 for a chunk of 96
// frames.
std::vector<std::string> renderCommand(const FarmPlan& plan, size_t index) {
  const Chunk& chunk = plan.chunks[index];
  std::vector<std::string> argv = {plan.fxhostPath,
                                   "render",
                                   "-i",
                                   plan.source.path,
                                   "-o",
                                   plan.sequenceOutput ? plan.output : chunkTryPath(plan, index),
                                   "--frames",
                                   std::to_string(chunk.first) + "-" + std::to_string(chunk.last),
                                   "--quiet"};
  // The join takes the audio from the source; a sequence has none to leave out.
  if (!plan.sequenceOutput) argv.push_back("--no-audio");
  argv.insert(argv.end(), plan.renderArguments.begin(), plan.renderArguments.end());
  return argv;
}

}  // namespace

std::string joinedPath(const std::string& workDir) { return workDir + "/joined"; }
std::string failedPath(const std::string& workDir) { return workDir + "/failed"; }

// The same five-character cut as in attemptsPath, giving chunk-00003.failed.
std::string chunkFailedPath(const FarmPlan& plan, size_t index) {
  const std::string done = chunkDonePath(plan, index);
  return done.substr(0, done.size() - 5) + ".failed";
}

void writeMark(const std::string& path, const std::string& text) {
  OutputFile file(path);
  const std::string line = text + '\n';
  file.write(line.data(), line.size());
  file.commit();
}

// Each chunk goes through checkChunk, so a file that exists but does not hold its planned frames
// is listed again. The indexes come out in ascending order.
std::vector<size_t> pendingChunks(const FarmPlan& plan) {
  std::vector<size_t> pending;
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    if (!checkChunk(plan, i).empty()) pending.push_back(i);
  }
  return pending;
}

// Only the existence of files is looked at, which costs far less than checking each chunk but says
// nothing about their contents.
WorkProgress progressOf(const FarmPlan& plan) {
  WorkProgress progress;
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    const std::string done = plan.sequenceOutput ? chunkDonePath(plan, i) : chunkPath(plan, i);
    if (exists(done)) {
      ++progress.chunksDone;
      progress.framesDone += plan.chunks[i].frames();
    } else if (progress.failure.empty() && exists(chunkFailedPath(plan, i))) {
      // The first failed chunk in index order supplies the message. A finished chunk never gets
      // here, so a failure mark left from an earlier run of it is ignored.
      progress.failure = readText(chunkFailedPath(plan, i));
    }
  }
  // The mark for the whole render takes precedence over that of a single chunk.
  if (exists(failedPath(plan.workDir))) progress.failure = readText(failedPath(plan.workDir));
  progress.joined = exists(joinedPath(plan.workDir));
  return progress;
}

// Finished chunks and their .done marks stay, so work already done is kept. Marks that do not
// exist are passed over, as the results of remove are ignored.
void clearMarks(const FarmPlan& plan) {
  std::remove(joinedPath(plan.workDir).c_str());
  std::remove(failedPath(plan.workDir).c_str());
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    std::remove(chunkFailedPath(plan, i).c_str());
    std::remove(attemptsPath(plan, i).c_str());
  }
}

// No task of this plan may be rendering meanwhile, since its .try file would be deleted under it.
void removeUnfinished(const FarmPlan& plan) {
  for (size_t i = 0; i < plan.chunks.size(); ++i) std::remove(chunkTryPath(plan, i).c_str());
  // A render killed before it could clean up leaves its temporary file beside the chunk: the
  // chunks folder is the farm's own, so whatever is hidden in it is such a file.
  std::error_code error;
  // With the error code, a missing chunks folder gives an empty loop and no exception.
  for (const auto& entry : std::filesystem::directory_iterator(plan.workDir + "/chunks", error)) {
    // Searching backwards from position 0 can match only there, so this tests for a leading dot;
    // chunk-00003.mkv is kept.
    if (entry.path().filename().string().rfind('.', 0) == 0) {
      std::filesystem::remove(entry.path(), error);
    }
  }
}

int runChunkTask(const FarmPlan& plan, size_t index) {
  const std::string name = chunkName(plan, index);
  if (checkChunk(plan, index).empty()) {
    std::cerr << "fxhost farm: " << name << " is done already\n";
    return 0;
  }
  std::string problem;
  while (true) {
    const int attempt = nextAttempt(plan, index);
    // With retries at 2, tries 1 to 3 run and the fourth count ends the loop. A requeued task that
    // finds 2 stored has one try left.
    if (attempt > plan.retries + 1) break;
    std::cerr << "fxhost farm: " << name << ", try " << attempt << " on "
              << (std::getenv("SLURMD_NODENAME") != nullptr ? std::getenv("SLURMD_NODENAME")
                                                            : "this machine")
              << '\n';
    // A mark from an earlier run must go first, or a failed render would leave the chunk counted
    // as done.
    if (plan.sequenceOutput) std::remove(chunkDonePath(plan, index).c_str());
    const auto started = std::chrono::steady_clock::now();
    const int code = runInheriting(renderCommand(plan, index));
    if (code != 0) {
      problem = name + ": its render failed with exit code " + std::to_string(code);
      std::cerr << "fxhost farm: " << problem << '\n';
      continue;
    }
    if (plan.sequenceOutput) {
      // The mark is in place before checkChunk runs, and is taken away again below if a problem is
      // found.
      writeMark(chunkDonePath(plan, index), std::to_string(plan.chunks[index].frames()));
      problem = checkChunk(plan, index);
    } else {
      // The check is made under the .try name, so this task gives the final name only to a file
      // that passed. The rename replaces a faulty chunk already there in one step.
      problem = checkChunkFile(plan, index, chunkTryPath(plan, index));
      if (problem.empty() &&
          std::rename(chunkTryPath(plan, index).c_str(), chunkPath(plan, index).c_str()) != 0) {
        problem = name + ": cannot rename '" + chunkTryPath(plan, index) + "'";
      }
    }
    if (problem.empty()) {
      char line[128];
      std::snprintf(
          line, sizeof line, ": %lld frames rendered and checked in %.3f s\n",
          static_cast<long long>(plan.chunks[index].frames()),
          std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count());
      std::cerr << "fxhost farm: " << name << line;
      return 0;
    }
    // A chunk that is not whole never counts, nor stays to be taken for one.
    std::remove(plan.sequenceOutput ? chunkDonePath(plan, index).c_str()
                                    : chunkTryPath(plan, index).c_str());
    std::cerr << "fxhost farm: " << problem << '\n';
  }
  // The problem is still empty only when earlier runs had used up the tries and nothing was
  // rendered here.
  if (problem.empty()) problem = name + ": no try left";
  problem += " (after " + std::to_string(plan.retries + 1) + " tries)";
  // progressOf picks up this text, so the reason reaches whoever watches the render and not just
  // this task's log.
  writeMark(chunkFailedPath(plan, index), problem);
  std::cerr << "fxhost farm: " << problem << '\n';
  return 1;
}

}  // namespace fxhost::farm
