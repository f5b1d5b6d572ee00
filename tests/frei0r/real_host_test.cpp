// The bridge inside the real hosts: ffmpeg's frei0r filter, MLT's melt and GStreamer's frei0r
// element run it on a generated clip and on a real one, and every frame they write must equal,
// byte for byte, what `fxhost render` makes of the same input frame with the same parameters. The
// input frames are taken from the same host the same way (its own conversion to RGBA), so both
// sides start from the pixels the host handed the filter.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "frei0r_plugin.h"
#include "image_io.h"
#include "run_program.h"
#include "scratch_folder.h"

namespace crop::frei0r_test {
namespace {

using test_support::RunOptions;
using test_support::RunResult;
using test_support::ScratchFolder;
using Settings = std::vector<std::string>;  // fxhost --set values for one frame

enum class Host { kFfmpeg, kMelt, kGstreamer };
enum class Clip { kGenerated, kReal };

struct ClipFacts {
  int width;
  int height;
};

// testsrc2 with an alpha ramp, losslessly as RGBA (PNG in QuickTime), 25 fps, 6 frames.
constexpr ClipFacts kGeneratedClip{160, 96};
constexpr int kGeneratedFrames = 6;
// xine-ui's start-up logo: MPEG-2, 4:2:0, 25 fps (see README, "Real-host tests").
constexpr ClipFacts kRealClip{600, 450};

std::string realClipPath() { return std::string(CROP_TEST_MEDIA_DIR) + "/xine-ui_logo.mpg"; }

std::string describe(const RunResult& run) {
  return "exit " + std::to_string(run.exitCode) + ", signal " + std::to_string(run.signal) +
         ", stderr:\n" + run.err;
}

// The hosts load the bridge from the build tree and, under the sanitizers, the runtime first
// (only they: fxhost has its own). GStreamer keeps what it found in a registry file, by default
// one per user that runs of other tests would rewrite with another FREI0R_PATH: each test has
// its own.
class HostEnvironment {
 public:
  HostEnvironment(const std::string& frei0rPath, const std::string& registry)
      : path_("FREI0R_PATH", frei0rPath),
        registry_("GST_REGISTRY", registry),
        preload_("LD_PRELOAD", std::string(SANITIZER_PRELOAD).empty()
                                   ? std::optional<std::string>()
                                   : std::optional<std::string>(SANITIZER_PRELOAD)),
        // Their own leaks are theirs; the bridge's are the direct tests' business.
        asan_("ASAN_OPTIONS", std::string("detect_leaks=0:abort_on_error=1")) {}

 private:
  EnvSetting path_;
  EnvSetting registry_;
  EnvSetting preload_;
  EnvSetting asan_;
};

RunResult run(const std::vector<std::string>& arguments, int timeoutSeconds = 0) {
  RunOptions options;
  options.stdinFromNull = true;
  options.timeoutSeconds = timeoutSeconds;
  return test_support::runProgram(arguments, options);
}

// A few frames take melt well under a second; one that is still running after this has hung.
constexpr int kMeltHangSeconds = 120;

class RealHost {
 public:
  explicit RealHost(const ScratchFolder& scratch, std::string frei0rPath = CROP_FREI0R_DIR)
      : scratch_(scratch), frei0rPath_(std::move(frei0rPath)) {}

  std::string clip(Clip clip) {
    if (clip == Clip::kReal) return realClipPath();
    const std::string path = scratch_.file("generated.mov");
    if (!std::filesystem::exists(path)) {
      const RunResult made =
          run({FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-f", "lavfi", "-i",
               "testsrc2=s=160x96:r=25:d=0.24,format=rgba,geq=r='r(X,Y)':g='g(X,Y)':b='b(X,Y)':"
               "a='55+X+Y'",
               "-c:v", "png", path});
      EXPECT_EQ(made.exitCode, 0) << describe(made);
    }
    return path;
  }

  // gst-launch has no frame count of its own, so GStreamer runs the whole clip: the generated
  // one as it is, the real one cut to its first `frames` frames as raw 4:2:0 video (the
  // decoding is ffmpeg's, the conversion to RGBA GStreamer's own).
  std::string gstreamerClip(Clip clip, int frames) {
    if (clip == Clip::kGenerated) {
      EXPECT_EQ(frames, kGeneratedFrames) << "GStreamer runs the whole generated clip";
      return this->clip(clip);
    }
    const std::string path = scratch_.file("real-" + std::to_string(frames) + ".y4m");
    if (!std::filesystem::exists(path)) {
      const RunResult cut = run({FFMPEG_PROGRAM, "-v", "error", "-nostdin", "-i", realClipPath(),
                                 "-frames:v", std::to_string(frames), "-f", "yuv4mpegpipe", path});
      EXPECT_EQ(cut.exitCode, 0) << describe(cut);
    }
    return path;
  }

