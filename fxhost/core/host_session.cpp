#include "host_session.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <exception>

#include "host_error.h"
#include "text_format.h"

namespace fxhost {

namespace {

thread_local HostSession* tCurrentSession = nullptr;

constexpr int kMinimumParamSlots = 7;  // the input layer and six parameters
constexpr const char* kTextKeyPrefix = "$$$/";

std::string suiteText(const std::string& name, int32_t version) {
  return name + " " + std::to_string(version);
}

std::string quotedText(std::string_view text) { return "\"" + std::string(text) + "\""; }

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

struct HostSession::HandleBlock {
  void* pointer = nullptr;  // the handle is this field's address
  std::unique_ptr<unsigned char[]> storage;
  int64_t size = 0;
  int id = 0;
};

struct HostSession::StringTable {
  int id = 0;
  const StringTableDescriptor* descriptor = nullptr;
  bool open = true;
};

// The C entry points the effect calls. None may let an exception out, and each must survive being
// called when no session is running.
struct HostCallbacks {
  template <typename Result, typename Body>
  static Result guarded(const char* function, Result failure, Body body) {
    HostSession* session = HostSession::current();
    if (session == nullptr) {
      std::fprintf(stderr, "fxhost: %s called outside an effect call\n", function);
      return failure;
    }
    try {
      return body(*session);
    } catch (const std::exception& error) {
      session->recordFault(std::string(function) + ": host failed: " + error.what());
      return failure;
    }
  }

