// Sessions of one loaded module that share one global setup, as a plug-in's instances do.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "host_session.h"
#include "module_loader.h"
#include "render_call.h"

namespace fxhost {
namespace {

#ifdef CROP_MODULE_PATH

std::vector<std::string> declaredNames(const HostSession& session) {
  std::vector<std::string> names;
  for (const auto& param : session.declaredParams()) names.emplace_back(param.record.name);
  return names;
}

TEST(SharedGlobalSetup, InstancesDeclareAndRenderWithTheOwnersGlobalBlock) {
  const auto module = LoadedModule::load(CROP_MODULE_PATH);
  HostSession owner(module->entryPoint());
  ASSERT_EQ(owner.globalSetup(), kResultOk);
  ASSERT_NE(owner.input().globalData, nullptr);
  ASSERT_EQ(owner.paramSetup(), kResultOk);
  const size_t ownerHandles = owner.liveHandleCount();

  // The parameter names come from the owner's string table, through the shared block.
  std::vector<std::thread> threads;
  std::vector<std::vector<std::string>> names(2);
  std::vector<std::vector<uint8_t>> pixels(2, std::vector<uint8_t>(16 * 8 * 4));
  std::vector<int32_t> results(2, -1);
  for (size_t i = 0; i < 2; ++i) {
    threads.emplace_back([&, i] {
      HostSession instance(module->entryPoint());
      instance.shareGlobalSetup(owner);
      if (instance.paramSetup() != kResultOk) return;
      names[i] = declaredNames(instance);
      instance.setParamValue("Left", 50 << 16);
      std::vector<uint8_t> input(16 * 8 * 4, 200);
      FrameSetup setup;
      setup.layerWidth = 16;
      setup.layerHeight = 8;
      FrameBuffers buffers;
      buffers.input = {input.data(), 16 * 4, 16, 8};
      buffers.output = {pixels[i].data(), 16 * 4, 16, 8};
      results[i] = renderFrame(instance, setup, buffers);
    });
  }
  for (auto& thread : threads) thread.join();

  for (size_t i = 0; i < 2; ++i) {
    EXPECT_EQ(results[i], kResultOk);
    EXPECT_EQ(names[i], declaredNames(owner));
    // The left half is cropped away, the right half kept.
    EXPECT_EQ(pixels[i][0], 0);
    EXPECT_EQ(pixels[i][15 * 4], 200);
  }
  // Nothing of the instances' stays with the owner, and its teardown frees what its setup made.
  EXPECT_EQ(owner.liveHandleCount(), ownerHandles);
  EXPECT_EQ(owner.globalTeardown(), kResultOk);
  EXPECT_EQ(owner.liveHandleCount(), 0u);
  EXPECT_TRUE(owner.openTableIds().empty());
}

#endif

}  // namespace
}  // namespace fxhost
