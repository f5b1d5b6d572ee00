/*
 * Counts a source's frames, checks rendered chunks against a plan and joins them into one output.
 * Frames are counted from container packets rather than by decoding, and their timestamps are what
 * ties a chunk to its place in the source. joinChunks checks every chunk before a Joiner merges
 * their video with the source's audio and subtitles. Image sequences have no container, so their
 * check looks for files and their join only reports counts. The chunk checks return a text that is
 * empty on success, while scanning and joining throw FarmError.
 */
#include "farm_media.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/mathematics.h>
}

#include <sys/stat.h>

#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

#include "output_file.h"
#include "sequence_io.h"
#include "video_io.h"

namespace fxhost::farm {

namespace {

std::string errorText(int error) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {};
  av_strerror(error, text, sizeof text);
  return text;
}

struct InputCloser {
  // The library takes the pointer's address and nulls it. Here that is the parameter's copy, since
  // unique_ptr gives up its own pointer by itself.
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
using Input = std::unique_ptr<AVFormatContext, InputCloser>;

struct PacketFree {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using Packet = std::unique_ptr<AVPacket, PacketFree>;

// Empty `why` on success.
Input openInput(const std::string& path, std::string& why) {
  AVFormatContext* format = nullptr;
  int error = avformat_open_input(&format, path.c_str(), nullptr, nullptr);
  if (error < 0) {
    why = errorText(error);
    return nullptr;
  }
  // Ownership starts only here because avformat_open_input frees the context itself when it fails.
  // From this point an early return closes the input.
  Input input(format);
  error = avformat_find_stream_info(format, nullptr);
  if (error < 0) {
    why = errorText(error);
    return nullptr;
  }
  return input;
}

// Negative when the file has no video stream; callers test for that before using the index.
int videoStreamOf(AVFormatContext* format) {
  return av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
}

// pts and keyframe run in parallel, one entry for each packet with a timestamp. Packets without
// one appear only in missingPts, so the full count is the two added together.
struct VideoPackets {
  std::vector<int64_t> pts;  // presentation order
  std::vector<bool> keyframe;
  int64_t missingPts = 0;
  AVRational timeBase{1, 25};
  std::string error;  // a read error, with the packets before it counted
};

// Packets arrive in decode order, which differs from presentation order when frames are reordered:
// 0, 3, 1, 2 comes out as 0, 1, 2, 3. Sorting pairs keeps each key flag with its timestamp.
VideoPackets readVideoPackets(AVFormatContext* format, int stream) {
  VideoPackets packets;
  packets.timeBase = format->streams[stream]->time_base;
  std::vector<std::pair<int64_t, bool>> found;
  const Packet packet(av_packet_alloc());
  while (true) {
    const int error = av_read_frame(format, packet.get());
    if (error == AVERROR_EOF) break;
    if (error < 0) {
      packets.error = errorText(error);
      break;
    }
    if (packet->stream_index == stream) {
      if (packet->pts == AV_NOPTS_VALUE) {
        ++packets.missingPts;
      } else {
        found.emplace_back(packet->pts, (packet->flags & AV_PKT_FLAG_KEY) != 0);
      }
    }
    // Each read hands over a new reference to packet data, so it is dropped here for packets of
    // other streams too.
    av_packet_unref(packet.get());
  }
  std::sort(found.begin(), found.end());
  for (const auto& [pts, key] : found) {
    packets.pts.push_back(pts);
    packets.keyframe.push_back(key);
  }
  return packets;
}

// Looks for a neighbour that is not greater than the one before it. On the sorted lists from
// readVideoPackets that can only be a duplicate; an empty list passes.
bool strictlyIncreasing(const std::vector<int64_t>& values) {
  return std::adjacent_find(values.begin(), values.end(), std::greater_equal<>()) == values.end();
}

bool fileExists(const std::string& path) {
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode);
}

// Tests only that the files exist, not what they hold. Both ends of the chunk's range are
// included, and the first missing frame ends the search.
std::string checkSequenceChunk(const FarmPlan& plan, size_t index) {
  const SequencePattern pattern(plan.output);
  const Chunk& chunk = plan.chunks[index];
  for (int64_t number = chunk.first; number <= chunk.last; ++number) {
    if (!fileExists(pattern.fileFor(number))) {
      return chunkName(plan, index) + ": frame " + std::to_string(number) + " ('" +
             pattern.fileFor(number) + "') is missing";
    }
  }
  return {};
}

}  // namespace

SourceIdentity identifySource(const std::string& input) {
  if (SequencePattern::isPattern(input)) {
    const SequencePattern pattern(input);
    // The first file present stands for the whole sequence. The path is then set back to the
    // pattern, so that the identity names the input as it was given.
    SourceIdentity identity = identify(pattern.fileFor(pattern.firstPresent()));
    identity.path = input;
    return identity;
  }
  return identify(input);
}

// The rate arguments matter only for image sequences; a video file brings its own time base. Video
// sources that cannot be counted exactly are refused, because the chunk checks rely on the number
// and times of the frames.
SourceFrames scanSource(const std::string& input, int rateNum, int rateDen) {
  SourceFrames frames;
  if (SequencePattern::isPattern(input)) {
    const std::vector<int64_t> numbers = SequencePattern(input).framesPresent(std::nullopt);
    frames.count = static_cast<int64_t>(numbers.size());
    // The time base is the inverse of the rate, so one tick is one frame: 30000/1001 frames a
    // second gives 1001/30000. Timestamps are positions and not file numbers, so three files
    // numbered 10 to 12 get 0, 1 and 2.
    frames.timeBaseNum = rateDen;
    frames.timeBaseDen = rateNum;
    for (int64_t i = 0; i < frames.count; ++i) frames.pts.push_back(i);
    frames.keyframe.assign(numbers.size(), true);
    return frames;
  }
  std::string why;
  const Input format = openInput(input, why);
  if (!format) throw FarmError("cannot read '" + input + "': " + why);
  const int stream = videoStreamOf(format.get());
  if (stream < 0) throw FarmError("'" + input + "' has no video stream");
  const VideoPackets packets = readVideoPackets(format.get(), stream);
  if (!packets.error.empty()) {
    throw FarmError("cannot count the frames of '" + input + "': reading its packets failed (" +
                    packets.error + ")");
  }
  if (packets.missingPts > 0) {
    throw FarmError("cannot count the frames of '" + input +
                    "': " + std::to_string(packets.missingPts) +
                    " of its video packets carry no timestamp (an elementary stream?); put it "
                    "in a container first (ffmpeg -i IN -c copy OUT.mkv)");
  }
  if (packets.pts.empty()) throw FarmError("'" + input + "' has no video frames");
  if (!strictlyIncreasing(packets.pts)) {
    throw FarmError("cannot plan '" + input + "': two of its video frames have the same timestamp");
  }
  frames.count = static_cast<int64_t>(packets.pts.size());
  frames.width = format->streams[stream]->codecpar->width;
  frames.height = format->streams[stream]->codecpar->height;
  frames.timeBaseNum = packets.timeBase.num;
  frames.timeBaseDen = packets.timeBase.den;
  frames.pts = packets.pts;
  frames.keyframe = packets.keyframe;
  // A single packet without the key flag makes this false.
  frames.intraOnly =
      std::all_of(frames.keyframe.begin(), frames.keyframe.end(), [](bool key) { return key; });
  return frames;
}

// Takes the path separately from the plan, so a file can be checked against a chunk wherever it
// lies. The tests run from existence to readability, frame count and timestamps, and the first
// problem is the one returned.
std::string checkChunkFile(const FarmPlan& plan, size_t index, const std::string& path) {
  const std::string name = chunkName(plan, index) + " ('" + path + "')";
  if (!fileExists(path)) return name + " is missing";
  std::string why;
  const Input format = openInput(path, why);
  if (!format) return name + " is damaged: " + why;
  const int stream = videoStreamOf(format.get());
  if (stream < 0) return name + " is damaged: it has no video stream";
  const VideoPackets packets = readVideoPackets(format.get(), stream);
  if (!packets.error.empty()) return name + " is damaged: " + packets.error;
  const Chunk& chunk = plan.chunks[index];
  // Packets without timestamps are counted here, so that they are reported as a timestamp problem
  // and not as missing frames.
  const int64_t count = static_cast<int64_t>(packets.pts.size()) + packets.missingPts;
  if (count != chunk.frames()) {
    return name + " holds " + std::to_string(count) + " frames, the plan " +
           std::to_string(chunk.frames());
  }
  const AVRational planned{plan.timeBaseNum, plan.timeBaseDen};
  // The chunk's container may use another time base than the plan, so the planned times are
  // converted first: 50 at 1/25 becomes 25600 at 1/12800.
  const int64_t first = av_rescale_q(chunk.firstPts, planned, packets.timeBase);
  const int64_t last = av_rescale_q(chunk.lastPts, planned, packets.timeBase);
  // Only the two ends are compared with the plan. Between them the times must rise, and the count
  // has already been matched.
  if (packets.missingPts > 0 || !strictlyIncreasing(packets.pts) || packets.pts.front() != first ||
      packets.pts.back() != last) {
    return name + " has other timestamps than the source's frames " + std::to_string(chunk.first) +
           "-" + std::to_string(chunk.last);
  }
  return {};
}

std::string checkChunk(const FarmPlan& plan, size_t index) {
  if (plan.sequenceOutput) {
    // A sequence chunk must have its done file as well as its frames; the frames alone do not make
    // it complete.
    if (!fileExists(chunkDonePath(plan, index))) return chunkName(plan, index) + " is not done";
    return checkSequenceChunk(plan, index);
  }
  return checkChunkFile(plan, index, chunkPath(plan, index));
}

namespace {

// Writes the output container: video packets from the chunks, the rest from the source.
class Joiner {
 public:
  Joiner(const FarmPlan& plan, OutputFile& file) : plan_(plan) {
    std::string why;
    source_ = openInput(plan.source.path, why);
    if (!source_) throw FarmError("cannot read '" + plan.source.path + "': " + why);
    // The first chunk must be open before addStreams, which copies the video parameters from it.
    openChunk(0);
    AVFormatContext* output = nullptr;
    int error = avformat_alloc_output_context2(&output, nullptr, nullptr, plan.output.c_str());
    if (error < 0) throw FarmError("cannot write '" + plan.output + "': " + errorText(error));
    output_ = output;
    addStreams();
    sink_.file = &file;
    // The muxer writes through this context into the caller's OutputFile, so it must be in place
    // before the header is written.
    output_->pb = openSinkContext(sink_);
    error = avformat_write_header(output_, nullptr);
    if (error < 0) throw FarmError("cannot write '" + plan.output + "': " + errorText(error));
  }

