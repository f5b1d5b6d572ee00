// The bridge driven as a frei0r host drives it, through its exported functions only: what it
// describes, frames compared with the host core's own render of the module, and everything a host
// may get wrong (sizes, values, null frames, threads, unloading early, a missing module).
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "frei0r_plugin.h"
#include "guarded_memory.h"
#include "host_session.h"
#include "module_loader.h"
#include "render_call.h"
#include "scratch_folder.h"

namespace crop::frei0r_test {
namespace {

using test_support::GuardedMemory;
using test_support::ScratchFolder;

constexpr double kInf = std::numeric_limits<double>::infinity();
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr int kParams = 6;  // Left, Top, Right, Bottom, Zoom, Edge Feather
constexpr const char* kModuleVariable = "CROP_FREI0R_MODULE";

// A frame with something in every byte: colours, and alpha that is not all 255.
std::vector<uint8_t> testFrame(int width, int height) {
  std::vector<uint8_t> frame(static_cast<size_t>(width) * height * 4);
  for (size_t i = 0; i < frame.size(); ++i) {
    frame[i] = static_cast<uint8_t>((i * 37 + i / 4 * 11) % 251);
    if (i % 4 == 3) frame[i] = static_cast<uint8_t>(128 + i % 128);
  }
  return frame;
}

// The module rendered by the host core directly, as fxhost renders: the values as the module's.
std::vector<uint8_t> coreRender(const std::vector<uint8_t>& input, int width, int height,
                                const int32_t (&values)[kParams]) {
  const auto module = fxhost::LoadedModule::load(CROP_MODULE_PATH);
  fxhost::HostSession session(module->entryPoint());
  EXPECT_EQ(session.globalSetup(), kResultOk);
  EXPECT_EQ(session.paramSetup(), kResultOk);
  for (int i = 0; i < kParams; ++i) session.setParamValue(i + 1, values[i]);
  std::vector<uint8_t> output(input.size(), 0x5a);
  fxhost::FrameSetup setup;
  setup.layerWidth = width;
  setup.layerHeight = height;
  fxhost::FrameBuffers buffers;
  std::vector<uint8_t> in = input;
  buffers.input = {in.data(), width * 4, width, height};
  buffers.output = {output.data(), width * 4, width, height};
  EXPECT_EQ(fxhost::renderFrame(session, setup, buffers), kResultOk);
  session.globalTeardown();
  return output;
}

class BridgeTest : public ::testing::Test {
 protected:
  explicit BridgeTest(std::optional<std::string> module = std::string(CROP_MODULE_PATH))
      : env_(kModuleVariable, module),
        plugin_(CROP_FREI0R_PLUGIN, scratch_.path() / "frei0r-1" / "crop.so") {}

  // Renders `input` through a new instance with these frei0r values; output in guarded memory.
  std::vector<uint8_t> bridgeRender(const std::vector<uint8_t>& input, int width, int height,
                                    const double (&values)[kParams]) {
    f0r_instance_t instance = plugin_.construct(width, height);
    EXPECT_NE(instance, nullptr);
    if (instance == nullptr) return {};
    for (int i = 0; i < kParams; ++i) plugin_.setDouble(instance, i, values[i]);
    GuardedMemory in(input.size(), GuardedMemory::Place::kAgainstEnd);
    GuardedMemory out(input.size(), GuardedMemory::Place::kAgainstEnd);
    if (!input.empty()) std::memcpy(in.data(), input.data(), input.size());
    std::memset(out.data(), 0x5a, out.size());
    plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t*>(in.data()),
                   reinterpret_cast<uint32_t*>(out.data()));
    plugin_.destruct(instance);
    return {out.data(), out.data() + out.size()};
  }

