// The SIMD foundation: the feature word and the environment's masks, the store kind chosen for an
// area, and the spans that streaming stores write (their plain ends around the aligned blocks).
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "rastermill_internal.h"
#include "simd/cpu_features.h"
#include "simd/spans.h"
#include "simd/stores.h"

namespace {

namespace simd = rastermill::simd;
using simd::Stores;

constexpr uint32_t kEverything = simd::kSse2 | simd::kAvx2 | simd::kFma | simd::kStreamingStores;

TEST(CpuFeatures, TheEnvironmentMasksAsItsValuesSay) {
  struct Case {
    const char* disableAvx2;
    const char* disableStreaming;
    uint32_t expected;
  };
  const Case cases[] = {
      {nullptr, nullptr, kEverything},
      {"1", nullptr, kEverything & ~uint32_t{simd::kAvx2}},
      {"yes", nullptr, kEverything & ~uint32_t{simd::kAvx2}},
      {"", nullptr, kEverything & ~uint32_t{simd::kAvx2}},  // set, if empty
      {"0", nullptr, kEverything},
      {nullptr, "1", kEverything & ~uint32_t{simd::kStreamingStores}},
      {nullptr, "0", kEverything},
      {"1", "1", simd::kSse2 | simd::kFma},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simd::maskedFeatures(kEverything, c.disableAvx2, c.disableStreaming), c.expected)
        << (c.disableAvx2 ? c.disableAvx2 : "(unset)") << " / "
        << (c.disableStreaming ? c.disableStreaming : "(unset)");
  }
}

TEST(Stores, TheWidestAllowedFromTheThresholdOn) {
  struct Case {
    int64_t bytes;
    uint32_t features;
    Stores expected;
  };
  const int64_t large = simd::kStreamingBytes;
  const Case cases[] = {
      {large - 1, kEverything, Stores::kCached},
      {large, kEverything, Stores::kStream32},
      {large, simd::kSse2 | simd::kStreamingStores, Stores::kStream16},
      {large, kEverything & ~uint32_t{simd::kStreamingStores}, Stores::kCached},
      {large, simd::kAvx2 | simd::kStreamingStores, Stores::kStream32},
      {large, 0, Stores::kCached},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(simd::storesFor(c.bytes, c.features), c.expected)
        << c.bytes << " bytes, features " << c.features;
  }
}

// Sets an environment variable for the scope, and puts back what was there.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? setenv(name, value, 1) : unsetenv(name);
  }
  ~ScopedVariable() { old_ ? setenv(name_, old_->c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// The module keeps nothing: what it asks for follows the environment as it is at each call.
TEST(CpuFeatures, CurrentFeaturesReadTheEnvironmentAtEachCall) {
  const uint32_t processor = simd::processorFeatures();
  {
    const ScopedVariable avx2(simd::kDisableAvx2Variable, nullptr);
    const ScopedVariable streaming(simd::kDisableStreamingVariable, nullptr);
    EXPECT_EQ(simd::currentFeatures(), processor);
  }
  {
    const ScopedVariable avx2(simd::kDisableAvx2Variable, "1");
    const ScopedVariable streaming(simd::kDisableStreamingVariable, "1");
    EXPECT_EQ(simd::currentFeatures(), processor & ~uint32_t{simd::kAvx2 | simd::kStreamingStores});
  }
}

// What this run dispatches to follows its environment: with the masks set (make test's second
// pass) the library runs its reference kernel and stores through the cache.
TEST(CpuFeatures, TheLibraryDispatchesOnTheEnvironmentOfTheRun) {
  namespace rm = rastermill::detail;
  const uint32_t features = simd::currentFeatures();
  EXPECT_EQ(rm::libraryFeatures(), features);
  EXPECT_EQ(rm::bestMotionKernel() == rm::MotionKernel::kAvx2,
            simd::has(features, simd::kAvx2 | simd::kFma));
  if (std::getenv(simd::kDisableAvx2Variable) != nullptr &&
      std::strcmp(std::getenv(simd::kDisableAvx2Variable), "0") != 0) {
    EXPECT_EQ(rm::bestMotionKernel(), rm::MotionKernel::kReference);
  }
  if (!simd::has(features, simd::kStreamingStores)) {
    EXPECT_EQ(simd::storesFor(simd::kStreamingBytes, rm::libraryFeatures()), Stores::kCached);
  }
}

// Every start against the 32-byte blocks and every length around them: streamed bytes equal the
// cached ones, nothing around the span is touched.
class Spans : public ::testing::TestWithParam<Stores> {
 protected:
  void SetUp() override {
    if (!simd::storesAvailable(GetParam(), simd::processorFeatures())) {
      GTEST_SKIP() << "this processor lacks the stores";
    }
  }
  static constexpr uint8_t kSentinel = 0xA5;
  static constexpr size_t kLengths[] = {0,  1,  3,  4,  15, 16, 17,  31,  32,
                                        33, 47, 48, 63, 64, 65, 100, 129, 260};
};

TEST_P(Spans, CopyWritesTheCachedBytes) {
  std::vector<uint8_t> source(300 + 64);
  for (size_t i = 0; i < source.size(); ++i) source[i] = static_cast<uint8_t>(i * 7 + 1);
  for (size_t offset = 0; offset < 32; ++offset) {
    for (const size_t length : kLengths) {
      alignas(32) uint8_t streamed[300 + 64];
      alignas(32) uint8_t cached[300 + 64];
      std::memset(streamed, kSentinel, sizeof streamed);
      std::memset(cached, kSentinel, sizeof cached);
      simd::copySpan(streamed + offset, source.data() + offset % 5, length, GetParam());
      simd::copySpan(cached + offset, source.data() + offset % 5, length, Stores::kCached);
      simd::storeFence();
      ASSERT_EQ(std::memcmp(streamed, cached, sizeof cached), 0)
          << "offset " << offset << ", " << length << " bytes";
    }
  }
}

TEST_P(Spans, FillWritesThePatternFromAPixelStart) {
  const uint8_t pixel[4] = {128, 129, 16, 0};
  for (size_t offset = 0; offset < 32; ++offset) {
    for (const size_t length : kLengths) {
      if (length % 4 != 0) continue;  // whole pixels
      alignas(32) uint8_t streamed[300 + 64];
      std::memset(streamed, kSentinel, sizeof streamed);
      simd::fillSpan(streamed + offset, length, pixel, GetParam());
      simd::storeFence();
      for (size_t i = 0; i < sizeof streamed; ++i) {
        const bool inside = i >= offset && i < offset + length;
        ASSERT_EQ(streamed[i], inside ? pixel[(i - offset) % 4] : kSentinel)
            << "byte " << i << ", offset " << offset << ", " << length << " bytes";
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Streaming, Spans, ::testing::Values(Stores::kStream16, Stores::kStream32),
                         [](const ::testing::TestParamInfo<Stores>& param) {
                           return param.param == Stores::kStream16 ? "Bytes16" : "Bytes32";
                         });

}  // namespace