  static int32_t addParam(EffectRef effectRef, int32_t index, const ParamRecord* record) {
    return guarded("addParam", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onAddParam(effectRef, index, record); });
  }
  static int32_t registerUi(EffectRef effectRef, const OverlayUiRegistration* registration) {
    return guarded("registerUi", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onRegisterUi(effectRef, registration); });
  }
  static int32_t openStringTable(StringTableRef* tableRef, int32_t key) {
    return guarded("openStringTable", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onOpenStringTable(tableRef, key); });
  }
  static const char* getString(StringTableRef table, int32_t index, int32_t, int32_t) {
    static const char kEmpty[] = "";
    return guarded("getString", kEmpty,
                   [&](HostSession& s) { return s.onGetString(table, index); });
  }
  static int32_t closeStringTable(StringTableRef* tableRef) {
    return guarded("closeStringTable", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onCloseStringTable(tableRef); });
  }
  static Handle newHandle(int64_t size) {
    return guarded("newHandle", Handle{nullptr},
                   [&](HostSession& s) { return s.onNewHandle(size); });
  }
  static void disposeHandle(Handle handle) {
    guarded("disposeHandle", 0, [&](HostSession& s) {
      s.onDisposeHandle(handle);
      return 0;
    });
  }
  static void formatText(char* destination, const char* format, ...) {
    char text[RETURN_MESSAGE_SIZE] = {};
    if (format != nullptr) {
      va_list arguments;
      va_start(arguments, format);
      std::vsnprintf(text, sizeof text, format, arguments);
      va_end(arguments);
    }
    guarded("formatText", 0, [&](HostSession& s) {
      s.onFormattedText(destination, format != nullptr ? text : nullptr, "formatText");
      return 0;
    });
  }
  static void copyText(char* destination, const char* text) {
    guarded("copyText", 0, [&](HostSession& s) {
      s.onCopyText(destination, text);
      return 0;
    });
  }
  static int32_t acquireSuite(const char* name, int32_t version, const void** suite) {
    return guarded("acquireSuite", int32_t{kResultSuiteUnavailable},
                   [&](HostSession& s) { return s.onAcquireSuite(name, version, suite); });
  }
  static int32_t releaseSuite(const char* name, int32_t version) {
    return guarded("releaseSuite", int32_t{kResultSuiteUnavailable},
                   [&](HostSession& s) { return s.onReleaseSuite(name, version); });
  }
  static int32_t declarePixelFormat(EffectRef effectRef, PixelFormat format) {
    return guarded("declarePixelFormat", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onDeclarePixelFormat(effectRef, format); });
  }
  static int32_t clearPixelFormats(EffectRef effectRef) {
    return guarded("clearPixelFormats", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onClearPixelFormats(effectRef); });
  }
  static int32_t getPixelFormat(const PixelBuffer* buffer, PixelFormat* format) {
    return guarded("getPixelFormat", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onGetPixelFormat(buffer, format); });
  }
  static int32_t declareBackgroundMode(EffectRef effectRef, int32_t mode, PixelFormat format) {
    return guarded("declareBackgroundMode", kHostErrorBadArgument, [&](HostSession& s) {
      return s.onDeclareBackgroundMode(effectRef, mode, format);
    });
  }
  static int32_t getBackgroundFrame(EffectRef effectRef, PixelBuffer** frame, uint32_t* mode) {
    return guarded("getBackgroundFrame", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onGetBackgroundFrame(effectRef, frame, mode); });
  }
  static int32_t updateParamControl(EffectRef effectRef, int32_t index, const ParamRecord* record) {
    return guarded("updateParamControl", kHostErrorBadArgument, [&](HostSession& s) {
      return s.onUpdateParamControl(effectRef, index, record);
    });
  }
  // Unnamed slots hold this, so an effect that calls one is caught instead of jumping to null.
  static void reservedSuiteFunction() {
    guarded("reserved suite function", 0, [](HostSession& s) {
      s.onReservedSuiteFunction();
      return 0;
    });
  }

  static constexpr BasicSuite kBasicSuite = {acquireSuite, releaseSuite};
  static constexpr PixelFormatSuite1 kPixelFormatSuite = {declarePixelFormat, clearPixelFormats,
                                                          reservedSuiteFunction,
                                                          reservedSuiteFunction, getPixelFormat};
  static constexpr BackgroundFrameSuite1 kBackgroundFrameSuite = {declareBackgroundMode,
                                                                  getBackgroundFrame};
  static constexpr ParamUtilsSuite2 kParamUtilsSuite = {updateParamControl};
};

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
  input_.addParam = HostCallbacks::addParam;
  input_.registerUi = HostCallbacks::registerUi;
  input_.openStringTable = HostCallbacks::openStringTable;
  input_.getString = HostCallbacks::getString;
  input_.closeStringTable = HostCallbacks::closeStringTable;
  input_.newHandle = HostCallbacks::newHandle;
  input_.disposeHandle = HostCallbacks::disposeHandle;
  input_.formatText = HostCallbacks::formatText;
  input_.copyText = HostCallbacks::copyText;
  input_.basicSuite = &HostCallbacks::kBasicSuite;
  input_.timeScale = 1;
  input_.downsampleX = {1, 1};
  input_.downsampleY = {1, 1};
  input_.pixelAspect = {1, 1};

  registerSuite(PIXEL_FORMAT_SUITE_NAME, PIXEL_FORMAT_SUITE_VERSION,
                &HostCallbacks::kPixelFormatSuite);
  registerSuite(BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION,
                &HostCallbacks::kBackgroundFrameSuite);
  registerSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION,
                &HostCallbacks::kParamUtilsSuite);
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

// ---- String tables -----------------------------------------------------------------------------

void HostSession::setTranslation(std::string key, std::string text) {
  translations_[std::move(key)] = std::move(text);
}

HostSession::StringTable* HostSession::newTable(const StringTableDescriptor* descriptor) {
  auto table = std::make_unique<StringTable>();
  table->id = static_cast<int>(tables_.size()) + 1;
  table->descriptor = descriptor;
  tables_.push_back(std::move(table));
  return tables_.back().get();
}

HostSession::StringTable* HostSession::findTable(StringTableRef reference) {
  for (auto& table : tables_) {
    if (table.get() == reference) return table.get();
  }
  return nullptr;
}

const HostSession::StringTable* HostSession::findTable(StringTableRef reference) const {
  for (const auto& table : tables_) {
    if (table.get() == reference) return table.get();
  }
  return nullptr;
}

void HostSession::shareGlobalSetup(const HostSession& owner) {
  globalOwner_ = &owner;
  input_.globalData = owner.input_.globalData;
  output_.globalData = owner.input_.globalData;
}

