// The writing end of a video job, fed in file order: rendered frames to the encoder and the
// clip's other streams' packets copied beside them, or a sequence's images (already written by
// the workers under temporary names). Nothing reaches its final name before everything is written.
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "frame_pool.h"
#include "video_io.h"
#include "video_sources.h"
#include "video_workers.h"

namespace fxhost::pipeline {

// Output under temporary names, renamed into place only when everything is written.
class TemporaryOutputs {
 public:
  TemporaryOutputs() = default;
  ~TemporaryOutputs();
  TemporaryOutputs(const TemporaryOutputs&) = delete;
  TemporaryOutputs& operator=(const TemporaryOutputs&) = delete;

  // The temporary name for `finalPath`, beside it; thread-safe.
  std::string add(const std::string& finalPath);
  // Renames every temporary into place. Throws HostError.
  void commit();

 private:
  std::mutex mutex_;
  std::vector<std::pair<std::string, std::string>> files_;
};

class OrderedWriter {
 public:
  // Opens the encoder of a clip out (with the pool its frames come from) or takes the sequence
  // pattern, and completes the plan's output half: the encoder's format, the flatten colour when
  // the codec keeps no alpha (told to `note`).
  OrderedWriter(const VideoJob& job, const Input& input, int codecThreads, Plan& plan,
                const std::function<void(const std::string&)>& note);
  OrderedWriter(const OrderedWriter&) = delete;
  OrderedWriter& operator=(const OrderedWriter&) = delete;

  // Every item, in file order.
  void write(Item& item);
  // Flushes the encoder and renames everything into place. Throws HostError.
  void finish();

 private:
  // Destroyed in reverse: the encoder before the pool its frames come from, the temporaries last.
  TemporaryOutputs temporaries_;
  std::unique_ptr<FramePool> framePool_;
  std::unique_ptr<VideoWriter> writer_;
};

}  // namespace fxhost::pipeline
