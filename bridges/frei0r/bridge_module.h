// What all instances of the bridge in a process share: the effect module, loaded once, and the
// session that ran its global setup and parameter setup. The last holder's release sends the
// global teardown and unloads the module.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_session.h"
#include "module_loader.h"

namespace frei0r_bridge {

// A module parameter as a frei0r parameter.
struct ExposedParam {
  int sessionIndex = 0;  // into the session's parameter array
  ParamRecord record{};  // as declared; checkboxLabel cleared (the name below carries it)
  std::string name;
  std::string explanation;
  int type = 0;               // F0R_PARAM_BOOL or F0R_PARAM_DOUBLE
  double defaultValue = 0.0;  // as a frei0r value
};

// The environment variable that names the module file, ahead of the places beside the bridge.
inline constexpr const char* kModuleVariable = "CROP_FREI0R_MODULE";

// Where the bridge looks for its module: the file the variable names when it is set, otherwise
// Crop.so in the bridge's folder, then in the folder above (lib/frei0r-1/crop.so finds
// lib/Crop.so).
std::vector<std::filesystem::path> moduleCandidates();

class BridgeModule {
 public:
  // Throws HostError when no candidate loads or the module's setup fails.
  static std::shared_ptr<const BridgeModule> open();
  ~BridgeModule();
  BridgeModule(const BridgeModule&) = delete;
  BridgeModule& operator=(const BridgeModule&) = delete;

  EffectMainFunction entryPoint() const { return module_->entryPoint(); }
  // The session that owns the global block; instances share its global setup.
  const fxhost::HostSession& globalSession() const { return *global_; }
  const std::vector<ExposedParam>& params() const { return params_; }
  const std::string& name() const { return name_; }
  const std::filesystem::path& path() const { return module_->path(); }
  // Whether the module declares the Crop effect's controls (Left, Top, Right, Bottom as
  // percentages, Zoom, Edge Feather, in that order, nothing else) and takes a "bgra" background
  // frame: then the bridge knows where a render writes (kept_area.h).
  bool hasCropControls() const { return cropControls_; }

 private:
  explicit BridgeModule(std::unique_ptr<fxhost::LoadedModule> module);

  std::unique_ptr<fxhost::LoadedModule> module_;
  std::unique_ptr<fxhost::HostSession> global_;
  std::vector<ExposedParam> params_;
  std::string name_;
  bool cropControls_ = false;
};

}  // namespace frei0r_bridge