bool HostSession::isOpenTable(StringTableRef table) const {
  for (const auto& each : tables_) {
    if (each.get() == table) return each->open;
  }
  return false;
}

int32_t HostSession::onOpenStringTable(StringTableRef* tableRef, int32_t key) {
  if (monitor_ != nullptr) logCall("openStringTable", std::to_string(key));
  if (tableRef == nullptr) {
    recordFault("openStringTable: null reference");
    return kHostErrorBadArgument;
  }
  if (key != STRING_TABLE_OPEN_KEY) {
    recordFault("openStringTable: key " + std::to_string(key) + ", expected " +
                std::to_string(STRING_TABLE_OPEN_KEY));
    return kHostErrorBadArgument;
  }
  const auto* descriptor = static_cast<const StringTableDescriptor*>(*tableRef);
  if (descriptor == nullptr || descriptor->entries == nullptr || descriptor->count <= 0) {
    recordFault("openStringTable: no descriptor, or one without entries");
    return kHostErrorBadArgument;
  }
  const std::optional<OpenFailure> failure =
      monitor_ != nullptr ? monitor_->openStringTableFailure() : std::nullopt;
  if (failure) {
    switch (failure->leaves) {
      case FailedOpenLeaves::kNull:
        *tableRef = nullptr;
        break;
      case FailedOpenLeaves::kDescriptor:
        break;
      case FailedOpenLeaves::kHostTable:
        *tableRef = newTable(descriptor);
        break;
    }
    return failure->code;
  }
  StringTable* table = newTable(descriptor);
  *tableRef = table;
  lastOpenedTable_ = table;
  return kResultOk;
}

std::string HostSession::resolveText(const char* text) const {
  std::string_view whole(text);
  std::string resolved(whole);
  if (whole.substr(0, std::strlen(kTextKeyPrefix)) == kTextKeyPrefix) {
    const std::string_view rest = whole.substr(std::strlen(kTextKeyPrefix));
    const size_t equals = rest.find('=');
    if (equals != std::string_view::npos) {
      const auto found = translations_.find(rest.substr(0, equals));
      resolved =
          found != translations_.end() ? found->second : std::string(rest.substr(equals + 1));
    }
  }
  // "^n" is the line break of the interface's texts.
  std::string shown;
  shown.reserve(resolved.size());
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (resolved[i] == '^' && i + 1 < resolved.size() && resolved[i + 1] == 'n') {
      shown.push_back('\n');
      ++i;
    } else {
      shown.push_back(resolved[i]);
    }
  }
  return shown;
}

const char* HostSession::onGetString(StringTableRef reference, int32_t index) {
  if (monitor_ != nullptr) logCall("getString", std::to_string(index));
  std::string text;
  const StringTable* table = findTable(reference);
  // Only read from the owner's tables: opening and closing them is the owner's business.
  if (table == nullptr && globalOwner_ != nullptr) table = globalOwner_->findTable(reference);
  if (table == nullptr) {
    recordFault("getString: unknown string table");
  } else if (!table->open) {
    recordFault("getString: string table #" + std::to_string(table->id) + " is closed");
  } else if (index < 0 || index >= table->descriptor->count ||
             table->descriptor->entries[index].text == nullptr) {
    recordFault("getString: no text " + std::to_string(index) + " in string table #" +
                std::to_string(table->id));
  } else {
    text = resolveText(table->descriptor->entries[index].text);
  }
  // A fresh block each time, the old one freed: an effect holding on to a text past the next
  // call reads freed memory, which the sanitizers catch.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  lastString_ = std::move(copy);
  return lastString_.get();
}

int32_t HostSession::onCloseStringTable(StringTableRef* tableRef) {
  if (tableRef == nullptr) {
    if (monitor_ != nullptr) logCall("closeStringTable", "null");
    recordFault("closeStringTable: null reference");
    return kHostErrorBadArgument;
  }
  StringTable* table = findTable(*tableRef);
  if (table == nullptr) {
    if (monitor_ != nullptr) logCall("closeStringTable", "unknown");
    recordFault("closeStringTable: not a table of this host");
    return kHostErrorBadArgument;
  }
  if (monitor_ != nullptr) logCall("closeStringTable", "table #" + std::to_string(table->id));
  if (!table->open) {
    recordFault("closeStringTable: string table #" + std::to_string(table->id) + " closed twice");
    return kHostErrorBadArgument;
  }
  table->open = false;
  return kResultOk;
}

