// One effect instance driven the way a host drives it: the host's records, every callback, utility
// and suite of the interface, and the parameters the effect declared. A session keeps all its
// state itself, so sessions of one loaded module may run on several threads at once. A strict
// host's bookkeeping (the call log, faults, balance, injected failures) is a SessionMonitor's.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "effect_host.h"
#include "module_loader.h"
#include "session_monitor.h"

namespace fxhost {

// What the host answers when the effect hands it something it cannot use (a wrong key, an unknown
// reference, an index it does not take).
inline constexpr int32_t kHostErrorBadArgument = 1;

struct DeclaredParam {
  int32_t index = -1;         // as passed to addParam
  ParamRecord record{};       // the host's copy; checkboxLabel points at checkboxLabel below
  std::string checkboxLabel;  // copied during addParam, for checkboxes
};

struct ControlUpdate {
  int32_t index = 0;
  ParamRecord record{};  // the copy the effect handed over
};

struct BackgroundModeDeclaration {
  int32_t mode = 0;
  PixelFormat format = 0;
};

struct LiveHandle {
  int id = 0;
  int64_t size = 0;
};

struct CallbackEntries;

class HostSession {
 public:
  explicit HostSession(EffectMainFunction entryPoint);
  explicit HostSession(std::unique_ptr<LoadedModule> module);
  virtual ~HostSession();
  HostSession(const HostSession&) = delete;
  HostSession& operator=(const HostSession&) = delete;

  // The session whose effect call is running on this thread, or null. The interface's callbacks
  // carry no context; they find their host through this.
  static HostSession* current();

  // ---- Commands: each returns the effect's result code.
  int32_t globalSetup();
  int32_t paramSetup();  // afterwards the parameter array holds the declared parameters
  int32_t updateParamUi();
  int32_t globalTeardown();
  // Any command goes through here: the parameter array, this output buffer and extra.
  int32_t call(int32_t command, PixelBuffer* output = nullptr, void* extra = nullptr);

  // The host's records, as the effect last left them. Tests may preset fields.
  HostInput& input() { return input_; }
  HostOutput& output() { return output_; }
  const HostInput& input() const { return input_; }
  const HostOutput& output() const { return output_; }
  const LoadedModule* module() const { return module_.get(); }
  EffectRef effectRef() const { return const_cast<HostSession*>(this); }
  int32_t currentCommand() const { return currentCommand_; }

  // ---- What the effect declared and did.
  const std::vector<PixelFormat>& pixelFormats() const { return pixelFormats_; }
  const std::vector<BackgroundModeDeclaration>& backgroundModes() const { return backgroundModes_; }
  const std::vector<DeclaredParam>& declaredParams() const { return declared_; }
  const std::optional<OverlayUiRegistration>& uiRegistration() const { return uiRegistration_; }
  const std::vector<ControlUpdate>& controlUpdates() const { return controlUpdates_; }
  // For a caller that keeps what it needs of them: the updates so far are forgotten.
  void clearControlUpdates() { controlUpdates_.clear(); }
  // The reference the last successful openStringTable handed out, or null.
  StringTableRef lastOpenedTable() const { return lastOpenedTable_; }
  bool isOpenTable(StringTableRef table) const;
  bool isLiveHandle(Handle handle) const { return handles_.count(handle) != 0; }
  size_t liveHandleCount() const { return handles_.size(); }
  std::vector<LiveHandle> liveHandles() const;
  std::vector<int> openTableIds() const;

  // ---- Host configuration.
  // Translation for a text key, the part between "$$$/" and "=".
  void setTranslation(std::string key, std::string text);
  // Adds or replaces a suite; the table must outlive the session's calls.
  void registerSuite(std::string name, int32_t version, const void* table);
  void withholdSuite(std::string name) { withheld_.insert(std::move(name)); }
  void restoreSuite(const std::string& name) { withheld_.erase(name); }
  // getPixelFormat answers this for the buffer, defaultPixelFormat for any other.
  void setPixelFormat(const PixelBuffer* buffer, PixelFormat format);
  void forgetPixelFormat(const PixelBuffer* buffer) { bufferFormats_.erase(buffer); }
  void setDefaultPixelFormat(PixelFormat format) { defaultPixelFormat_ = format; }
  // getBackgroundFrame offers this frame in mode 2; null withdraws the offer.
  void offerBackgroundFrame(PixelBuffer* frame);
  // getBackgroundFrame answers exactly this.
  void answerBackgroundFrame(PixelBuffer* frame, uint32_t mode);
  // How many times the effect has asked for the background frame.
  int64_t backgroundRequests() const { return backgroundRequests_; }

  void withholdBasicSuite() { input_.basicSuite = nullptr; }

