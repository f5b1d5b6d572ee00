/*
 * Reads a clip's presentation data from its open FFmpeg context and hands it to an output context.
 * The aspect and rotation functions turn what the stream carries, or lacks, into a plain value a
 * caller can use as it is. copyClipMetadata fills the output's dictionaries and chapter list; it
 * takes the start timecode from timecodeOf and has timecodeAfter move it on to the first frame
 * written.
 */
#include "stream_metadata.h"

#include <cmath>
#include <new>
#include <string_view>

extern "C" {
#include <libavutil/display.h>
#include <libavutil/mem.h>
#include <libavutil/timecode.h>
}

namespace fxhost {

namespace {

// Tags of the old stream that would be wrong on the new one.
bool describesOldEncoding(std::string_view key) {
  // Keys are compared exactly, case included, so a key met in two spellings is listed twice.
  return key == "encoder" || key == "alpha_mode" || key == "rotate" || key == "ENCODER" ||
         key == "DURATION" || key == "duration" || key == "major_brand" || key == "minor_version" ||
         key == "compatible_brands";
}

const char* tag(const AVDictionary* metadata, const char* key) {
  // An empty value counts as no tag, so timecodeOf goes on to the next place. The pointer belongs
  // to the dictionary and holds until that entry changes.
  const AVDictionaryEntry* entry = av_dict_get(metadata, key, nullptr, 0);
  return entry != nullptr && entry->value[0] != '\0' ? entry->value : nullptr;
}

}  // namespace

AVRational sampleAspectOf(AVFormatContext* format, AVStream* stream) {
  const AVRational aspect = av_guess_sample_aspect_ratio(format, stream, nullptr);
  // FFmpeg reports an unknown aspect as 0/1, which would scale the width to nothing.
  if (aspect.num <= 0 || aspect.den <= 0) return {1, 1};
  AVRational reduced{1, 1};
  av_reduce(&reduced.num, &reduced.den, aspect.num, aspect.den, 1 << 30);
  return reduced;
}

double displayRotationOf(const AVStream* stream) {
  size_t size = 0;
  const uint8_t* matrix = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
  if (matrix == nullptr || size < 9 * sizeof(int32_t)) return 0;
  // av_display_rotation_get tells the counter-clockwise turn that makes the picture upright.
  const double counterClockwise = av_display_rotation_get(reinterpret_cast<const int32_t*>(matrix));
  // A matrix without a usable scale, such as one of zeros, gives NaN.
  if (std::isnan(counterClockwise)) return 0;
  double clockwise = std::fmod(-counterClockwise, 360.0);
  // fmod keeps the sign of its input: 90 counter-clockwise becomes -90, then 270.
  if (clockwise < 0) clockwise += 360.0;
  // A matrix stores the turn in 16.16: 90 comes back as 89.99999...
  const double nearest = std::round(clockwise);
  if (std::fabs(clockwise - nearest) < 1e-3) clockwise = nearest;
  // Rounding can lift 359.9999 to 360, which lies outside the promised range.
  return clockwise == 360.0 ? 0 : clockwise;
}

std::string timecodeOf(const AVFormatContext* format, int videoStream) {
  if (videoStream >= 0) {
    if (const char* value = tag(format->streams[videoStream]->metadata, "timecode")) return value;
  }
  if (const char* value = tag(format->metadata, "timecode")) return value;
  for (unsigned i = 0; i < format->nb_streams; ++i) {
    if (const char* value = tag(format->streams[i]->metadata, "timecode")) return value;
  }
  return {};
}

std::string timecodeAfter(const std::string& timecode, AVRational rate, int64_t frames) {
  // Returned before parsing, so the text keeps its exact spelling.
  if (frames == 0) return timecode;
  AVTimecode start;
  if (av_timecode_init_from_string(&start, rate, timecode.c_str(), nullptr) < 0) return timecode;
  char text[AV_TIMECODE_STR_SIZE] = {};
  av_timecode_make_string(&start, text, static_cast<int>(frames));
  return text;
}

void copyClipMetadata(const AVFormatContext* input, int videoStream, AVFormatContext* output,
                      AVStream* videoOut, int64_t firstFrame) {
  const AVDictionaryEntry* entry = nullptr;
  // An empty key with AV_DICT_IGNORE_SUFFIX matches every entry, so this walks the whole
  // dictionary.
  while ((entry = av_dict_get(input->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
    if (!describesOldEncoding(entry->key))
      av_dict_set(&output->metadata, entry->key, entry->value, 0);
  }
  if (videoStream >= 0) {
    const AVStream* in = input->streams[videoStream];
    entry = nullptr;
    while ((entry = av_dict_get(in->metadata, "", entry, AV_DICT_IGNORE_SUFFIX)) != nullptr) {
      if (!describesOldEncoding(entry->key)) {
        av_dict_set(&videoOut->metadata, entry->key, entry->value, 0);
      }
    }
    videoOut->disposition = in->disposition;
  }
  const std::string timecode = timecodeOf(input, videoStream);
  if (!timecode.empty() && videoStream >= 0) {
    AVStream* in = input->streams[videoStream];
    const AVRational rate = in->avg_frame_rate.num > 0 ? in->avg_frame_rate : in->r_frame_rate;
    // Replaces the tag the loop above may have copied, which is still that of the source's first
    // frame.
    av_dict_set(&videoOut->metadata, "timecode", timecodeAfter(timecode, rate, firstFrame).c_str(),
                0);
  }

  for (unsigned i = 0; i < input->nb_chapters; ++i) {
    const AVChapter* in = input->chapters[i];
    // Zeroed, because av_dict_copy needs a null dictionary to start from.
    auto* out = static_cast<AVChapter*>(av_mallocz(sizeof(AVChapter)));
    if (out == nullptr) throw std::bad_alloc();
    out->id = in->id;
    out->time_base = in->time_base;
    out->start = in->start;
    out->end = in->end;
    av_dict_copy(&out->metadata, in->metadata, 0);
    void* grown = av_realloc_array(output->chapters, output->nb_chapters + 1, sizeof(AVChapter*));
    // A failed realloc leaves the old array with the output; the new chapter is not in it yet, so
    // it is freed here.
    if (grown == nullptr) {
      av_dict_free(&out->metadata);
      av_free(out);
      throw std::bad_alloc();
    }
    output->chapters = static_cast<AVChapter**>(grown);
    output->chapters[output->nb_chapters++] = out;
  }
}

}  // namespace fxhost
