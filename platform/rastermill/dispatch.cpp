// The one place where the library decides what the processor runs: its feature word, read once,
// and the choice of RM_Motion's kernel. (The store kinds follow from the same word: simd/.)
#include "rastermill_internal.h"
#include "simd/cpu_features.h"

namespace rastermill::detail {

uint32_t libraryFeatures() {
  // The library's one piece of state, a constant once set: the platform's library may keep it,
  // the module may not (it asks simd::currentFeatures() per call).
  static const uint32_t features = simd::currentFeatures();
  return features;
}

namespace {

bool kernelAllowed(MotionKernel kernel, uint32_t features) {
  switch (kernel) {
    case MotionKernel::kReference:
      return true;
    case MotionKernel::kAvx2:
      return simd::has(features, simd::kAvx2 | simd::kFma);
  }
  return false;
}

}  // namespace

bool motionKernelAvailable(MotionKernel kernel) {
  return kernelAllowed(kernel, simd::processorFeatures());
}

MotionKernel bestMotionKernel() {
  return kernelAllowed(MotionKernel::kAvx2, libraryFeatures()) ? MotionKernel::kAvx2
                                                               : MotionKernel::kReference;
}

}  // namespace rastermill::detail
