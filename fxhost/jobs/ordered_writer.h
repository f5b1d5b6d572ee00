// The writing end of a video job, fed in file order: rendered frames to the encoder and the
// clip's other streams' packets copied beside them, or a sequence's images (already written by
// the workers into their output files). Nothing reaches its final name before everything is
// written.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "frame_pool.h"
#include "output_file.h"
#include "video_io.h"
#include "video_sources.h"
#include "video_workers.h"

namespace fxhost::pipeline {

class OrderedWriter {
 public:
  // Opens the encoder of a clip out (with the pool its frames come from) or takes the sequence
  // pattern, and completes the plan's output half: the encoder's format, whether the workers code
  // the frames (`workersEncode` and a codec that codes each frame alone), the flatten colour when
  // the codec keeps no alpha (told to `note`).
  OrderedWriter(const VideoJob& job, const Input& input, int codecThreads, bool workersEncode,
                Plan& plan, const std::function<void(const std::string&)>& note);
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Every item, in file order.
  void write(Item& item);
  // Flushes the encoder and renames everything into place. Throws HostError.
  void finish();

 private:
  // Destroyed in reverse: the encoder before the pool its frames come from, the files last.
  OutputFileSet frames_;
  std::unique_ptr<OutputFile> clip_;
  std::unique_ptr<FramePool> framePool_;
  std::unique_ptr<VideoWriter> writer_;
};

}  // namespace fxhost::pipeline