  // A profile of the clip's own size and rate, so that MLT scales nothing.
  std::string profile(const ClipFacts& facts) {
    const std::string path = scratch_.file("profile");
    std::ofstream(path) << "description=clip\nframe_rate_num=25\nframe_rate_den=1\nwidth="
                        << facts.width << "\nheight=" << facts.height
                        << "\nprogressive=1\nsample_aspect_num=1\nsample_aspect_den=1\n"
                           "display_aspect_num="
                        << facts.width << "\ndisplay_aspect_den=" << facts.height
                        << "\ncolorspace=709\n";
    return path;
  }

  // Runs the host on the clip's first `frames` frames, writing PNGs 001.png... into `folder`;
  // `filter` is the ffmpeg filter chain after the RGBA conversion, melt's filter arguments, or
  // GStreamer's element and its properties.
  RunResult frames(Host host, Clip clip, int frames, const std::string& folder,
                   const std::vector<std::string>& filter) {
    std::filesystem::create_directories(folder);
    const HostEnvironment environment(frei0rPath_, scratch_.file("gstreamer-registry.bin"));
    if (host == Host::kGstreamer)
      return gstreamerFrames(gstreamerClip(clip, frames), folder, filter);
    const std::string clipPath = this->clip(clip);
    const ClipFacts facts = clip == Clip::kReal ? kRealClip : kGeneratedClip;
    std::vector<std::string> arguments;
    if (host == Host::kFfmpeg) {
      std::string chain = filter.empty() ? "format=rgba" : filter.front();
      // ffmpeg pads rows to 64 bytes and hands frei0r plug-ins the padded frame as if it were
      // packed: the frame must be a multiple of 16 pixels wide there (see README).
      if (clip == Clip::kReal) chain = "crop=592:448:4:1," + chain;
      arguments = {
          FFMPEG_PROGRAM,         "-v",  "error", "-nostdin",          "-i", clipPath, "-frames:v",
          std::to_string(frames), "-vf", chain,   folder + "/%03d.png"};
    } else {
      arguments = {MELT_PROGRAM,   "-silent", "-profile",
                   profile(facts), clipPath,  "out=" + std::to_string(frames - 1)};
      arguments.insert(arguments.end(), filter.begin(), filter.end());
      // Two threads, no frames dropped: MLT calls the filter from both.
      for (const char* each :
           {"-consumer", "avformat:", "vcodec=png", "pix_fmt=rgba", "real_time=-2"}) {
        arguments.emplace_back(each);
      }
      arguments[arguments.size() - 4] += folder + "/%03d.png";
    }
    if (host != Host::kMelt) return run(arguments);
    // Now and then, on a busy machine, melt ends with status 0 before its consumer has taken a
    // single frame, so it writes nothing, or hangs with only its main thread left (each about 1
    // run in 300 of the same command line outside any test, each run in a folder of its own).
    // Such a run is tried again; one that wrote some frames is not.
    RunResult result = run(arguments, kMeltHangSeconds);
    for (int retry = 0;
         retry < 2 && (result.timedOut ||
                       (result.exitCode == 0 && !std::filesystem::exists(folder + "/001.png")));
         ++retry) {
      std::filesystem::remove_all(folder);
      std::filesystem::create_directories(folder);
      result = run(arguments, kMeltHangSeconds);
    }
    return result;
  }

