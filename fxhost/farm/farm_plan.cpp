/*
 * Cuts a clip's frames into chunks, keeps that plan as JSON in the work folder and names the files
 * of each chunk. planChunks turns frame data gathered elsewhere into ranges, writePlan stores the
 * filled plan, and readPlan brings it back through planFromJson, which refuses chunks that leave a
 * gap or overlap. checkPlanMatches then compares the stored source identity with one given by the
 * caller. The chunk paths are built from the work folder and the index alone, so separate
 * processes holding the same plan arrive at the same names.
 */
#include "farm_plan.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>

#include "output_file.h"

namespace fxhost::farm {

namespace {

using nlohmann::json;

// Leading zeros are kept so that equal hashes are equal strings: 255 gives 00000000000000ff. The
// buffer holds sixteen digits and the terminating null.
std::string hex64(uint64_t value) {
  char text[17];
  std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(value));
  return text;
}

// Throws only when the file cannot be opened; an empty file comes back as an empty string, which
// the JSON parser then rejects.
std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw FarmError("cannot read '" + path + "'");
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

// The keys must stay the ones sourceFrom looks up, or plans already on disk stop being readable.
json toJson(const SourceIdentity& source) {
  return {{"path", source.path},
          {"size", source.size},
          {"mtime_ns", source.mtimeNs},
          {"header_fnv1a64", source.headerHash}};
}

// A missing key or a value of the wrong type throws json::exception here, which planFromJson turns
// into a FarmError naming the plan file.
SourceIdentity sourceFrom(const json& value) {
  SourceIdentity source;
  source.path = value.at("path").get<std::string>();
  source.size = value.at("size").get<int64_t>();
  source.mtimeNs = value.at("mtime_ns").get<int64_t>();
  source.headerHash = value.at("header_fnv1a64").get<std::string>();
  return source;
}

}  // namespace

std::string planPath(const std::string& workDir) { return workDir + "/plan.json"; }

std::string fxhostVersion() { return FXHOST_FARM_VERSION; }

SourceIdentity identify(const std::string& path) {
  struct stat status {};
  // stat follows symbolic links, so a link to a clip passes while a directory is refused.
  if (::stat(path.c_str(), &status) != 0 || !S_ISREG(status.st_mode)) {
    throw FarmError("cannot read '" + path + "': no such file");
  }
  SourceIdentity source;
  source.path = path;
  source.size = static_cast<int64_t>(status.st_size);
  // The seconds are widened to 64 bits before the multiplication: 2 s and 5 ns give 2000000005.
  source.mtimeNs = static_cast<int64_t>(status.st_mtim.tv_sec) * 1000000000 +
                   static_cast<int64_t>(status.st_mtim.tv_nsec);
  std::ifstream in(path, std::ios::binary);
  std::vector<char> header(static_cast<size_t>(kHeaderBytes));
  in.read(header.data(), kHeaderBytes);
  // A file shorter than kHeaderBytes puts the stream in a failed state, yet gcount still tells how
  // many bytes arrived. Only those are hashed, not the zeros left in the buffer.
  const std::streamsize got = in.gcount();
  uint64_t hash = 0xcbf29ce484222325ULL;
  for (std::streamsize i = 0; i < got; ++i) {
    // The cast keeps bytes above 127 from being sign-extended. FNV-1a mixes the byte in before it
    // multiplies; the other order would give hashes that no longer match stored plans.
    hash ^= static_cast<uint8_t>(header[static_cast<size_t>(i)]);
    hash *= 0x100000001b3ULL;
  }
  source.headerHash = hex64(hash);
  return source;
}

