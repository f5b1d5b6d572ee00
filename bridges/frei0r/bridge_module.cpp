/*
 * Locates the effect module's file, loads it, takes it through global and parameter setup, and
 * turns its declared controls into frei0r parameters. open() walks the list from
 * moduleCandidates() and passes the first usable path to the private constructor, which does the
 * rest in a fixed order: global setup, parameter setup, then the parameter table. A setup command
 * that fails becomes a HostError, so a caller of open() gets a finished module or an exception.
 * The table and the Crop check are filled in once, during construction.
 */
#include "bridge_module.h"

#include <dlfcn.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string_view>
#include <system_error>
#include <utility>

#include "host_error.h"
#include "param_mapping.h"
#include "param_values.h"
#include "registration.h"

namespace frei0r_bridge {

namespace {

constexpr const char* kModuleFile = "Crop.so";

// dladdr, given the address of a function compiled into the bridge, names the file the bridge
// itself was loaded from. An empty path means that the folder is unknown.
std::filesystem::path bridgeFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&moduleCandidates), &info) == 0 ||
      info.dli_fname == nullptr) {
    return {};
  }
  std::error_code ignored;
  // Resolving symbolic links makes a linked bridge look beside its real file. If that fails, the
  // result is empty and the name as loaded serves instead.
  const auto file = std::filesystem::canonical(info.dli_fname, ignored);
  return file.empty() ? std::filesystem::path(info.dli_fname).parent_path() : file.parent_path();
}

// A registration text may be a text key, "$$$/path=Default"; the bridge shows its default.
std::string shownText(std::string_view text) {
  // "$$$/Crop/Name=Crop" gives "Crop"; a key without an equals sign is shown whole.
  if (text.substr(0, 4) == "$$$/") {
    const size_t equals = text.find('=');
    if (equals != std::string_view::npos) return std::string(text.substr(equals + 1));
  }
  return std::string(text);
}

void expectOk(int32_t result, const char* command, const fxhost::HostSession& session) {
  if (result == kResultOk) return;
  const HostOutput& out = session.output();
  // strnlen stops at the end of the array, in case a message fills it without a terminating zero.
  std::string message(out.returnMessage, strnlen(out.returnMessage, sizeof out.returnMessage));
  throw fxhost::HostError(std::string("the module's ") + command + " returned " +
                          std::to_string(result) + (message.empty() ? "" : " (" + message + ")"));
}

bool isPercentSlider(const ParamRecord& record) {
  return record.paramType == kParamTypeFixedSlider &&
         (record.u.fixedSlider.displayFlags & kFixedSliderDisplayPercent) != 0;
}

// Goes by count, kind and order; the controls' names are not compared.
bool declaresCropControls(const std::vector<ExposedParam>& params,
                          const std::vector<fxhost::BackgroundModeDeclaration>& modes) {
  constexpr size_t kEdges = 4;
  if (params.size() != kEdges + 2) return false;
  for (size_t i = 0; i < params.size(); ++i) {
    // Session indices of declared controls start at 1, so the six must sit at 1 to 6 without a
    // gap.
    if (params[i].sessionIndex != static_cast<int>(i) + 1) return false;
  }
  for (size_t i = 0; i < kEdges; ++i) {
    if (!isPercentSlider(params[i].record)) return false;
  }
  if (params[kEdges].record.paramType != kParamTypeCheckbox ||
      params[kEdges + 1].record.paramType != kParamTypeIntSlider) {
    return false;
  }
  return std::any_of(modes.begin(), modes.end(), [](const auto& mode) {
    return mode.mode == kBackgroundModeFrame && mode.format == PIXEL_FORMAT_BGRA;
  });
}

}  // namespace

std::vector<std::filesystem::path> moduleCandidates() {
  const char* named = std::getenv(kModuleVariable);
  // A named file is the sole candidate: if it fails, no other place is tried.
  if (named != nullptr && *named != '\0') return {named};
  const auto folder = bridgeFolder();
  if (folder.empty()) return {CROP_INSTALLED_MODULE};
  std::vector<std::filesystem::path> candidates = {
      folder / kModuleFile, (folder.parent_path() / kModuleFile).lexically_normal()};
  // The folder above may itself be the installed place, which is then not listed twice.
  if (candidates.back() != CROP_INSTALLED_MODULE) candidates.emplace_back(CROP_INSTALLED_MODULE);
  return candidates;
}

std::shared_ptr<const BridgeModule> BridgeModule::open() {
  const auto candidates = moduleCandidates();
  std::string tried;
  // A single candidate skips the existence test, so that load() reports on it.
  for (const auto& candidate : candidates) {
    std::error_code error;
    // A file that is not there is the next place to look; one that is there and fails is the
    // answer, so that a broken install says why.
    if (candidates.size() > 1 && !std::filesystem::exists(candidate, error)) {
      tried += (tried.empty() ? "" : ", ") + candidate.string();
      continue;
    }
    // The constructor is private, out of std::make_shared's reach.
    return std::shared_ptr<const BridgeModule>(
        new BridgeModule(fxhost::LoadedModule::load(candidate)));
  }
  throw fxhost::HostError("no effect module found (looked for " + tried + "; set " +
                          kModuleVariable + " to its path)");
}

// module_ is declared before global_, so the entry point exists when the session is built, and the
// session is destroyed before the module.
BridgeModule::BridgeModule(std::unique_ptr<fxhost::LoadedModule> module)
    : module_(std::move(module)),
      global_(std::make_unique<fxhost::HostSession>(module_->entryPoint())) {
  const auto* nameProperty = module_->registration().find(PROPERTY_NAME);
  name_ = nameProperty != nullptr ? shownText(nameProperty->text) : module_->path().stem().string();
  expectOk(global_->globalSetup(), "global setup", *global_);
  try {
    expectOk(global_->paramSetup(), "parameter setup", *global_);
  } catch (...) {
    // The destructor does not run for an object whose constructor throws, so the completed global
    // setup is undone here.
    global_->globalTeardown();
    throw;
  }
  const auto& declared = global_->declaredParams();
  for (size_t i = 0; i < declared.size(); ++i) {
    if (!isMappable(declared[i].record)) continue;
    ExposedParam param;
    // Counted over all declared controls, including skipped ones: if the second of three is not
    // mappable, the others keep indices 1 and 3.
    param.sessionIndex = static_cast<int>(i) + 1;
    param.record = declared[i].record;
    if (param.record.paramType == kParamTypeCheckbox)
      param.record.u.checkbox.checkboxLabel = nullptr;
    param.name = fxhost::paramDisplayName(declared[i]);
    param.explanation = explanation(declared[i]);
    param.type = frei0rType(declared[i].record);
    param.defaultValue = frei0rValue(declared[i].record, declaredDefault(declared[i].record));
    params_.push_back(std::move(param));
  }
  // The sizes differ when a control was skipped. Without this test, six matching controls followed
  // by an unmappable seventh would pass, as their indices still run from 1 to 6.
  cropControls_ = declared.size() == params_.size() &&
                  declaresCropControls(params_, global_->backgroundModes());
}

BridgeModule::~BridgeModule() { global_->globalTeardown(); }

}  // namespace frei0r_bridge
