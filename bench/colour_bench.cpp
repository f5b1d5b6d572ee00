// What a deep clip's way into the host costs, in interleaved rounds (ratio_report.h): a decoded
// 1920x1080 frame to the host's 8-bit BGRA. The baseline is an 8-bit 4:2:0 frame (one swscale
// pass); beside it a 10-bit frame rounded by swscale straight to 8 bits (what deep clips got
// before the dither), and the same frame through 16 bits and the ordered dither; and a 10-bit 4:2:2
// frame (as ProRes gives) dithered.
//
// Run: build/release/bin/crop_bench_colour [--rounds=N]
#include <benchmark/benchmark.h>

extern "C" {
#include <libavutil/frame.h>
#include <libavutil/pixdesc.h>
}

#include <cstdint>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ratio_report.h"
#include "video_colour.h"

namespace {

constexpr int kIterations = 20;
constexpr int32_t kWidth = 1920;
constexpr int32_t kHeight = 1080;

struct FrameFree {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};

// A frame of the format with every plane's samples varied (a gradient with some noise).
std::shared_ptr<AVFrame> decodedFrame(AVPixelFormat format) {
  std::shared_ptr<AVFrame> frame(av_frame_alloc(), FrameFree());
  frame->format = format;
  frame->width = kWidth;
  frame->height = kHeight;
  if (av_frame_get_buffer(frame.get(), 0) < 0) std::abort();
  const AVPixFmtDescriptor* descriptor = av_pix_fmt_desc_get(format);
  const bool deep = descriptor->comp[0].depth > 8;
  for (int plane = 0; plane < 3; ++plane) {
    const int rows = plane == 0 ? kHeight : kHeight >> descriptor->log2_chroma_h;
    const int samples = plane == 0 ? kWidth : kWidth >> descriptor->log2_chroma_w;
    for (int y = 0; y < rows; ++y) {
      uint8_t* row = frame->data[plane] + static_cast<ptrdiff_t>(y) * frame->linesize[plane];
      for (int x = 0; x < samples; ++x) {
        const int value = 64 + (x * 7 + y * 3 + (x * y) % 13) % 876;
        if (deep) {
          reinterpret_cast<uint16_t*>(row)[x] = static_cast<uint16_t>(value);
        } else {
          row[x] = static_cast<uint8_t>(16 + value / 4);
        }
      }
    }
  }
  return frame;
}

std::function<void()> toHost(AVPixelFormat format, bool dither) {
  fxhost::ColourPlan plan =
      fxhost::planColour(format, AVCOL_SPC_BT709, AVCOL_RANGE_MPEG, kHeight, std::nullopt, false);
  plan.dithered = dither;
  auto converter = std::make_shared<fxhost::FrameConverter>(plan, kWidth, kHeight, AV_PIX_FMT_NONE,
                                                            AVCOL_SPC_BT709);
  auto frame = decodedFrame(format);
  auto pixels = std::make_shared<std::vector<uint8_t>>(static_cast<size_t>(kWidth) * kHeight * 4);
  return [converter, frame, pixels] {
    converter->toHost(*frame, pixels->data(), kWidth * 4);
    benchmark::DoNotOptimize(pixels->data());
  };
}

}  // namespace

int main(int argc, char** argv) {
  const int rounds = crop::bench::takeRounds(&argc, argv);
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;

  crop::bench::Rounds all;
  const std::string title = "Decoded frame to host BGRA 1920x1080";
  crop::bench::Table table{title, {"8-bit"}, {}};
  const auto add = [&](const std::string& name, std::function<void()> body) {
    all.add(title, name, kIterations, std::move(body));
    table.cases.push_back(name);
  };
  add("8-bit", toHost(AV_PIX_FMT_YUV420P, false));
  add("10-bit rounded", toHost(AV_PIX_FMT_YUV420P10LE, false));
  add("10-bit dithered", toHost(AV_PIX_FMT_YUV420P10LE, true));
  add("10-bit 4:2:2 dithered", toHost(AV_PIX_FMT_YUV422P10LE, true));
  crop::bench::runRounds(all, {table}, rounds, "the 8-bit frame");
  benchmark::Shutdown();
  return 0;
}
