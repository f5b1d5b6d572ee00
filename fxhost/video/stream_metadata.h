// What a clip says about itself beyond its pictures, and how it reaches the output: the pixel
// aspect and the display rotation a player applies, and the tags a person expects to find again
// (title, creation time, languages, chapters, timecode). Colour and field order are the
// encoder's, set in the writer.
#pragma once

extern "C" {
#include <libavformat/avformat.h>
}

#include <cstdint>
#include <string>

namespace fxhost {

// The sample aspect ratio of the stream (the container's, else the codec's); 1:1 when neither
// tells it.
AVRational sampleAspectOf(AVFormatContext* format, AVStream* stream);

// The clockwise turn in degrees a player gives the stored picture (its display matrix, which
// FFmpeg also makes of a "rotate" tag), in [0, 360); 0 when there is none. Not necessarily a
// multiple of 90.
double displayRotationOf(const AVStream* stream);

// The clip's timecode: the video stream's tag, the file's, or a timecode track's; empty if none.
std::string timecodeOf(const AVFormatContext* format, int videoStream);

// The file's tags and chapters, and the video stream's own tags, onto the output before its
// header is written. Tags that describe the old encoding (encoder, alpha mode, rotation) stay
// behind; the timecode goes onto the video stream, where the muxers make their timecode track
// or tag of it.
// `firstFrame`: the source frame the output begins with, whose timecode the output's is.
void copyClipMetadata(const AVFormatContext* input, int videoStream, AVFormatContext* output,
                      AVStream* videoOut, int64_t firstFrame = 0);

// The timecode `frames` frames after `timecode` at `rate` ("01:02:03:04" plus 30 at 25 fps is
// "01:02:04:09"); as it was when it cannot be read.
std::string timecodeAfter(const std::string& timecode, AVRational rate, int64_t frames);

}  // namespace fxhost