  // ---- One global setup for several sessions of a module (a plug-in's instances): this session
  // hands the effect `owner`'s global block, and the string tables opened in `owner` resolve here
  // too. `owner` keeps them: it must outlive this session's calls and run no command during them.
  void shareGlobalSetup(const HostSession& owner);

  // ---- Parameters. Index 0 is the input layer, 1.. the declared parameters.
  ParamRecord** params() { return paramPointers_.data(); }
  int paramCount() const { return static_cast<int>(paramPointers_.size()); }
  ParamRecord& param(int index);
  // The index of the declared parameter with this name or checkbox label; -1 if none.
  int paramIndex(std::string_view name) const;
  void setParamValue(int index, int32_t value);
  void setParamValue(std::string_view name, int32_t value);
  void setInputLayer(const PixelBuffer& layer);
  // Fresh records from the declarations, values at their declared state.
  void rebuildParams();

  // ---- The monitor, if any; it must outlive the session's calls.
  void setMonitor(SessionMonitor* monitor) { monitor_ = monitor; }
  SessionMonitor* monitor() const { return monitor_; }
  // For suites added by other parts of the host: tell the monitor of a call or a fault. Callers
  // that must build the text first ask monitor() before they do.
  void logCall(std::string function, std::string arguments = {});
  void recordFault(std::string fault);

 private:
  friend struct HostCallbacks;
  friend struct CallbackEntries;

  struct HandleBlock;
  struct StringTable;
  using SuiteKey = std::pair<std::string, int32_t>;

  void initialize();
  bool checkEffectRef(EffectRef effectRef, const char* function);
  StringTable* findTable(StringTableRef reference);
  const StringTable* findTable(StringTableRef reference) const;
  StringTable* newTable(const StringTableDescriptor* descriptor);
  std::string resolveText(const char* text) const;
  void finishCommand();

  int32_t onAddParam(EffectRef effectRef, int32_t index, const ParamRecord* record);
  int32_t onRegisterUi(EffectRef effectRef, const OverlayUiRegistration* registration);
  int32_t onOpenStringTable(StringTableRef* tableRef, int32_t key);
  const char* onGetString(StringTableRef table, int32_t index);
  int32_t onCloseStringTable(StringTableRef* tableRef);
  Handle onNewHandle(int64_t size);
  void onDisposeHandle(Handle handle);
  void onFormattedText(char* destination, const char* text, const char* function);
  void onCopyText(char* destination, const char* text);
  int32_t onAcquireSuite(const char* name, int32_t version, const void** suite);
  int32_t onReleaseSuite(const char* name, int32_t version);
  int32_t onDeclarePixelFormat(EffectRef effectRef, PixelFormat format);
  int32_t onClearPixelFormats(EffectRef effectRef);
  int32_t onGetPixelFormat(const PixelBuffer* buffer, PixelFormat* format);
  int32_t onDeclareBackgroundMode(EffectRef effectRef, int32_t mode, PixelFormat format);
  int32_t onGetBackgroundFrame(EffectRef effectRef, PixelBuffer** frame, uint32_t* mode);
  int32_t onUpdateParamControl(EffectRef effectRef, int32_t index, const ParamRecord* record);
  void onReservedSuiteFunction();

  std::unique_ptr<LoadedModule> module_;
  EffectMainFunction entryPoint_;
  HostInput input_{};
  HostOutput output_{};
  int32_t currentCommand_ = kNoCommand;

  SessionMonitor* monitor_ = nullptr;
  const HostSession* globalOwner_ = nullptr;

  std::map<std::string, std::string, std::less<>> translations_;
  std::vector<std::unique_ptr<StringTable>> tables_;
  StringTableRef lastOpenedTable_ = nullptr;
  std::unique_ptr<char[]> lastString_;

  std::map<Handle, std::unique_ptr<HandleBlock>> handles_;
  int nextHandleId_ = 1;

  std::map<SuiteKey, const void*> suites_;
  std::set<std::string, std::less<>> withheld_;

  std::vector<PixelFormat> pixelFormats_;
  std::map<const PixelBuffer*, PixelFormat> bufferFormats_;
  PixelFormat defaultPixelFormat_ = PIXEL_FORMAT_BGRA;
  std::vector<BackgroundModeDeclaration> backgroundModes_;
  PixelBuffer* backgroundFrame_ = nullptr;
  uint32_t backgroundMode_ = 0;
  int64_t backgroundRequests_ = 0;

  std::vector<DeclaredParam> declared_;
  std::optional<OverlayUiRegistration> uiRegistration_;
  std::vector<ControlUpdate> controlUpdates_;
  std::vector<ParamRecord> paramRecords_;
  std::vector<ParamRecord*> paramPointers_;
  PixelBuffer inputLayer_{};
};

}  // namespace fxhost