  ScratchFolder scratch_{"bridge"};
  EnvSetting env_;
  Frei0rPlugin plugin_;
};

TEST_F(BridgeTest, DescribesItselfAndTheParametersTheModuleDeclared) {
  ASSERT_EQ(plugin_.init(), 1);
  f0r_plugin_info_t info{};
  plugin_.getPluginInfo(&info);
  EXPECT_STREQ(info.name, "Crop");
  EXPECT_EQ(info.plugin_type, F0R_PLUGIN_TYPE_FILTER);
  EXPECT_EQ(info.color_model, F0R_COLOR_MODEL_RGBA8888);
  EXPECT_EQ(info.frei0r_version, FREI0R_MAJOR_VERSION);
  ASSERT_EQ(info.num_params, kParams);

  const char* names[kParams] = {"Left", "Top", "Right", "Bottom", "Zoom", "Edge Feather"};
  const int types[kParams] = {F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE, F0R_PARAM_DOUBLE,
                              F0R_PARAM_DOUBLE, F0R_PARAM_BOOL,   F0R_PARAM_DOUBLE};
  f0r_instance_t instance = plugin_.construct(16, 8);
  ASSERT_NE(instance, nullptr);
  for (int i = 0; i < kParams; ++i) {
    f0r_param_info_t param{};
    plugin_.getParamInfo(&param, i);
    EXPECT_STREQ(param.name, names[i]);
    EXPECT_EQ(param.type, types[i]) << names[i];
    EXPECT_NE(std::string(param.explanation), "");
  }
  // Defaults: no crop, Zoom off, feather 0 in the middle of its slider.
  const double defaults[kParams] = {0, 0, 0, 0, 0, 0.5};
  for (int i = 0; i < kParams; ++i) EXPECT_EQ(plugin_.getDouble(instance, i), defaults[i]) << i;
  // Indices out of range are ignored, in both directions.
  f0r_param_info_t untouched{};
  plugin_.getParamInfo(&untouched, kParams);
  plugin_.getParamInfo(&untouched, -1);
  EXPECT_EQ(untouched.name, nullptr);
  plugin_.setDouble(instance, kParams, 1.0);
  plugin_.setDouble(instance, -1, 1.0);
  plugin_.setParamValue(instance, nullptr, 0);
  EXPECT_EQ(plugin_.getDouble(instance, kParams), -12345.0);
  // What a host set is what it reads back, unmapped.
  plugin_.setDouble(instance, 0, 7.25);
  EXPECT_EQ(plugin_.getDouble(instance, 0), 7.25);
  plugin_.destruct(instance);
  plugin_.deinit();
}

struct RenderCase {
  const char* name;
  int width;
  int height;
  double values[kParams];   // frei0r
  int32_t module[kParams];  // what the module must be given
};

constexpr int32_t kPercent = 65536;

const RenderCase kRenderCases[] = {
    {"plain_crop",
     160,
     96,
     {0.1, 0.2, 0.125, 0, 0, 0.5},
     {10 * kPercent, 20 * kPercent, 819200, 0, 0, 0}},
    {"feather", 160, 96, {0.1, 0.05, 0.2, 0.3, 0, 0.62}, {655360, 327680, 1310720, 1966080, 0, 24}},
    {"negative_feather",
     64,
     48,
     {0.25, 0.25, 0.25, 0.25, 0, 0.4},
     {1638400, 1638400, 1638400, 1638400, 0, -20}},
    {"zoom", 160, 96, {0.123, 0.2, 0.05, 0.1, 1, 0.5}, {806093, 1310720, 327680, 655360, 1, 0}},
    {"odd_size", 13, 9, {0.2, 0.1, 0.3, 0.05, 0, 0.55}, {1310720, 655360, 1966080, 327680, 0, 10}},
    {"odd_size_zoom",
     7,
     5,
     {0.2, 0.1, 0.3, 0.05, 1, 0.5},
     {1310720, 655360, 1966080, 327680, 1, 0}},
    {"one_pixel", 1, 1, {0, 0, 0, 0, 0, 0.5}, {0, 0, 0, 0, 0, 0}},
    {"one_row", 9, 1, {0.3, 0, 0.3, 0, 1, 0.5}, {1966080, 0, 1966080, 0, 1, 0}},
    // Beyond 0..1: clamped to the valid range; NaN is the default; infinities land on the ends.
    {"out_of_range", 32, 16, {-0.5, 1.5, kNaN, -kInf, kInf, 150.0}, {0, 6553600, 0, 0, 1, 29900}},
    {"nan_everywhere", 32, 16, {kNaN, kNaN, kNaN, kNaN, kNaN, kNaN}, {0, 0, 0, 0, 0, 0}},
    {"infinite_feather",
     32,
     16,
     {0.1, 0.1, 0.1, 0.1, -kInf, -kInf},
     {655360, 655360, 655360, 655360, 0, -30000}},
    {"whole_crop", 32, 16, {0.6, 0, 0.6, 0, 0, 0.5}, {3932160, 0, 3932160, 0, 0, 0}},
};

void PrintTo(const RenderCase& c, std::ostream* os) { *os << c.name; }

class BridgeRender : public BridgeTest, public ::testing::WithParamInterface<RenderCase> {};

TEST_P(BridgeRender, GivesTheModuleTheMappedValuesAndMatchesTheHostCore) {
  const RenderCase& c = GetParam();
  ASSERT_EQ(plugin_.init(), 1);
  const auto input = testFrame(c.width, c.height);
  const auto bridged = bridgeRender(input, c.width, c.height, c.values);
  EXPECT_EQ(bridged, coreRender(input, c.width, c.height, c.module));
  plugin_.deinit();
}

INSTANTIATE_TEST_SUITE_P(Cases, BridgeRender, ::testing::ValuesIn(kRenderCases),
                         [](const auto& each) { return std::string(each.param.name); });

TEST_F(BridgeTest, EmptySizesRenderNothingAndHugeOnesAreRefused) {
  ASSERT_EQ(plugin_.init(), 1);
  for (const auto& [width, height] : {std::pair{0u, 0u}, {0u, 8u}, {8u, 0u}}) {
    f0r_instance_t instance = plugin_.construct(width, height);
    ASSERT_NE(instance, nullptr);
    GuardedMemory none(0, GuardedMemory::Place::kAgainstEnd);
    plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t*>(none.data()),
                   reinterpret_cast<uint32_t*>(none.data()));
    plugin_.destruct(instance);
  }
  // Rows of more than 2^31 bytes cannot be described to the module.
  EXPECT_EQ(plugin_.construct(std::numeric_limits<unsigned>::max(), 8), nullptr);
  EXPECT_EQ(plugin_.construct(1u << 30, 1), nullptr);
  EXPECT_EQ(plugin_.construct(8, std::numeric_limits<unsigned>::max()), nullptr);
  plugin_.deinit();
}