  ~Joiner() {
    if (output_ != nullptr) {
      // The custom I/O context is freed separately, because avformat_free_context does not release
      // it.
      freeSinkContext(&output_->pb);
      avformat_free_context(output_);
    }
  }
  Joiner(const Joiner&) = delete;
  Joiner& operator=(const Joiner&) = delete;

  // Merges two packet streams by decode time, holding one pending packet from each. A packet is
  // replaced from its own side only after it has been written.
  JoinReport run() {
    const Packet video(av_packet_alloc());
    const Packet other(av_packet_alloc());
    bool haveVideo = nextVideo(video.get());
    bool haveOther = nextOther(other.get());
    while (haveVideo || haveOther) {
      // The times are compared across different time bases, and video wins a tie: 50 at 1/25 and
      // 96000 at 1/48000 are both two seconds, so the video packet goes first.
      const bool takeVideo =
          haveVideo && (!haveOther || other->dts == AV_NOPTS_VALUE ||
                        av_compare_ts(video->dts, output_->streams[0]->time_base, other->dts,
                                      output_->streams[other->stream_index]->time_base) <= 0);
      if (takeVideo) {
        write(video.get());
        haveVideo = nextVideo(video.get());
      } else {
        write(other.get());
        haveOther = nextOther(other.get());
      }
    }
    const int error = av_write_trailer(output_);
    // The sink's own message is preferred to the library's error code because it names the cause.
    // It is tested again after the flush, which can push the last buffered bytes into the sink and
    // fail there.
    if (!sink_.failure.empty()) throw FarmError(sink_.failure);
    if (error < 0) throw FarmError("cannot write '" + plan_.output + "': " + errorText(error));
    avio_flush(output_->pb);
    if (!sink_.failure.empty()) throw FarmError(sink_.failure);
    report_.chunks = static_cast<int64_t>(plan_.chunks.size());
    return report_;
  }