// ---- Handles and texts -------------------------------------------------------------------------

Handle HostSession::onNewHandle(int64_t size) {
  if (monitor_ != nullptr) logCall("newHandle", std::to_string(size));
  if (size < 0) {
    recordFault("newHandle: negative size " + std::to_string(size));
    return nullptr;
  }
  if (monitor_ != nullptr && monitor_->newHandleFails()) return nullptr;
  auto block = std::make_unique<HandleBlock>();
  block->storage = std::make_unique<unsigned char[]>(size > 0 ? static_cast<size_t>(size) : 1);
  block->pointer = block->storage.get();
  block->size = size;
  block->id = nextHandleId_++;
  Handle handle = &block->pointer;
  handles_.emplace(handle, std::move(block));
  return handle;
}

void HostSession::onDisposeHandle(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) {
    if (monitor_ != nullptr) logCall("disposeHandle", handle == nullptr ? "null" : "unknown");
    recordFault(handle == nullptr ? "disposeHandle: null handle"
                                  : "disposeHandle: not a live handle of this host");
    return;
  }
  if (monitor_ != nullptr) logCall("disposeHandle", "#" + std::to_string(found->second->id));
  handles_.erase(found);
}

void HostSession::onFormattedText(char* destination, const char* text, const char* function) {
  if (text == nullptr) {
    if (monitor_ != nullptr) logCall(function, "null");
    recordFault(std::string(function) + ": null text");
    return;
  }
  const size_t length = strnlen(text, RETURN_MESSAGE_SIZE - 1);
  const std::string written(text, length);
  if (monitor_ != nullptr) logCall(function, written);
  if (destination == nullptr) {
    recordFault(std::string(function) + ": null destination");
    return;
  }
  std::memcpy(destination, written.c_str(), length + 1);
}

void HostSession::onCopyText(char* destination, const char* text) {
  onFormattedText(destination, text, "copyText");
}

// ---- Suites ------------------------------------------------------------------------------------

void HostSession::registerSuite(std::string name, int32_t version, const void* table) {
  suites_[{std::move(name), version}] = table;
}

int32_t HostSession::onAcquireSuite(const char* name, int32_t version, const void** suite) {
  const std::string suiteName = name != nullptr ? name : "";
  if (monitor_ != nullptr) logCall("acquireSuite", suiteText(suiteName, version));
  if (suite == nullptr) {
    recordFault("acquireSuite: null slot for " + suiteText(suiteName, version));
    return kHostErrorBadArgument;
  }
  const SuiteKey key{suiteName, version};
  const auto found = suites_.find(key);
  if (found == suites_.end() || withheld_.count(suiteName) != 0) {
    *suite = nullptr;
    return kResultSuiteUnavailable;
  }
  switch (monitor_ != nullptr ? monitor_->acquireFault() : AcquireFault::kNone) {
    case AcquireFault::kNone:
      break;
    case AcquireFault::kErrorButFilled:
      *suite = found->second;
      monitor_->suiteAcquired(suiteName, version);
      return kResultSuiteUnavailable;
    case AcquireFault::kSuccessButNull:
      *suite = nullptr;
      return kResultOk;
  }
  *suite = found->second;
  if (monitor_ != nullptr) monitor_->suiteAcquired(suiteName, version);
  return kResultOk;
}

int32_t HostSession::onReleaseSuite(const char* name, int32_t version) {
  const std::string suiteName = name != nullptr ? name : "";
  if (monitor_ != nullptr) logCall("releaseSuite", suiteText(suiteName, version));
  if (monitor_ != nullptr && !monitor_->suiteReleased(suiteName, version)) {
    recordFault("releaseSuite: " + suiteText(suiteName, version) + " was not acquired");
    return kHostErrorBadArgument;
  }
  return kResultOk;
}