TEST_F(BridgeTest, NullFramesLeaveTheOutputTransparentBlackOrAlone) {
  ASSERT_EQ(plugin_.init(), 1);
  f0r_instance_t instance = plugin_.construct(24, 16);
  ASSERT_NE(instance, nullptr);
  std::vector<uint32_t> frame(24 * 16, 0xdeadbeef);
  plugin_.update(instance, 0.0, nullptr, frame.data());
  EXPECT_EQ(frame, std::vector<uint32_t>(24 * 16, 0));
  plugin_.update(instance, 0.0, frame.data(), nullptr);
  plugin_.update(instance, 0.0, nullptr, nullptr);
  plugin_.update(nullptr, 0.0, frame.data(), frame.data());
  plugin_.setDouble(nullptr, 0, 1.0);
  plugin_.destruct(nullptr);
  plugin_.getPluginInfo(nullptr);
  plugin_.getParamInfo(nullptr, 0);
  plugin_.destruct(instance);
  plugin_.deinit();
}

TEST_F(BridgeTest, AnOutputOnTopOfItsInputIsRenderedFromACopy) {
  ASSERT_EQ(plugin_.init(), 1);
  const int width = 40;
  const int height = 24;
  const double values[kParams] = {0.1, 0.1, 0.2, 0.15, 1, 0.5};
  const int32_t module[kParams] = {655360, 655360, 1310720, 983040, 1, 0};
  const auto input = testFrame(width, height);
  f0r_instance_t instance = plugin_.construct(width, height);
  ASSERT_NE(instance, nullptr);
  for (int i = 0; i < kParams; ++i) plugin_.setDouble(instance, i, values[i]);
  std::vector<uint8_t> frame = input;
  auto* pixels = reinterpret_cast<uint32_t*>(frame.data());
  plugin_.update(instance, 0.0, pixels, pixels);
  EXPECT_EQ(frame, coreRender(input, width, height, module));
  plugin_.destruct(instance);
  plugin_.deinit();
}

// With Zoom off the bridge makes transparent black only around what the render surely writes and
// has the module draw into the output; on top of its input, it copies only what the render reads.
// Every crop here, on one instance whose values change from frame to frame, into an output full of
// other bytes, beside its input, on it, and one row past it, gives the host core's frame.
struct KeptCase {
  const char* name;
  double edges[4];  // frei0r Left, Top, Right, Bottom
  double feather;   // frei0r: 0.5 is none, each 0.005 one pixel
};