std::vector<Chunk> planChunks(const SourceFrames& frames, int64_t chunkFrames) {
  if (chunkFrames <= 0) {
    throw FarmError("--chunk-frames " + std::to_string(chunkFrames) +
                    ": a chunk holds at least one frame");
  }
  // This turns away an empty clip too, since any positive length is larger than a count of 0.
  if (chunkFrames > frames.count) {
    throw FarmError("--chunk-frames " + std::to_string(chunkFrames) + ": the clip has only " +
                    std::to_string(frames.count) + " frames");
  }
  std::vector<Chunk> chunks;
  int64_t first = 0;
  while (first < frames.count) {
    // With 120 frames, chunkFrames 50 and keyframes at 0, 48 and 96, next starts at 50 and moves
    // on to 96, so the first chunk is 0-95. From 96 it becomes 146, past the end, and the second
    // chunk is 96-119. A chunk can thus be much longer than asked for, and the last one shorter.
    int64_t next = first + chunkFrames;
    // A long group of pictures is decoded from its keyframe: the next chunk starts on one.
    while (next < frames.count && !frames.keyframe[static_cast<size_t>(next)]) ++next;
    // next may lie beyond the clip, so it is cut to the frame count before the inclusive end is
    // taken; without that the pts lookup below would run out of range.
    const int64_t last = std::min(next, frames.count) - 1;
    chunks.push_back({first, last, frames.pts[static_cast<size_t>(first)],
                      frames.pts[static_cast<size_t>(last)]});
    first = last + 1;
  }
  return chunks;
}

// Each chunk is stored as a bare array, so its meaning rests on position: first, last, firstPts,
// lastPts, as planFromJson reads them back. A change to the keys or to that order needs a new
// kPlanFormatVersion.
std::string toJson(const FarmPlan& plan) {
  json chunks = json::array();
  for (const Chunk& chunk : plan.chunks) {
    chunks.push_back({chunk.first, chunk.last, chunk.firstPts, chunk.lastPts});
  }
  const json value = {{"format", "fxhost farm plan"},
                      {"format_version", plan.formatVersion},
                      {"fxhost_version", plan.fxhostVersion},
                      {"fxhost_path", plan.fxhostPath},
                      {"work", plan.workDir},
                      {"directory", plan.directory},
                      {"source", toJson(plan.source)},
                      {"output", plan.output},
                      {"sequence_output", plan.sequenceOutput},
                      {"chunk_extension", plan.chunkExtension},
                      {"chunk_frames", plan.chunkFrames},
                      {"time_base", {plan.timeBaseNum, plan.timeBaseDen}},
                      {"frame_count", plan.frameCount},
                      {"frame_size", {plan.width, plan.height}},
                      {"render_arguments", plan.renderArguments},
                      {"retries", plan.retries},
                      {"chunks_first_last_first_pts_last_pts", chunks}};
  return value.dump(1) + "\n";
}

FarmPlan planFromJson(const std::string& text, const std::string& where) {
  FarmPlan plan;
  try {
    const json value = json::parse(text);
    if (value.at("format").get<std::string>() != "fxhost farm plan") {
      throw FarmError("'" + where + "' is not a plan of fxhost farm");
    }
    plan.formatVersion = value.at("format_version").get<int>();
    // The format is checked before the other fields are read, so a plan with another layout is
    // reported as a PlanMismatch and not as a missing key. The handler below takes json::exception
    // only, so both errors thrown inside the try keep their type.
    if (plan.formatVersion != kPlanFormatVersion) {
      throw PlanMismatch("'" + where + "' is a plan of format " +
                         std::to_string(plan.formatVersion) + "; this fxhost reads format " +
                         std::to_string(kPlanFormatVersion) + " (plan the render again)");
    }
    plan.fxhostVersion = value.at("fxhost_version").get<std::string>();
    plan.fxhostPath = value.at("fxhost_path").get<std::string>();
    plan.workDir = value.at("work").get<std::string>();
    plan.directory = value.at("directory").get<std::string>();
    plan.source = sourceFrom(value.at("source"));
    plan.output = value.at("output").get<std::string>();
    plan.sequenceOutput = value.at("sequence_output").get<bool>();
    plan.chunkExtension = value.at("chunk_extension").get<std::string>();
    plan.chunkFrames = value.at("chunk_frames").get<int64_t>();
    plan.timeBaseNum = value.at("time_base").at(0).get<int>();
    plan.timeBaseDen = value.at("time_base").at(1).get<int>();
    plan.frameCount = value.at("frame_count").get<int64_t>();
    plan.width = value.at("frame_size").at(0).get<int>();
    plan.height = value.at("frame_size").at(1).get<int>();
    plan.renderArguments = value.at("render_arguments").get<std::vector<std::string>>();
    plan.retries = value.at("retries").get<int>();
    for (const json& chunk : value.at("chunks_first_last_first_pts_last_pts")) {
      plan.chunks.push_back({chunk.at(0).get<int64_t>(), chunk.at(1).get<int64_t>(),
                             chunk.at(2).get<int64_t>(), chunk.at(3).get<int64_t>()});
    }
  } catch (const json::exception& error) {
    throw FarmError("'" + where + "' is not a readable plan: " + error.what());
  }
  // Every frame once, in order: a plan edited by hand cannot skip or repeat one.
  int64_t expected = 0;
  // For chunks 0-95 and 96-119, expected goes from 0 to 96 to 120. A second chunk starting at 95
  // or 97 is refused, as is one that ends before it starts.
  for (const Chunk& chunk : plan.chunks) {
    if (chunk.first != expected || chunk.last < chunk.first) {
      throw FarmError("'" + where + "': its chunks do not cover the frames once, in order");
    }
    expected = chunk.last + 1;
  }
  // Frames missing after the last chunk show up only here. The empty test is needed because a
  // frame count of 0 with no chunks would pass the comparison.
  if (expected != plan.frameCount || plan.chunks.empty()) {
    throw FarmError("'" + where + "': its chunks do not cover the frames once, in order");
  }
  return plan;
}