 private:
  // Replacing chunk_ closes the chunk before it. The video stream index is looked up anew for each
  // chunk, and joinChunks has already checked that there is one.
  void openChunk(size_t index) {
    std::string why;
    chunk_ = openInput(chunkPath(plan_, index), why);
    if (!chunk_) throw FarmError(chunkName(plan_, index) + " cannot be read: " + why);
    chunkIndex_ = index;
    chunkVideo_ = videoStreamOf(chunk_.get());
  }

  // Takes the first timecode found on a source stream, in stream order, and falls back to the
  // container's own.
  std::string timecode() const {
    const AVDictionaryEntry* entry = nullptr;
    for (unsigned i = 0; i < source_->nb_streams && entry == nullptr; ++i) {
      entry = av_dict_get(source_->streams[i]->metadata, "timecode", nullptr, 0);
    }
    if (entry == nullptr) entry = av_dict_get(source_->metadata, "timecode", nullptr, 0);
    return entry != nullptr ? entry->value : "";
  }

  // The video stream must be created first: run and nextVideo address it as output stream 0.
  void addStreams() {
    const AVStream* chunkStream = chunk_->streams[chunkVideo_];
    AVStream* video = avformat_new_stream(output_, nullptr);
    avcodec_parameters_copy(video->codecpar, chunkStream->codecpar);
    video->time_base = chunkStream->time_base;
    video->avg_frame_rate = chunkStream->avg_frame_rate;
    video->r_frame_rate = chunkStream->r_frame_rate;
    av_dict_copy(&video->metadata, chunkStream->metadata, 0);
    av_dict_copy(&output_->metadata, source_->metadata, 0);
    // Set after the metadata copies, so that the source's timecode replaces one carried by the
    // chunk.
    const std::string code = timecode();
    if (!code.empty()) av_dict_set(&video->metadata, "timecode", code.c_str(), 0);
    // Streams left at -1 are skipped by nextOther. This drops the source's own video, which the
    // chunks replace, along with data streams.
    mapped_.assign(source_->nb_streams, -1);
    for (unsigned i = 0; i < source_->nb_streams; ++i) {
      const AVStream* in = source_->streams[i];
      const AVMediaType type = in->codecpar->codec_type;
      if (type != AVMEDIA_TYPE_AUDIO && type != AVMEDIA_TYPE_SUBTITLE) continue;
      // Only an answer of 1 means that the container can store the codec; "no" and "unknown" both
      // stop the join rather than lose a stream silently.
      if (avformat_query_codec(output_->oformat, in->codecpar->codec_id, FF_COMPLIANCE_NORMAL) !=
          1) {
        throw FarmError("'" + plan_.output + "': the container cannot hold the source's " +
                        avcodec_get_name(in->codecpar->codec_id) + " " +
                        av_get_media_type_string(type) + " (stream " + std::to_string(i) + ")");
      }
      AVStream* out = avformat_new_stream(output_, nullptr);
      avcodec_parameters_copy(out->codecpar, in->codecpar);
      // A codec tag belongs to the source's container and may be wrong in another; zero lets the
      // muxer choose one.
      out->codecpar->codec_tag = 0;
      out->time_base = in->time_base;
      out->disposition = in->disposition;
      av_dict_copy(&out->metadata, in->metadata, 0);
      mapped_[i] = out->index;
      ++report_.copiedStreams;
    }
  }

