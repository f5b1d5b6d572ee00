// The work folder of a chunked render, as its tasks and the one following it see it: which
// chunks are done, a chunk task's run (render, check, commit by rename, retries), and the marks
// the join and failed tasks leave.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "farm_plan.h"

namespace fxhost::farm {

// The join's marks: the output is in place, or why it is not.
std::string joinedPath(const std::string& workDir);
std::string failedPath(const std::string& workDir);
// A chunk that failed on every try.
std::string chunkFailedPath(const FarmPlan& plan, size_t index);

// The chunks whose committed file is not there or does not hold what the plan says.
std::vector<size_t> pendingChunks(const FarmPlan& plan);

struct WorkProgress {
  size_t chunksDone = 0;  // committed (not checked again)
  int64_t framesDone = 0;
  std::string failure;  // a failed chunk's or the join's message
  bool joined = false;
};
WorkProgress progressOf(const FarmPlan& plan);

// Forgets the marks of an earlier submission (failures, tries, the join's), keeping done chunks.
void clearMarks(const FarmPlan& plan);
// The files of chunks that were being written (after a cancel).
void removeUnfinished(const FarmPlan& plan);

// Writes a mark file, whole or not at all.
void writeMark(const std::string& path, const std::string& text);

// The array task of chunk `index`: skips a chunk already done; renders it (the plan's
// arguments) to its temporary name, checks it and commits it by rename; tries again up to the
// plan's retries. The exit code: 0, or 1 with a mark naming the chunk.
int runChunkTask(const FarmPlan& plan, size_t index);

}  // namespace fxhost::farm
