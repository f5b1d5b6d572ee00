#include "host_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "host_callbacks.h"
#include "host_error.h"
#include "session_state.h"
#include "text_format.h"

namespace fxhost {

namespace {

thread_local HostSession* tCurrentSession = nullptr;

constexpr int kMinimumParamSlots = 7;  // the input layer and six parameters

// Appended piece by piece: GCC 12 misreads "..." + std::string at -O3 (-Wrestrict).
std::string quotedText(std::string_view text) {
  std::string quoted = "\"";
  quoted.append(text).append("\"");
  return quoted;
}

// Makes this session the one the callbacks find, for the length of one effect call.
class CurrentSessionScope {
 public:
  explicit CurrentSessionScope(HostSession* session) : previous_(tCurrentSession) {
    tCurrentSession = session;
  }
  ~CurrentSessionScope() { tCurrentSession = previous_; }
  CurrentSessionScope(const CurrentSessionScope&) = delete;
  CurrentSessionScope& operator=(const CurrentSessionScope&) = delete;

 private:
  HostSession* previous_;
};

}  // namespace

// ---- Construction ------------------------------------------------------------------------------

HostSession::HostSession(EffectMainFunction entryPoint) : entryPoint_(entryPoint) {
  if (entryPoint_ == nullptr) throw HostError("no entry point to drive");
  initialize();
}

HostSession::HostSession(std::unique_ptr<LoadedModule> module) : module_(std::move(module)) {
  if (module_ == nullptr) throw HostError("no module to drive");
  entryPoint_ = module_->entryPoint();
  initialize();
}

void HostSession::initialize() {
  input_.effectRef = effectRef();
  input_.timeScale = 1;
  input_.downsampleX = {1, 1};
  input_.downsampleY = {1, 1};
  input_.pixelAspect = {1, 1};

  HostCallbacks::install(*this);
  rebuildParams();
}

HostSession::~HostSession() = default;

HostSession* HostSession::current() { return tCurrentSession; }

// ---- Commands ----------------------------------------------------------------------------------

int32_t HostSession::globalSetup() { return call(kCmdGlobalSetup); }

int32_t HostSession::paramSetup() { return call(kCmdParamSetup); }

int32_t HostSession::updateParamUi() { return call(kCmdUpdateParamControls); }

int32_t HostSession::globalTeardown() { return call(kCmdGlobalTeardown); }

int32_t HostSession::call(int32_t command, PixelBuffer* output, void* extra) {
  if (command == kCmdParamSetup) {
    // Declaring again replaces what was declared before.
    declared_.clear();
    uiRegistration_.reset();
  }
  int32_t result;
  {
    CurrentSessionScope scope(this);
    currentCommand_ = command;
    result = entryPoint_(command, &input_, &output_, params(), output, extra);
    finishCommand();
    currentCommand_ = kNoCommand;
  }
  if (command == kCmdParamSetup) rebuildParams();
  return result;
}

void HostSession::finishCommand() {
  if (monitor_ != nullptr) monitor_->commandEnded(currentCommand_);
}

// ---- Bookkeeping -------------------------------------------------------------------------------

void HostSession::logCall(std::string function, std::string arguments) {
  if (monitor_ != nullptr)
    monitor_->hostCall(currentCommand_, std::move(function), std::move(arguments));
}

void HostSession::recordFault(std::string fault) {
  if (monitor_ != nullptr) monitor_->fault(std::move(fault));
}

bool HostSession::checkEffectRef(EffectRef effectRef, const char* function) {
  if (effectRef == this->effectRef()) return true;
  recordFault(std::string(function) + ": effectRef is not the one the host handed over");
  return false;
}

std::vector<LiveHandle> HostSession::liveHandles() const {
  std::vector<LiveHandle> live;
  for (const auto& [handle, block] : handles_) live.push_back({block->id, block->size});
  return live;
}

std::vector<int> HostSession::openTableIds() const {
  std::vector<int> open;
  for (const auto& table : tables_) {
    if (table->open) open.push_back(table->id);
  }
  return open;
}

// ---- Parameters --------------------------------------------------------------------------------

int32_t HostSession::onAddParam(EffectRef effectRef, int32_t index, const ParamRecord* record) {
  // Asked at every call, so that an injected failure counts the calls as the effect makes them.
  const std::optional<int32_t> injected =
      monitor_ != nullptr ? monitor_->addParamFailure() : std::nullopt;
  if (record == nullptr) {
    if (monitor_ != nullptr) logCall("addParam", std::to_string(index) + " null");
    recordFault("addParam: null record");
    return kHostErrorBadArgument;
  }
  const void* nameEnd = std::memchr(record->name, 0, sizeof record->name);
  const std::string name(record->name, nameEnd != nullptr
                                           ? static_cast<const char*>(nameEnd) - record->name
                                           : sizeof record->name);
  if (monitor_ != nullptr) logCall("addParam", std::to_string(index) + " " + quotedText(name));
  if (injected) return *injected;
  if (!checkEffectRef(effectRef, "addParam")) return kHostErrorBadArgument;
  if (nameEnd == nullptr) {
    recordFault("addParam: name is not terminated within " + std::to_string(PARAM_NAME_SIZE) +
                " bytes");
    return kHostErrorBadArgument;
  }
  if (index != -1) {
    recordFault("addParam: index " + std::to_string(index) + " (this host only appends, -1)");
    return kHostErrorBadArgument;
  }
  DeclaredParam declared;
  declared.index = index;
  declared.record = *record;
  if (record->paramType == kParamTypeCheckbox) {
    const char* label = record->u.checkbox.checkboxLabel;
    declared.checkboxLabel = label != nullptr ? label : "";
  }
  declared_.push_back(std::move(declared));
  // Moving the strings may have moved their characters.
  for (auto& each : declared_) {
    if (each.record.paramType == kParamTypeCheckbox) {
      each.record.u.checkbox.checkboxLabel = each.checkboxLabel.c_str();
    }
  }
  return kResultOk;
}

int32_t HostSession::onRegisterUi(EffectRef effectRef, const OverlayUiRegistration* registration) {
  if (registration == nullptr) {
    if (monitor_ != nullptr) logCall("registerUi", "null");
    recordFault("registerUi: null registration");
    return kHostErrorBadArgument;
  }
  if (monitor_ != nullptr)
    logCall("registerUi", "eventViews " + std::to_string(registration->eventViews));
  if (!checkEffectRef(effectRef, "registerUi")) return kHostErrorBadArgument;
  uiRegistration_ = *registration;
  return kResultOk;
}

void HostSession::rebuildParams() {
  const size_t slots = std::max(static_cast<size_t>(kMinimumParamSlots), declared_.size() + 1);
  paramRecords_.assign(slots, ParamRecord{});
  paramRecords_[0].paramType = kParamTypeLayer;
  paramRecords_[0].u.layer = inputLayer_;
  for (size_t i = 0; i < declared_.size(); ++i) {
    paramRecords_[i + 1] = declared_[i].record;
    // In every later command the first word carries changeFlags, not the identifier.
    paramRecords_[i + 1].changeFlags = 0;
  }
  paramPointers_.resize(slots);
  for (size_t i = 0; i < slots; ++i) paramPointers_[i] = &paramRecords_[i];
}

ParamRecord& HostSession::param(int index) {
  if (index < 0 || index >= paramCount()) {
    throw HostError("no parameter " + std::to_string(index) + " (there are " +
                    std::to_string(paramCount()) + " slots)");
  }
  return paramRecords_[static_cast<size_t>(index)];
}

int HostSession::paramIndex(std::string_view name) const {
  for (size_t i = 0; i < declared_.size(); ++i) {
    if (std::string_view(declared_[i].record.name) == name) return static_cast<int>(i + 1);
  }
  for (size_t i = 0; i < declared_.size(); ++i) {
    if (declared_[i].record.paramType == kParamTypeCheckbox && declared_[i].checkboxLabel == name) {
      return static_cast<int>(i + 1);
    }
  }
  return -1;
}

void HostSession::setParamValue(int index, int32_t value) {
  if (index == 0) throw HostError("parameter 0 is the input layer, which has no value");
  param(index).u.value = value;
}

void HostSession::setParamValue(std::string_view name, int32_t value) {
  const int index = paramIndex(name);
  if (index < 0) throw HostError("no parameter named '" + std::string(name) + "'");
  setParamValue(index, value);
}

void HostSession::setInputLayer(const PixelBuffer& layer) {
  inputLayer_ = layer;
  paramRecords_[0].u.layer = layer;
}

}  // namespace fxhost
