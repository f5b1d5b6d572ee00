// fxhost render: its options, and the dispatch of a job to the still path (still_render.cpp) or,
// for clips and image sequences, the video path (video_render_command.cpp). The framing
// conveniences (pixel values, --aspect, --trim) are Crop's, in crop_framing.cpp; --flatten
// composites the result over a colour after the module.
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>

#include "command_registry.h"
#include "interruption.h"
#include "module_option.h"
#include "number_text.h"
#include "render_options.h"

namespace fxhost::cli {

namespace {

// This pointer and kFooter are set from literals before any constructor runs, so they are ready
// when the registrar below is built.
const char* const kDescription =
    "Render one frame: read a picture (without -i, a built-in photograph), hand it to the "
    "module's render as a host would, with the parameter values and host settings given here, "
    "and write the result in the format its extension names. Or render a clip or an image "
    "sequence frame by frame on every core, with values that may change over time, into a clip "
    "or a sequence.";

// The line breaks are placed by hand, so a longer text has to be wrapped again. The last three
// exit codes are 128 plus the signal's number, such as 128 + 2 = 130 for SIGINT. The callback
// takes its code from Interrupted::exitCode(), and this text has to agree with it.
const char* const kFooter =
    "Pictures: PNG, JPEG, TIFF, OpenEXR, DPX, WebP, BMP, TGA and the other formats OpenImageIO\n"
    "reads and writes; the output's format comes from its extension (or --output-format). The\n"
    "module works on 8-bit RGBA; 16-bit and float inputs are scaled to it. Output: a regular\n"
    "file is written beside itself and renamed into place (its mode kept); a device, FIFO or\n"
    "'-' (standard output) is written through. Exit codes: 0 done, 1 failed, 2 bad option,\n"
    "129/130/143 stopped by SIGHUP/SIGINT/SIGTERM (no temporary file left, the output as it was).";

// Declares the command's options and leaves the work to the callback at the end, which runs once
// the command line has been read. An option with a check(), such as --format or --threads, is
// refused by the parser before the callback starts; main reports that and returns the usage code.
const CommandRegistrar kRenderCommand("render", [](CLI::App& program, CliContext& context) {
  // Shared because the options outlive this function: the parser writes into them later and the
  // callback reads them after that. The callback's copy of the pointer keeps them alive.
  auto options = std::make_shared<RenderOptions>();
  CLI::App* command = program.add_subcommand("render", kDescription);
  command->footer(kFooter);
  addModuleArgument(*command, options->module);
  // The returned pointer is kept, here and for the output, background and samples, so that the
  // callback can ask whether the option was typed at all.
  CLI::Option* input = command->add_option(
      "-i,--input", options->input,
      "picture to render (any bit depth, grey, palette or colour; alpha is kept; '-' reads "
      "standard input), a clip (.mov, .mp4, .mkv, .webm, ...) or an image sequence "
      "(shot.%04d.exr or shot.####.exr); default: the built-in picture");
  CLI::Option* output = command->add_option(
      "-o,--output", options->output,
      "picture to write, its format by its extension ('-': standard output, with "
      "--output-format); for a clip or sequence, a clip (.mov: ProRes 4444, .webm: "
      "VP9, .mkv: FFV1, all with alpha; others: the container's default codec) or "
      "a sequence (out.%04d.png)");
  // TakeAll keeps the values of all the --set options. With one value expected, CLI11's default
  // policy would refuse a second --set as too many.
  command
      ->add_option("--set", options->settings,
                   "NAME=VALUE, repeatable, NAME as the module declares it. Left, Top, Right, "
                   "Bottom: percent of the layer's width or height (12.5, 1.25e1), or pixels of "
                   "it (120px, in keys too: 120px@0,200px@10); Edge Feather: whole pixels "
                   "(-30000..30000); Zoom: on/off or 1/0. "
                   "Animated: NAME=V@T,V@T,... with T seconds (2.5s) or a frame number (60); "
                   "Fixed values move linearly between keys, others hold; before the first and "
                   "after the last key the value holds. 'auto': Left, Top, Right and Bottom from "
                   "the clip's black bars (see fxhost detect)")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_flag("--allow-out-of-range", options->allowOutOfRange,
                    "pass --set values outside a control's valid range on unchanged, as a "
                    "stored project may hold them");
  // In a 1440x1080 frame of square pixels, 16:9 keeps the full width and 810 rows; the 270 rows
  // left are split evenly, which makes Top and Bottom 135 rows or 12.5 percent each.
  command->add_option("--aspect", options->aspect,
                      "W:H, such as 16:9: set Left, Top, Right and Bottom to the largest centred "
                      "crop of that shape (in displayed pixels, after --pixel-aspect)");
  command->add_flag("--trim", options->trim,
                    "write only the bounding box of the pixels the crop keeps, not the whole "
                    "frame with transparent borders (the host's cut, after the module); stills "
                    "only: a clip's or a sequence's frames keep their size");
  command->add_option("--flatten", options->flatten,
                      "COLOR: composite the result over an opaque colour after the module "
                      "(black, white, grey, #rrggbb or R,G,B); also the colour that alpha is "
                      "composited over for a format or codec without alpha (default black)");
  command->add_option("--depth", options->depth,
                      "8 (default), 16, half or float: the output's samples, where its format "
                      "has them (stills and sequences; a clip has its codec's depth); the 8-bit "
                      "values are exactly represented");
  command->add_option("--compression", options->compression,
                      "N: PNG zlib level, 0 (none) to 9 (smallest, slowest); default the fast "
                      "level OpenImageIO uses (6, no row filters)");
  // Standard output has no file name and so no extension to tell the format by, which is why -o -
  // depends on this option.
  command->add_option("--output-format", options->outputFormat,
                      "the output's format by name or extension (png, jpg, exr, ...) whatever "
                      "the name's extension; needed for -o -");
  // The default is reached exactly by a picture of 16384x8192. At 8 bytes a pixel that budget
  // comes to 2^30 bytes, or 1 GiB, for decoding.
  command->add_option("--max-pixels", options->maxPixels,
                      "N: refuse input pictures of more pixels (default 134217728, 2^27); "
                      "decoding may take 8 bytes per pixel of this budget; clips and sequences: "
                      "pixels a frame, from the file's headers");
  command->add_flag("--accept-damaged", options->acceptDamaged,
                    "render what a truncated or corrupt picture or clip still gives, with a note "
                    "saying what was missing, instead of refusing it");
  // The names in the check must stay the same as those the render code compares with: a format
  // added there is refused by the parser until it is listed here too.
  command
      ->add_option("--format", options->format,
                   "pixel format of the buffers: bgra (default; the module's bytes reach the file "
                   "unchanged) or vuya (BT.601 video range, Y 16..235, U and V 16..240, converted "
                   "from RGB on the way in and back on the way out). Clips: vuya where the clip "
                   "is 4:4:4 video-range YUV (handed over unconverted), else bgra")
      ->check(CLI::IsMember({"bgra", "vuya"}));
  command
      ->add_option("--field", options->field,
                   "render an interleaved frame as two fields, one call each: upper (field 1, the "
                   "even rows from row 0, first, then the lower) or lower (field 2, the odd rows, "
                   "first); auto (clips: the stream's field order, progressive frames whole; "
                   "the default) or none (whole frames)")
      ->check(CLI::IsMember({"upper", "lower", "auto", "none"}));
  // A 1920x1080 input with 1/2,1/4 is averaged down to 960x270, and that is the size of the
  // output. A single 1/2 would give 960x540.
  command->add_option("--downsample", options->downsample,
                      "X[,Y]: the host's downsample factors as ratios N/D in (0, 1], such as 1/2 "
                      "or 1/2,1/4; one value for both; the input is area-averaged to that size "
                      "and the output has it");
  command->add_option("--pixel-aspect", options->pixelAspect,
                      "N/D: pixel aspect ratio, width over height of a pixel (default 1/1; for a "
                      "clip, its sample aspect ratio, which the output keeps)");
  CLI::Option* background = command->add_option(
      "--background", options->background,
      "picture of the input's size, offered to the effect as the background frame (mode 2) to "
      "draw into");
  // The border is added on both sides, so 10,5 around a 100x50 layer makes a buffer of 120x60 with
  // the layer's first pixel at column 10, row 5.
  command->add_option("--origin", options->origin,
                      "X,Y: whole pixels of the input buffer; the buffer is the layer with X "
                      "transparent columns on the left and right and Y rows on the top and "
                      "bottom, the layer starting at X,Y; the output has the buffer's size");
  command->add_option("--time", options->time,
                      "the still's time for animated --set values: seconds (2.5s) or a frame "
                      "number at --fps");
  // Also gives frame numbers their meaning in time for a still: at the default 25, --time 50 and a
  // key at frame 50 both mean 2 seconds.
  command->add_option("--fps", options->fps,
                      "N or N/D frames per second of an image sequence (default 25), and of "
                      "frame keys for a still");
  command->add_flag("--print-params", options->printParams,
                    "print each frame's parameter values on stdout; without -o nothing is "
                    "rendered");
  // 0 is outside the range and is refused; leaving the option out is the way to ask for every
  // core.
  command
      ->add_option("--threads", options->threads,
                   "render threads for clips and sequences (default: every core); the "
                   "output is the same for any number")
      ->check(CLI::Range(1, 1024));
  command->add_option("--frame-memory", options->frameMemory,
                      "MB: what a clip's or a sequence's frames may hold in all (the workers' "
                      "buffers, the codecs' frames, the frames in flight); threads past what fits "
                      "are not started (default: a quarter of the machine's memory, or of its "
                      "control group's limit, at least 1024)");
  // The callback below follows this for a still's notes only; its error messages are printed in
  // any case.
  command->add_flag("-q,--quiet", options->quiet, "no progress bar, notes or summary; only errors");
  command->add_option("--codec", options->codec,
                      "video encoder by FFmpeg's name (prores_ks, libvpx-vp9, ffv1, libx264, ...)");
  command->add_option("--pix-fmt", options->pixelFormat,
                      "the video encoder's pixel format by FFmpeg's name (yuv420p, yuv422p10le, "
                      "...); default: the codec's format nearest the render, at the clip's depth");
  // Repeats are collected in the same way as for --set, one KEY=VALUE each time.
  command
      ->add_option("--codec-opt", options->codecOptions,
                   "KEY=VALUE, repeatable: an option of the video encoder as ffmpeg takes it "
                   "(crf=18, preset=slow, b=8M, profile=hq); one the encoder does not use is "
                   "refused")
      ->expected(1)
      ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll);
  command->add_option("--audio-codec", options->audioCodec,
                      "audio encoder by FFmpeg's name (aac, libopus, flac, ...): the clip's audio "
                      "converted to it; default: copied, or converted to the container's own "
                      "codec where it cannot hold the source's (AAC into .webm becomes Opus)");
  command->add_option("--frames", options->frames,
                      "A-B: frames to render (sequence numbers, or clip frames from 0); A- to "
                      "the end");
  command->add_flag("--no-audio", options->noAudio,
                    "leave the clip's audio and subtitles out instead of copying them");
  // Kept as a pointer for the callback, since the number alone cannot tell a typed 12 from the
  // default of 12.
  CLI::Option* samples = command
                             ->add_option("--samples", options->detectSamples,
                                          "frames sampled for --set auto (default 12)")
                             ->check(CLI::Range(1, 10000));
  command->add_option("--start-number", options->startNumber,
                      "N: the number of an output sequence's first picture, the rest following "
                      "(default: the input's own numbers, a sequence's file numbers or a clip's "
                      "frames from 0)");
  // The Option pointers are captured as they are: the command owns those objects, and they last as
  // long as the program object in main. context is held by reference and must outlive the parse as
  // well; main declares it before parsing. The callback reports its result through
  // context.exitCode, not through a return value.
  command->callback([options, input, output, background, samples, &context] {
    // These four flags are filled in before anything else, because both render paths get only the
    // options object and cannot ask the parser what was typed.
    options->samplesGiven = samples->count() > 0;
    options->inputGiven = input->count() > 0;
    options->outputGiven = output->count() > 0;
    options->backgroundGiven = background->count() > 0;
    // Errors are caught here, not left to main, so that the messages start with the command's
    // name. The first handler that matches is used, so the specific ones stand before
    // std::exception; behind it, a bad option would end with the general failure code.
    try {
      // A clip or sequence job ends here with the code that runVideoRender returns, which may be a
      // failure without an exception. The still path below reports failure only by throwing.
      if (isVideoJob(*options)) {
        context.exitCode = runVideoRender(*options);
        return;
      }
      // The render runs once, before the loop starts, and its notes are printed after it is done.
      // --quiet hides the notes but does not skip the render.
      for (const std::string& note : runStillRender(*options)) {
        if (!options->quiet) std::cerr << "fxhost render: " << note << '\n';
      }
      // Reached only when nothing was thrown. main still replaces this 0 with the signal's code if
      // a signal came in during the work.
      context.exitCode = EXIT_SUCCESS;
    } catch (const Interrupted& error) {
      // main prints its own interruption line only while exitCode is 0, so a code other than 0 set
      // here keeps the message from appearing twice.
      std::cerr << "fxhost render: " << error.what() << '\n';
      context.exitCode = error.exitCode();
    } catch (const UsageError& error) {
      // The help hint is written out here because main adds its own only to errors that reach it.
      std::cerr << "fxhost render: " << error.what() << " (see fxhost render --help)\n";
      context.exitCode = kExitUsage;
    } catch (const std::exception& error) {
      // The remaining errors, such as a file that cannot be read, end with the general failure
      // code and without a help hint, since the command line itself was understood.
      std::cerr << "fxhost render: " << error.what() << '\n';
      context.exitCode = EXIT_FAILURE;
    }
  });
});

}  // namespace

}  // namespace fxhost::cli
