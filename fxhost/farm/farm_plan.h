// The plan of a chunked render: which frames each chunk holds, with the source's timestamps of its
// first and last frame, and what identifies the source and the fxhost that planned it. Written as
// JSON in the work folder, read by every task and by the join; a plan that does not match its
// source or this fxhost is refused, never mixed.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "host_error.h"

namespace fxhost::farm {

class FarmError : public HostError {
 public:
  using HostError::HostError;
};

// A plan that cannot be used with these options, this source or this fxhost (exit 2).
class PlanMismatch : public FarmError {
 public:
  using FarmError::FarmError;
};

inline constexpr int kPlanFormatVersion = 1;

// The plan's file in the work folder.
std::string planPath(const std::string& workDir);

// What tells one source file from another, without reading all of it.
struct SourceIdentity {
  std::string path;  // absolute
  int64_t size = 0;
  int64_t mtimeNs = 0;
  std::string headerHash;  // FNV-1a 64 of the first kHeaderBytes, hex
  bool operator==(const SourceIdentity&) const = default;
};
inline constexpr int64_t kHeaderBytes = 1 << 16;

// Of a file; for an image sequence, of its first frame's file. Throws FarmError.
SourceIdentity identify(const std::string& path);

struct Chunk {
  int64_t first = 0;     // frame index in the source, inclusive
  int64_t last = 0;      // inclusive
  int64_t firstPts = 0;  // of frames `first` and `last`, in the source's video time base
  int64_t lastPts = 0;
  int64_t frames() const { return last - first + 1; }
  bool operator==(const Chunk&) const = default;
};

// The video stream as the planner read it from its packets.
struct SourceFrames {
  int64_t count = 0;
  int width = 0;
  int height = 0;
  int timeBaseNum = 1;
  int timeBaseDen = 25;
  std::vector<int64_t> pts;    // in presentation order, one per frame
  std::vector<bool> keyframe;  // frame i starts a group of pictures
  bool intraOnly = true;       // every frame a keyframe: chunks may start anywhere
};

// Chunks of about `chunkFrames`, each starting on a keyframe; the last one takes the rest.
// Throws FarmError when chunkFrames is not positive or larger than the clip.
std::vector<Chunk> planChunks(const SourceFrames& frames, int64_t chunkFrames);

struct FarmPlan {
  int formatVersion = kPlanFormatVersion;
  std::string fxhostVersion;
  std::string fxhostPath;  // the program the tasks run
  std::string workDir;     // absolute
  std::string directory;   // where paths on the render command line are relative to
  SourceIdentity source;
  std::string output;  // absolute; a clip, or a sequence pattern
  bool sequenceOutput = false;
  std::string chunkExtension;  // ".mkv": the output's, for the chunks' files
  int64_t chunkFrames = 0;
  int timeBaseNum = 1;
  int timeBaseDen = 25;
  int64_t frameCount = 0;
  int width = 0;  // of the source's frames: what a chunk's render holds in memory
  int height = 0;
  std::vector<std::string> renderArguments;  // passed to every chunk's `fxhost render`
  int retries = 2;  // runs of a chunk's render after its first fails, on top of Slurm's requeue
  std::vector<Chunk> chunks;
};

// This build's version, as a plan records it.
std::string fxhostVersion();

std::string toJson(const FarmPlan& plan);
// Throws PlanMismatch for another format version, FarmError for a file that is no plan.
FarmPlan planFromJson(const std::string& text, const std::string& where);
FarmPlan readPlan(const std::string& workDir);
// Through the one output-file component: a reader never sees half a plan.
void writePlan(const FarmPlan& plan);

// Throws PlanMismatch naming what differs: another source (size, time, header) or fxhost.
void checkPlanMatches(const FarmPlan& plan, const SourceIdentity& source);

// Chunk files in the work folder: the committed one and the name its render writes first.
std::string chunkPath(const FarmPlan& plan, size_t index);
std::string chunkTryPath(const FarmPlan& plan, size_t index);
// Beside a chunk of a sequence (whose frames are the output's files): written once all are there.
std::string chunkDonePath(const FarmPlan& plan, size_t index);
// "chunk 3 (frames 150-199)"
std::string chunkName(const FarmPlan& plan, size_t index);

}  // namespace fxhost::farm