void HostSession::onReservedSuiteFunction() {
  if (monitor_ != nullptr) logCall("reserved suite function");
  recordFault("a reserved suite function was called");
}

int32_t HostSession::onDeclarePixelFormat(EffectRef effectRef, PixelFormat format) {
  if (monitor_ != nullptr) logCall("declarePixelFormat", fourCharText(format));
  if (!checkEffectRef(effectRef, "declarePixelFormat")) return kHostErrorBadArgument;
  pixelFormats_.push_back(format);
  return kResultOk;
}

int32_t HostSession::onClearPixelFormats(EffectRef effectRef) {
  if (monitor_ != nullptr) logCall("clearPixelFormats");
  if (!checkEffectRef(effectRef, "clearPixelFormats")) return kHostErrorBadArgument;
  pixelFormats_.clear();
  return kResultOk;
}

void HostSession::setPixelFormat(const PixelBuffer* buffer, PixelFormat format) {
  bufferFormats_[buffer] = format;
}

int32_t HostSession::onGetPixelFormat(const PixelBuffer* buffer, PixelFormat* format) {
  const auto found = bufferFormats_.find(buffer);
  const PixelFormat answer = found != bufferFormats_.end() ? found->second : defaultPixelFormat_;
  if (monitor_ != nullptr) logCall("getPixelFormat", fourCharText(answer));
  if (buffer == nullptr || format == nullptr) {
    recordFault("getPixelFormat: null buffer or result");
    return kHostErrorBadArgument;
  }
  *format = answer;
  return kResultOk;
}

int32_t HostSession::onDeclareBackgroundMode(EffectRef effectRef, int32_t mode,
                                             PixelFormat format) {
  if (monitor_ != nullptr)
    logCall("declareBackgroundMode", std::to_string(mode) + " " + fourCharText(format));
  if (!checkEffectRef(effectRef, "declareBackgroundMode")) return kHostErrorBadArgument;
  backgroundModes_.push_back({mode, format});
  return kResultOk;
}

void HostSession::offerBackgroundFrame(PixelBuffer* frame) {
  answerBackgroundFrame(frame, frame != nullptr ? kBackgroundModeFrame : 0);
}

void HostSession::answerBackgroundFrame(PixelBuffer* frame, uint32_t mode) {
  backgroundFrame_ = frame;
  backgroundMode_ = mode;
}

int32_t HostSession::onGetBackgroundFrame(EffectRef effectRef, PixelBuffer** frame,
                                          uint32_t* mode) {
  ++backgroundRequests_;
  if (monitor_ != nullptr)
    logCall("getBackgroundFrame", "mode " + std::to_string(backgroundMode_) +
                                      (backgroundFrame_ != nullptr ? " frame" : " no frame"));
  if (!checkEffectRef(effectRef, "getBackgroundFrame")) return kHostErrorBadArgument;
  if (frame == nullptr || mode == nullptr) {
    recordFault("getBackgroundFrame: null result");
    return kHostErrorBadArgument;
  }
  *frame = backgroundFrame_;
  *mode = backgroundMode_;
  return kResultOk;
}

int32_t HostSession::onUpdateParamControl(EffectRef effectRef, int32_t index,
                                          const ParamRecord* record) {
  if (record == nullptr) {
    if (monitor_ != nullptr) logCall("updateParamControl", std::to_string(index) + " null");
    recordFault("updateParamControl: null record");
    return kHostErrorBadArgument;
  }
  if (monitor_ != nullptr)
    logCall("updateParamControl",
            std::to_string(index) + " uiFlags " + std::to_string(record->uiFlags));
  if (!checkEffectRef(effectRef, "updateParamControl")) return kHostErrorBadArgument;
  if (index <= 0 || index >= paramCount()) {
    recordFault("updateParamControl: no parameter " + std::to_string(index));
    return kHostErrorBadArgument;
  }
  controlUpdates_.push_back({index, *record});
  return kResultOk;
}

}  // namespace fxhost