  // Presents all chunks as one video stream, opening the next when one ends, and answers false
  // only after the last. The chunks' timestamps are converted but not shifted, so they must
  // already be on the source's timeline.
  bool nextVideo(AVPacket* packet) {
    while (true) {
      const int error = av_read_frame(chunk_.get(), packet);
      if (error == AVERROR_EOF) {
        if (chunkIndex_ + 1 == plan_.chunks.size()) return false;
        openChunk(chunkIndex_ + 1);
        continue;
      }
      if (error < 0) {
        throw FarmError(chunkName(plan_, chunkIndex_) + " cannot be read: " + errorText(error));
      }
      if (packet->stream_index != chunkVideo_) {
        av_packet_unref(packet);
        continue;
      }
      // Reads the output stream's time base at this point because avformat_write_header may have
      // changed the one requested in addStreams.
      av_packet_rescale_ts(packet, chunk_->streams[chunkVideo_]->time_base,
                           output_->streams[0]->time_base);
      packet->stream_index = 0;
      // Each chunk's encoder starts its decode order as far before its first frame as the
      // others: a tie at a seam is the only overlap there can be.
      if (packet->dts != AV_NOPTS_VALUE && lastDts_ != AV_NOPTS_VALUE && packet->dts <= lastDts_) {
        // With a last decode time of 99, a packet also at 99 moves to 100. It is accepted if shown
        // at 100 or later and refused if shown at 99, since a frame cannot be decoded after it is
        // shown.
        packet->dts = lastDts_ + 1;
        if (packet->pts != AV_NOPTS_VALUE && packet->dts > packet->pts) {
          throw FarmError(chunkName(plan_, chunkIndex_) +
                          ": its decode order overlaps the chunk before it");
        }
      }
      lastDts_ = packet->dts;
      ++report_.frames;
      return true;
    }
  }