const KeptCase kKeptCases[] = {
    {"whole_pixels", {0.125, 0.25, 0.25, 0.125}, 0.5},
    {"fractional_edges", {0.123, 0.077, 0.211, 0.05}, 0.5},
    {"outward_feather", {0.1, 0.2, 0.15, 0.1}, 0.55},
    {"wide_outward_feather", {0.3, 0.3, 0.3, 0.3}, 0.62},
    {"inward_feather", {0.1, 0.15, 0.1, 0.05}, 0.47},
    {"inward_feather_wider_than_the_region", {0.3, 0.3, 0.3, 0.3}, 0.4},
    {"nothing_cropped_feathered", {0, 0, 0, 0}, 0.53},
    {"nothing_cropped_inward", {0, 0, 0, 0}, 0.47},
    {"edges_on_the_frame_sides", {0, 0.1, 0, 0.1}, 0.5},
    {"thin_column", {0.45, 0, 0.45, 0}, 0.5},
    {"region_outside_the_frame", {1.5, 0, 0, 0}, 0.5},
    {"empty", {0.5, 0, 0.5, 0}, 0.55},
};

int32_t fixedPercent(double value) {
  return static_cast<int32_t>(std::round(std::clamp(value, 0.0, 1.0) * 100 * kPercent));
}

TEST_F(BridgeTest, KeptRegionMatchesTheHostCoreInEveryBufferLayout) {
  ASSERT_EQ(plugin_.init(), 1);
  for (const auto& [width, height] : {std::pair{96, 64}, {13, 9}, {1, 1}, {333, 41}}) {
    const auto input = testFrame(width, height);
    const size_t bytes = input.size();
    const size_t rowBytes = static_cast<size_t>(width) * 4;
    f0r_instance_t instance = plugin_.construct(width, height);
    ASSERT_NE(instance, nullptr);
    for (const KeptCase& c : kKeptCases) {
      const double values[kParams] = {c.edges[0], c.edges[1], c.edges[2], c.edges[3], 0, c.feather};
      const int32_t module[kParams] = {fixedPercent(c.edges[0]),
                                       fixedPercent(c.edges[1]),
                                       fixedPercent(c.edges[2]),
                                       fixedPercent(c.edges[3]),
                                       0,
                                       static_cast<int32_t>(std::lround((c.feather - 0.5) * 200))};
      for (int i = 0; i < kParams; ++i) plugin_.setDouble(instance, i, values[i]);
      const auto expected = coreRender(input, width, height, module);
      const std::string where =
          std::string(c.name) + " at " + std::to_string(width) + "x" + std::to_string(height);

      GuardedMemory in(bytes, GuardedMemory::Place::kAgainstEnd);
      GuardedMemory out(bytes, GuardedMemory::Place::kAgainstEnd);
      std::memcpy(in.data(), input.data(), bytes);
      std::memset(out.data(), 0x5a, bytes);
      plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t*>(in.data()),
                     reinterpret_cast<uint32_t*>(out.data()));
      EXPECT_EQ(std::vector<uint8_t>(out.data(), out.data() + bytes), expected) << where;

      GuardedMemory same(bytes, GuardedMemory::Place::kAgainstEnd);
      std::memcpy(same.data(), input.data(), bytes);
      auto* pixels = reinterpret_cast<uint32_t*>(same.data());
      plugin_.update(instance, 0.0, pixels, pixels);
      EXPECT_EQ(std::vector<uint8_t>(same.data(), same.data() + bytes), expected)
          << where << ", in place";

      // The output one row further on than the input, overlapping all but a row of it.
      GuardedMemory shifted(bytes + rowBytes, GuardedMemory::Place::kAgainstEnd);
      std::memcpy(shifted.data(), input.data(), bytes);
      plugin_.update(instance, 0.0, reinterpret_cast<const uint32_t*>(shifted.data()),
                     reinterpret_cast<uint32_t*>(shifted.data() + rowBytes));
      EXPECT_EQ(std::vector<uint8_t>(shifted.data() + rowBytes, shifted.data() + rowBytes + bytes),
                expected)
          << where << ", one row on";
    }
    plugin_.destruct(instance);
  }
  plugin_.deinit();
}