FarmPlan readPlan(const std::string& workDir) {
  const std::string path = planPath(workDir);
  struct stat status {};
  // Looking for the file first gives a folder without a plan its own message, which says how to
  // start, in place of a plain read error.
  if (::stat(path.c_str(), &status) != 0) {
    throw FarmError("'" + workDir + "' holds no plan (plan.json); start with fxhost farm render");
  }
  return planFromJson(readWhole(path), path);
}

// The chunks are not checked for coverage here; that happens when planFromJson reads the plan
// back.
void writePlan(const FarmPlan& plan) {
  OutputFile file(planPath(plan.workDir));
  const std::string text = toJson(plan);
  file.write(text.data(), text.size());
  file.commit();
}

// The version comes first, since chunks made by another fxhost are unusable even when the source
// is the same.
void checkPlanMatches(const FarmPlan& plan, const SourceIdentity& source) {
  if (plan.fxhostVersion != fxhostVersion()) {
    throw PlanMismatch("the plan in '" + plan.workDir + "' was made by fxhost " +
                       plan.fxhostVersion + ", this is " + fxhostVersion() +
                       "; its chunks are not mixed with ours (use another --work)");
  }
  const SourceIdentity& planned = plan.source;
  std::string differs;
  // Only the first difference is reported, in the order path, size, time, header. Any one is
  // enough to refuse: a clip with the same bytes but a new modification time no longer matches its
  // plan.
  if (planned.path != source.path) {
    differs = "it is of '" + planned.path + "'";
  } else if (planned.size != source.size) {
    differs = "the file's size changed";
  } else if (planned.mtimeNs != source.mtimeNs) {
    differs = "the file was modified since";
  } else if (planned.headerHash != source.headerHash) {
    differs = "the file's header changed";
  }
  if (!differs.empty()) {
    throw PlanMismatch("the plan in '" + plan.workDir + "' is of another source: " + differs +
                       " (use another --work, or remove it)");
  }
}

namespace {
// The format must take exactly one size_t. Index 3 gives chunk-00003; an index above 99999 simply
// gets more digits, and the buffer has room for the longest.
std::string numbered(const char* format, size_t index) {
  char text[64];
  std::snprintf(text, sizeof text, format, index);
  return text;
}
}  // namespace

std::string chunkPath(const FarmPlan& plan, size_t index) {
  return plan.workDir + "/chunks/" + numbered("chunk-%05zu", index) + plan.chunkExtension;
}

// The file lies in the same folder as chunkPath, so it can be renamed into place within one file
// system. The extension stays last, as in chunk-00003.try.mkv.
std::string chunkTryPath(const FarmPlan& plan, size_t index) {
  return plan.workDir + "/chunks/" + numbered("chunk-%05zu", index) + ".try" + plan.chunkExtension;
}

std::string chunkDonePath(const FarmPlan& plan, size_t index) {
  return plan.workDir + "/chunks/" + numbered("chunk-%05zu", index) + ".done";
}

// The index is not checked and must be below the number of chunks.
std::string chunkName(const FarmPlan& plan, size_t index) {
  const Chunk& chunk = plan.chunks[index];
  return "chunk " + std::to_string(index) + " (frames " + std::to_string(chunk.first) + "-" +
         std::to_string(chunk.last) + ")";
}

}  // namespace fxhost::farm