  bool nextOther(AVPacket* packet) {
    while (true) {
      const int error = av_read_frame(source_.get(), packet);
      if (error == AVERROR_EOF) return false;
      if (error < 0) {
        throw FarmError("cannot read '" + plan_.source.path + "': " + errorText(error));
      }
      const int out = mapped_[static_cast<size_t>(packet->stream_index)];
      if (out < 0) {
        av_packet_unref(packet);
        continue;
      }
      av_packet_rescale_ts(packet, source_->streams[packet->stream_index]->time_base,
                           output_->streams[out]->time_base);
      // Changed last, because the conversion above still needs the source's stream index.
      packet->stream_index = out;
      return true;
    }
  }

  // av_interleaved_write_frame takes over the packet's reference and leaves it blank, so run can
  // fill the same packet again without releasing it.
  void write(AVPacket* packet) {
    const int error = av_interleaved_write_frame(output_, packet);
    if (error < 0) throw FarmError("cannot write '" + plan_.output + "': " + errorText(error));
  }

  // Held by reference, so the plan must outlive the Joiner.
  const FarmPlan& plan_;
  Input source_;
  Input chunk_;
  size_t chunkIndex_ = 0;
  int chunkVideo_ = -1;
  AVFormatContext* output_ = nullptr;
  std::vector<int> mapped_;  // source stream -> output stream, -1 not copied
  int64_t lastDts_ = AV_NOPTS_VALUE;
  JoinReport report_;
  VideoWriter::Sink sink_;
};

}  // namespace

JoinReport joinChunks(const FarmPlan& plan) {
  // Every chunk is checked before the output is opened, so a missing or damaged one stops the join
  // before anything is written.
  for (size_t i = 0; i < plan.chunks.size(); ++i) {
    const std::string problem = checkChunk(plan, i);
    if (!problem.empty()) throw FarmError("cannot join: " + problem);
  }
  JoinReport report;
  // The frames of a sequence are already in their final files, so there is nothing to write and
  // the counts come from the plan.
  if (plan.sequenceOutput) {
    report.frames = plan.frameCount;
    report.chunks = static_cast<int64_t>(plan.chunks.size());
    return report;
  }
  OutputFile output(plan.output);
  if (output.writesThrough()) {
    throw FarmError("cannot join into '" + plan.output + "': the output must be a file");
  }
  // Declared after the output so that it is destroyed first, while the file its sink points to
  // still exists.
  Joiner joiner(plan, output);
  report = joiner.run();
  // Compared before the commit, so a wrong count throws without committing the output.
  if (report.frames != plan.frameCount) {
    throw FarmError("cannot join: the chunks hold " + std::to_string(report.frames) +
                    " frames, the plan " + std::to_string(plan.frameCount));
  }
  output.commit();
  return report;
}

}  // namespace fxhost::farm