TEST_F(BridgeTest, InstancesRenderOnSeveralThreadsAndOneInstanceTakesTurns) {
  ASSERT_EQ(plugin_.init(), 1);
  const int width = 96;
  const int height = 64;
  const double values[kParams] = {0.1, 0.2, 0.05, 0.1, 0, 0.6};
  const int32_t module[kParams] = {655360, 1310720, 327680, 655360, 0, 20};
  const auto input = testFrame(width, height);
  const auto expected = coreRender(input, width, height, module);

  f0r_instance_t shared = plugin_.construct(width, height);
  ASSERT_NE(shared, nullptr);
  for (int i = 0; i < kParams; ++i) plugin_.setDouble(shared, i, values[i]);
  constexpr int kThreads = 4;
  constexpr int kFrames = 20;
  std::vector<int> mismatches(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([&, t] {
      // Even threads share one instance; odd ones make their own.
      f0r_instance_t own = t % 2 == 0 ? shared : plugin_.construct(width, height);
      if (own != shared) {
        for (int i = 0; i < kParams; ++i) plugin_.setDouble(own, i, values[i]);
      }
      std::vector<uint8_t> out(input.size());
      for (int frame = 0; frame < kFrames; ++frame) {
        plugin_.update(own, frame / 25.0, reinterpret_cast<const uint32_t*>(input.data()),
                       reinterpret_cast<uint32_t*>(out.data()));
        if (out != expected) ++mismatches[t];
        // Setting a value the instance already has, while another thread renders with it.
        plugin_.setDouble(own, 5, values[5]);
      }
      if (own != shared) plugin_.destruct(own);
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(mismatches, std::vector<int>(kThreads, 0));
  plugin_.destruct(shared);
  plugin_.deinit();
}

// ---- Where the module is found, and what happens when it is not --------------------------------

class BridgeWithoutModule : public BridgeTest {
 protected:
  BridgeWithoutModule() : BridgeTest(std::string("/nonexistent/Crop.so")) {}
};

TEST_F(BridgeWithoutModule, FailsAtConstructionWithoutCrashingTheHost) {
  EXPECT_EQ(plugin_.init(), 1);
  f0r_plugin_info_t info{};
  plugin_.getPluginInfo(&info);
  EXPECT_EQ(info.num_params, 0);
  EXPECT_NE(info.name, nullptr);
  testing::internal::CaptureStderr();
  EXPECT_EQ(plugin_.construct(16, 8), nullptr);
  const std::string said = testing::internal::GetCapturedStderr();
  EXPECT_NE(said.find("/nonexistent/Crop.so"), std::string::npos) << said;
  plugin_.deinit();
}

TEST(BridgeModuleSearch, FindsTheModuleBesideItselfOrOneFolderUpAndRefusesAFileThatIsNotOne) {
  const ScratchFolder scratch("search");
  const EnvSetting noVariable(kModuleVariable, std::nullopt);
  const std::filesystem::path module = CROP_MODULE_PATH;
  const auto library = module.parent_path() / "librastermill.so";
  const auto place = [&](const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    std::filesystem::copy_file(module, folder / "Crop.so");
    std::filesystem::copy_file(library, folder / "librastermill.so");
  };
  // Installed: lib/frei0r-1/crop.so and lib/Crop.so.
  place(scratch.path() / "up");
  // Or side by side.
  place(scratch.path() / "beside");
  for (const auto& copy :
       {scratch.path() / "up" / "frei0r-1" / "crop.so", scratch.path() / "beside" / "crop.so"}) {
    Frei0rPlugin plugin(CROP_FREI0R_PLUGIN, copy);
    ASSERT_EQ(plugin.init(), 1);
    f0r_instance_t instance = plugin.construct(8, 8);
    EXPECT_NE(instance, nullptr) << copy;
    plugin.destruct(instance);
    plugin.deinit();
  }
  // Nothing there at all (unless an installed module is), or a file that is no module.
  std::ofstream(scratch.file("text.so")) << "not a module";
  std::vector<std::optional<std::string>> nowhere = {scratch.file("text.so")};
  if (!std::filesystem::exists(CROP_INSTALLED_MODULE)) nowhere.emplace_back();
  for (const std::optional<std::string>& named : nowhere) {
    const EnvSetting variable(kModuleVariable, named);
    Frei0rPlugin plugin(CROP_FREI0R_PLUGIN, scratch.path() / "alone" / "crop.so");
    ASSERT_EQ(plugin.init(), 1);
    testing::internal::CaptureStderr();
    EXPECT_EQ(plugin.construct(8, 8), nullptr);
    EXPECT_NE(testing::internal::GetCapturedStderr(), "");
    plugin.deinit();
  }
}

// ---- Global setup and teardown, with a stand-in module that logs them ---------------------------

class BridgeLifetime : public BridgeTest {
 protected:
  BridgeLifetime()
      : BridgeTest(std::string(COUNTING_EFFECT_PATH)),
        log_(scratch_.file("log")),
        logSetting_("COUNTING_EFFECT_LOG", log_) {}

  std::string logged() const { return test_support::fileText(log_); }

  std::string log_;
  EnvSetting logSetting_;
};

TEST_F(BridgeLifetime, GlobalSetupRunsOncePerProcessAndTeardownAtTheLastDeinit) {
  // ffmpeg initialises once for every filter that uses the plug-in.
  ASSERT_EQ(plugin_.init(), 1);
  ASSERT_EQ(plugin_.init(), 1);
  f0r_instance_t a = plugin_.construct(8, 8);
  f0r_instance_t b = plugin_.construct(16, 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(logged(), "setup\n");
  plugin_.destruct(a);
  plugin_.deinit();
  EXPECT_EQ(logged(), "setup\n");
  // An instance that outlives the last deinit keeps the module until it goes.
  plugin_.deinit();
  EXPECT_EQ(logged(), "setup\n");
  plugin_.destruct(b);
  EXPECT_EQ(logged(), "setup\nteardown\n");
  // A deinit too many changes nothing; a new init sets up again.
  plugin_.deinit();
  ASSERT_EQ(plugin_.init(), 1);
  EXPECT_EQ(logged(), "setup\nteardown\nsetup\n");
  plugin_.deinit();
  EXPECT_EQ(logged(), "setup\nteardown\nsetup\nteardown\n");
}

TEST_F(BridgeLifetime, InstancesOfAHostThatNeverInitialisesShareOneSetupToo) {
  f0r_instance_t a = plugin_.construct(8, 8);
  f0r_instance_t b = plugin_.construct(8, 8);
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(logged(), "setup\n");
  plugin_.destruct(a);
  plugin_.destruct(b);
  EXPECT_EQ(logged(), "setup\nteardown\n");
}

TEST_F(BridgeLifetime, UnloadingWithoutDestructOrDeinitTearsDown) {
  ASSERT_EQ(plugin_.init(), 1);
  ASSERT_NE(plugin_.construct(8, 8), nullptr);
  ASSERT_NE(plugin_.construct(8, 8), nullptr);
  EXPECT_TRUE(plugin_.unload());
  EXPECT_EQ(logged(), "setup\nteardown\n");
}

TEST_F(BridgeLifetime, MapsTheControlsAnyModuleDeclares) {
  ASSERT_EQ(plugin_.init(), 1);
  f0r_plugin_info_t info{};
  plugin_.getPluginInfo(&info);
  ASSERT_EQ(info.num_params, 3);
  f0r_param_info_t flag{};
  plugin_.getParamInfo(&flag, 2);
  EXPECT_STREQ(flag.name, "Flag");  // a checkbox is known by its label
  EXPECT_EQ(flag.type, F0R_PARAM_BOOL);

  struct Case {
    double amount, gain, flag;  // frei0r
    int32_t module[3];          // int slider 0..100 (valid 0..1000), Fixed slider 0..2 (valid ±10)
  };
  const Case cases[] = {
      {0.1, 0.5, 1.0, {10, 1 << 16, 1}},
      {0.125, 0.25, 0.0, {13, 1 << 15, 0}},     // halves round away from zero
      {2.5, 6.0, 0.49, {250, 10 << 16, 0}},     // beyond the slider, up to the valid range
      {11.0, -6.0, 0.5, {1000, -10 << 16, 1}},  // clamped there
      {kNaN, kNaN, kNaN, {10, 1 << 16, 1}},     // the declared defaults
      {-kInf, kInf, -kInf, {0, 10 << 16, 0}},
  };
  f0r_instance_t instance = plugin_.construct(8, 1);
  ASSERT_NE(instance, nullptr);
  // The defaults as frei0r values.
  EXPECT_EQ(plugin_.getDouble(instance, 0), 0.1);
  EXPECT_EQ(plugin_.getDouble(instance, 1), 0.5);
  EXPECT_EQ(plugin_.getDouble(instance, 2), 1.0);
  for (const Case& c : cases) {
    plugin_.setDouble(instance, 0, c.amount);
    plugin_.setDouble(instance, 1, c.gain);
    plugin_.setDouble(instance, 2, c.flag);
    std::vector<uint32_t> in(8, 0);
    std::vector<int32_t> out(8, -1);
    plugin_.update(instance, 0.0, in.data(), reinterpret_cast<uint32_t*>(out.data()));
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + 3),
              std::vector<int32_t>(c.module, c.module + 3))
        << c.amount << " " << c.gain << " " << c.flag;
  }
  plugin_.destruct(instance);
  plugin_.deinit();
}

}  // namespace
}  // namespace crop::frei0r_test