 private:
  static RunResult gstreamerFrames(const std::string& clipPath, const std::string& folder,
                                   const std::vector<std::string>& filter) {
    // Raw video goes to its own reader: GStreamer's type finding takes some YUV4MPEG files for
    // plain text (the real clip's first three frames) and then has nothing to link.
    const bool raw = clipPath.size() > 4 && clipPath.compare(clipPath.size() - 4, 4, ".y4m") == 0;
    std::vector<std::string> arguments = {GST_LAUNCH_PROGRAM,
                                          "-q",
                                          "filesrc",
                                          "location=" + clipPath,
                                          "!",
                                          raw ? "y4mdec" : "decodebin",
                                          "!",
                                          "videoconvert",
                                          "!",
                                          "video/x-raw,format=RGBA",
                                          "!"};
    if (!filter.empty()) {
      arguments.insert(arguments.end(), filter.begin(), filter.end());
      arguments.emplace_back("!");
    }
    for (const std::string& each :
         {std::string("pngenc"), std::string("!"), std::string("multifilesink"),
          "location=" + folder + "/%03d.png", std::string("index=1")}) {
      arguments.push_back(each);
    }
    return run(arguments);
  }

  const ScratchFolder& scratch_;
  std::string frei0rPath_;
};

std::string frameName(int frame) {
  std::string number = std::to_string(frame + 1);
  return "/" + std::string(number.size() < 3 ? 3 - number.size() : 0, '0') + number + ".png";
}

// Where two frames first differ, for the failure message.
std::string firstDifference(const fxhost::RgbaImage& a, const fxhost::RgbaImage& b) {
  if (a.width != b.width || a.height != b.height) {
    return "sizes " + std::to_string(a.width) + "x" + std::to_string(a.height) + " and " +
           std::to_string(b.width) + "x" + std::to_string(b.height);
  }
  for (size_t i = 0; i < a.pixels.size(); ++i) {
    if (a.pixels[i] != b.pixels[i]) {
      const size_t pixel = i / 4;
      return "pixel (" + std::to_string(pixel % a.width) + ", " + std::to_string(pixel / a.width) +
             ") byte " + std::to_string(i % 4) + ": " + std::to_string(a.pixels[i]) + " vs " +
             std::to_string(b.pixels[i]);
    }
  }
  return "nothing";
}

struct HostCase {
  const char* name;
  Host host;
  Clip clip;
  int frames;
  std::vector<std::string> filter;  // see RealHost::frames
  std::function<Settings(int frame)> settings;
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.name; }

std::vector<HostCase> hostCases() {
  const Settings feathered = {"Left=12.5", "Top=5", "Right=12.3", "Bottom=20", "Edge Feather=24"};
  const Settings zoomed = {"Left=10", "Top=5.5", "Right=20", "Bottom=30", "Zoom=on"};
  return {
      {"ffmpeg_feather_fractions",
       Host::kFfmpeg,
       Clip::kGenerated,
       6,
       {"format=rgba,frei0r=filter_name=crop:filter_params=0.125|0.05|0.123|0.2|n|0.62"},
       [=](int) { return feathered; }},
      // The command line as most people write it: ffmpeg adds its own bgra to rgba shuffle.
      {"ffmpeg_bgra_zoom",
       Host::kFfmpeg,
       Clip::kGenerated,
       3,
       {"format=bgra,frei0r=filter_name=crop:filter_params=0.1|0.055|0.2|0.3|y|0.5"},
       [=](int) { return zoomed; }},
      {"ffmpeg_real_clip_zoom",
       Host::kFfmpeg,
       Clip::kReal,
       3,
       {"format=rgba,frei0r=filter_name=crop:filter_params=0.1|0.055|0.2|0.3|y|0.5"},
       [=](int) { return zoomed; }},
      {"ffmpeg_real_clip_negative_feather",
       Host::kFfmpeg,
       Clip::kReal,
       2,
       {"format=rgba,frei0r=filter_name=crop:filter_params=0.2|0.25|0.15|0.1|n|0.42"},
       [](int) {
         return Settings{"Left=20", "Top=25", "Right=15", "Bottom=10", "Edge Feather=-16"};
       }},
      // Left and the feather change from frame to frame, sent as commands between frames.
      {"ffmpeg_sendcmd_animation",
       Host::kFfmpeg,
       Clip::kGenerated,
       6,
       {"format=rgba,sendcmd=c='0.02 frei0r@c filter_params 0.05|0|0|0|n|0.54;0.06 frei0r@c "
        "filter_params 0.1|0|0|0|n|0.58;0.1 frei0r@c filter_params 0.15|0|0|0|n|0.62;0.14 "
        "frei0r@c filter_params 0.2|0|0|0|y|0.62;0.18 frei0r@c filter_params "
        "0.25|0|0|0|y|0.62',frei0r@c=filter_name=crop:filter_params=0|0|0|0|n|0.5"},
       [](int frame) {
         return Settings{"Left=" + std::to_string(frame * 5),
                         "Edge Feather=" + std::to_string(std::min(frame, 3) * 8),
                         std::string("Zoom=") + (frame >= 4 ? "on" : "off")};
       }},
      {"melt_feather_fractions",
       Host::kMelt,
       Clip::kGenerated,
       6,
       {"-filter", "frei0r.crop", "Left=0.125", "Top=0.05", "Right=0.123", "Bottom=0.2",
        "Edge Feather=0.62"},
       [=](int) { return feathered; }},
      {"melt_real_clip_zoom",
       Host::kMelt,
       Clip::kReal,
       3,
       {"-filter", "frei0r.crop", "0=0.1", "1=0.055", "2=0.2", "3=0.3", "4=1"},
       [=](int) { return zoomed; }},
      // MLT interpolates between keyframes itself and sets the values before each frame.
      {"melt_keyframes",
       Host::kMelt,
       Clip::kGenerated,
       6,
       {"-filter", "frei0r.crop", "Left=0=0;5=0.25", "Bottom=0=0.1;5=0.35",
        "Edge Feather=0=0.5;5=0.6"},
       [](int frame) {
         return Settings{"Left=" + std::to_string(frame * 5),
                         "Bottom=" + std::to_string(10 + frame * 5),
                         "Edge Feather=" + std::to_string(frame * 4)};
       }},
      {"melt_real_clip_keyframes",
       Host::kMelt,
       Clip::kReal,
       3,
       {"-filter", "frei0r.crop", "Top=0=0.1;2=0.3", "Right=0.125", "Zoom=0=0;1=1"},
       [](int frame) {
         return Settings{"Top=" + std::to_string(10 + frame * 10), "Right=12.5",
                         std::string("Zoom=") + (frame >= 1 ? "on" : "off")};
       }},
      // GStreamer names the parameters in lower case with dashes, and the checkbox is a boolean.
      {"gstreamer_feather_fractions",
       Host::kGstreamer,
       Clip::kGenerated,
       kGeneratedFrames,
       {"frei0r-filter-crop", "left=0.125", "top=0.05", "right=0.123", "bottom=0.2",
        "edge-feather=0.62"},
       [=](int) { return feathered; }},
      {"gstreamer_real_clip_zoom",
       Host::kGstreamer,
       Clip::kReal,
       3,
       {"frei0r-filter-crop", "left=0.1", "top=0.055", "right=0.2", "bottom=0.3", "zoom=true"},
       [=](int) { return zoomed; }},
      {"gstreamer_real_clip_negative_feather",
       Host::kGstreamer,
       Clip::kReal,
       2,
       {"frei0r-filter-crop", "left=0.2", "top=0.25", "right=0.15", "bottom=0.1",
        "edge-feather=0.42"},
       [](int) {
         return Settings{"Left=20", "Top=25", "Right=15", "Bottom=10", "Edge Feather=-16"};
       }},
  };
}

class RealHostRender : public ::testing::TestWithParam<HostCase> {};

TEST_P(RealHostRender, FramesEqualFxhostRenderOfTheSameInput) {
  const HostCase& c = GetParam();
  if (c.clip == Clip::kReal) {
    ASSERT_TRUE(std::filesystem::exists(realClipPath()))
        << realClipPath() << " is missing: tools/fetch-test-media.sh fetches it";
  }
  const ScratchFolder scratch("host");
  RealHost host(scratch);
  const std::string inputs = scratch.file("in");
  const std::string outputs = scratch.file("out");
  const RunResult extracted = host.frames(c.host, c.clip, c.frames, inputs, {});
  ASSERT_EQ(extracted.exitCode, 0) << describe(extracted);
  const RunResult filtered = host.frames(c.host, c.clip, c.frames, outputs, c.filter);
  ASSERT_EQ(filtered.exitCode, 0) << describe(filtered);

  for (int frame = 0; frame < c.frames; ++frame) {
    const std::string reference = scratch.file("reference") + std::to_string(frame) + ".png";
    std::vector<std::string> render = {FXHOST_PROGRAM, "render", "-i", inputs + frameName(frame),
                                       "-o",           reference};
    for (const std::string& setting : c.settings(frame)) {
      render.push_back("--set");
      render.push_back(setting);
    }
    const RunResult rendered = run(render);
    ASSERT_EQ(rendered.exitCode, 0) << describe(rendered);
    const auto expected = fxhost::readImage(reference);
    const auto actual = fxhost::readImage(outputs + frameName(frame));
    EXPECT_TRUE(actual == expected)
        << "frame " << frame << ": first difference at " << firstDifference(actual, expected);
  }
  EXPECT_FALSE(std::filesystem::exists(outputs + frameName(c.frames)))
      << "more frames than asked for";
}

INSTANTIATE_TEST_SUITE_P(Hosts, RealHostRender, ::testing::ValuesIn(hostCases()),
                         [](const auto& each) { return std::string(each.param.name); });

TEST(RealHostWithoutModule, FfmpegAndGstreamerFailCleanlyAndMeltPassesFramesOn) {
  const ScratchFolder scratch("missing");
  const EnvSetting module("CROP_FREI0R_MODULE", std::string("/nonexistent/Crop.so"));
  RealHost host(scratch);
  const RunResult ffmpeg = host.frames(Host::kFfmpeg, Clip::kGenerated, 2, scratch.file("ffmpeg"),
                                       {"format=rgba,frei0r=filter_name=crop:filter_params=0.1"});
  EXPECT_FALSE(ffmpeg.killed()) << describe(ffmpeg);
  EXPECT_NE(ffmpeg.exitCode, 0);
  EXPECT_NE(ffmpeg.err.find("/nonexistent/Crop.so"), std::string::npos) << ffmpeg.err;

  // melt is a C program: a preloaded sanitizer runtime finds no C++ runtime to intercept, so the
  // bridge's exception for the missing module would abort it. The direct tests cover this path
  // under the sanitizers.
  // The same goes for GStreamer, which then has no such element.
  if (!std::string(SANITIZER_PRELOAD).empty()) return;
  const RunResult melt = host.frames(Host::kMelt, Clip::kGenerated, 2, scratch.file("melt"),
                                     {"-filter", "frei0r.crop", "Left=0.1"});
  EXPECT_EQ(melt.exitCode, 0) << describe(melt);
  EXPECT_NE(melt.err.find("/nonexistent/Crop.so"), std::string::npos) << melt.err;

  const RunResult gstreamer =
      host.frames(Host::kGstreamer, Clip::kGenerated, kGeneratedFrames, scratch.file("gstreamer"),
                  {"frei0r-filter-crop", "left=0.1"});
  EXPECT_FALSE(gstreamer.killed()) << describe(gstreamer);
  EXPECT_NE(gstreamer.exitCode, 0);
  EXPECT_NE(gstreamer.err.find("/nonexistent/Crop.so"), std::string::npos) << gstreamer.err;
  EXPECT_TRUE(std::filesystem::is_empty(scratch.file("gstreamer")));
}

// What make install leaves: fxhost finds the module without being told, and ffmpeg finds the
// bridge on its search path and the bridge its module.
TEST(Installed, FxhostAndFfmpegRunTheInstalledModule) {
  const ScratchFolder scratch("installed");
  const std::string prefix = scratch.file("prefix");
  const RunResult installed = run({CMAKE_PROGRAM, "--install", CROP_BUILD_DIR, "--prefix", prefix});
  ASSERT_EQ(installed.exitCode, 0) << describe(installed);
  RealHost host(scratch, prefix + "/lib/frei0r-1");
  const std::string inputs = scratch.file("in");
  const std::string outputs = scratch.file("out");
  ASSERT_EQ(host.frames(Host::kFfmpeg, Clip::kGenerated, 1, inputs, {}).exitCode, 0);
  const RunResult filtered = host.frames(Host::kFfmpeg, Clip::kGenerated, 1, outputs,
                                         {"format=rgba,frei0r=crop:0.1|0.2|0.3|0.05|n|0.6"});
  ASSERT_EQ(filtered.exitCode, 0) << describe(filtered);
  const std::string reference = scratch.file("reference.png");
  const RunResult rendered = run({prefix + "/bin/fxhost", "render", "-i", inputs + frameName(0),
                                  "-o", reference, "--set", "Left=10", "--set", "Top=20", "--set",
                                  "Right=30", "--set", "Bottom=5", "--set", "Edge Feather=20"});
  ASSERT_EQ(rendered.exitCode, 0) << describe(rendered);
  EXPECT_TRUE(fxhost::readImage(outputs + frameName(0)) == fxhost::readImage(reference));
}

}  // namespace
}  // namespace crop::frei0r_test
