// What the farm reads and writes of media: the source's frames from its packets (no decoding),
// a rendered chunk checked against its plan, and the join of the chunks by stream copy.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

#include "farm_plan.h"

namespace fxhost::farm {

// A clip's frames from its video packets, read once; an image sequence's from its files at
// `sequenceRate`. Throws FarmError saying why the frames cannot be counted.
SourceFrames scanSource(const std::string& input, int rateNum, int rateDen);

// The identity of a clip, or of an image sequence's first file.
SourceIdentity identifySource(const std::string& input);

// Empty when the chunk's file holds exactly the planned frames with their timestamps; else what
// is wrong, naming the chunk and its file.
std::string checkChunk(const FarmPlan& plan, size_t index);
// The same for a file of chunk `index` under another name (before it is committed).
std::string checkChunkFile(const FarmPlan& plan, size_t index, const std::string& path);

struct JoinReport {
  int64_t frames = 0;
  int64_t chunks = 0;
  int copiedStreams = 0;  // besides the video: audio and subtitles of the source
};

// Checks every chunk, then writes the output: the chunks' video packets in order with the
// source's other streams, metadata and timecode, through a temporary file renamed when whole.
// For a sequence output, checks that every chunk's frames are there. Throws FarmError.
JoinReport joinChunks(const FarmPlan& plan);

}  // namespace fxhost::farm
