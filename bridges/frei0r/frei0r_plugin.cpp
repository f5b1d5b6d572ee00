// The frei0r entry points. A frei0r host loads this file, calls f0r_init (ffmpeg once per filter
// that uses it), asks for the plug-in's and its parameters' descriptions, and constructs instances.
// The first f0r_init loads the module and runs its global setup; the last f0r_deinit, once no
// instance needs it any more, runs its teardown. No exception crosses into the host.

// frei0r.h declares its functions without C linkage of its own.
extern "C" {
#include <frei0r.h>
}

#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <set>
#include <string>

#include "bridge_instance.h"
#include "bridge_module.h"

namespace frei0r_bridge {
namespace {

constexpr int kBridgeMajorVersion = 1;
constexpr int kBridgeMinorVersion = 0;
constexpr const char* kAuthor = "The Crop project";

// What a host may read at any time: the description of the last module that loaded. Its texts
// stay until the bridge is unloaded, since hosts keep the pointers.
struct Description {
  std::string name = "Crop";
  std::string explanation;
  std::vector<std::string> paramNames;
  std::vector<std::string> paramExplanations;
  std::vector<int> paramTypes;
};

struct ProcessState {
  std::mutex mutex;
  int initCount = 0;
  std::shared_ptr<const BridgeModule> module;    // while initialised
  std::weak_ptr<const BridgeModule> lastModule;  // while anyone holds it
  std::unique_ptr<Description> description;
  std::set<BridgeInstance*> instances;  // for a host that unloads without destructing

  ~ProcessState() {
    for (BridgeInstance* instance : instances) delete instance;
  }
};

ProcessState& state() {
  static ProcessState process;
  return process;
}

void describe(ProcessState& process, const BridgeModule& module) {
  if (process.description) return;
  auto description = std::make_unique<Description>();
  description->name = module.name();
  description->explanation = module.name() + ", run by the effect module " + module.path().string();
  for (const ExposedParam& param : module.params()) {
    description->paramNames.push_back(param.name);
    description->paramExplanations.push_back(param.explanation);
    description->paramTypes.push_back(param.type);
  }
  process.description = std::move(description);
}

// The module of the process, loaded if no one holds it (a host that constructs without f0r_init);
// null when it cannot load.
std::shared_ptr<const BridgeModule> moduleFor(ProcessState& process, bool reportFailure) {
  if (process.module) return process.module;
  if (auto held = process.lastModule.lock()) return held;
  try {
    auto module = BridgeModule::open();
    describe(process, *module);
    process.lastModule = module;
    return module;
  } catch (const std::exception& error) {
    if (reportFailure) std::fprintf(stderr, "crop frei0r bridge: %s\n", error.what());
    return nullptr;
  }
}

// Hosts describe plug-ins before they initialise them (MLT scans its folders that way). Without a
// module there is nothing to offer, until one loads.
const Description& description(ProcessState& process) {
  static const Description kUnavailable{"Crop", "its effect module cannot be loaded", {}, {}, {}};
  if (!process.description) moduleFor(process, false);
  return process.description ? *process.description : kUnavailable;
}

}  // namespace
}  // namespace frei0r_bridge

using frei0r_bridge::BridgeInstance;
using frei0r_bridge::state;

// Only these leave the plug-in (exports.map); everything else stays hidden.
#define BRIDGE_EXPORT __attribute__((visibility("default")))

extern "C" {

BRIDGE_EXPORT int f0r_init(void) {
  try {
    auto& process = state();
    const std::lock_guard lock(process.mutex);
    if (process.initCount++ == 0) process.module = frei0r_bridge::moduleFor(process, false);
  } catch (...) {
  }
  // A missing module fails the construction, where the host reports it.
  return 1;
}

BRIDGE_EXPORT void f0r_deinit(void) {
  std::shared_ptr<const frei0r_bridge::BridgeModule> released;
  try {
    auto& process = state();
    const std::lock_guard lock(process.mutex);
    if (process.initCount > 0 && --process.initCount == 0) released = std::move(process.module);
  } catch (...) {
  }
  // The teardown runs here, outside the lock, unless an instance still holds the module.
}

BRIDGE_EXPORT void f0r_get_plugin_info(f0r_plugin_info_t* info) {
  if (info == nullptr) return;
  try {
    auto& process = state();
    const std::lock_guard lock(process.mutex);
    const auto& description = frei0r_bridge::description(process);
    info->name = description.name.c_str();
    info->author = frei0r_bridge::kAuthor;
    info->plugin_type = F0R_PLUGIN_TYPE_FILTER;
    // What MLT hands over without converting, and ffmpeg for rgba frames; the module treats the
    // three colour bytes alike, so the frame goes over as "bgra" unchanged.
    info->color_model = F0R_COLOR_MODEL_RGBA8888;
    info->frei0r_version = FREI0R_MAJOR_VERSION;
    info->major_version = frei0r_bridge::kBridgeMajorVersion;
    info->minor_version = frei0r_bridge::kBridgeMinorVersion;
    info->num_params = static_cast<int>(description.paramNames.size());
    info->explanation = description.explanation.c_str();
  } catch (...) {
    info->num_params = 0;
  }
}

BRIDGE_EXPORT void f0r_get_param_info(f0r_param_info_t* info, int index) {
  if (info == nullptr) return;
  try {
    auto& process = state();
    const std::lock_guard lock(process.mutex);
    const auto& description = frei0r_bridge::description(process);
    if (index < 0 || static_cast<size_t>(index) >= description.paramNames.size()) return;
    const auto i = static_cast<size_t>(index);
    info->name = description.paramNames[i].c_str();
    info->type = description.paramTypes[i];
    info->explanation = description.paramExplanations[i].c_str();
  } catch (...) {
  }
}

BRIDGE_EXPORT f0r_instance_t f0r_construct(unsigned int width, unsigned int height) {
  try {
    auto& process = state();
    const std::lock_guard lock(process.mutex);
    auto module = frei0r_bridge::moduleFor(process, true);
    if (!module) return nullptr;
    auto instance = std::make_unique<BridgeInstance>(std::move(module), width, height);
    process.instances.insert(instance.get());
    return instance.release();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "crop frei0r bridge: no instance of %ux%u: %s\n", width, height,
                 error.what());
  } catch (...) {
  }
  return nullptr;
}

BRIDGE_EXPORT void f0r_destruct(f0r_instance_t instance) {
  if (instance == nullptr) return;
  auto* bridge = static_cast<BridgeInstance*>(instance);
  try {
    auto& process = state();
    {
      const std::lock_guard lock(process.mutex);
      // Not one of ours (or destructed already): leave it alone.
      if (process.instances.erase(bridge) == 0) return;
    }
    delete bridge;
  } catch (...) {
  }
}

BRIDGE_EXPORT void f0r_set_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr) return;
  try {
    static_cast<BridgeInstance*>(instance)->setValue(index, static_cast<const double*>(param));
  } catch (...) {
  }
}

BRIDGE_EXPORT void f0r_get_param_value(f0r_instance_t instance, f0r_param_t param, int index) {
  if (instance == nullptr) return;
  try {
    static_cast<BridgeInstance*>(instance)->getValue(index, static_cast<double*>(param));
  } catch (...) {
  }
}

BRIDGE_EXPORT void f0r_update(f0r_instance_t instance, double time, const uint32_t* inframe,
                              uint32_t* outframe) {
  if (instance == nullptr) return;
  try {
    static_cast<BridgeInstance*>(instance)->update(time, inframe, outframe);
  } catch (...) {
  }
}

}  // extern "C"
