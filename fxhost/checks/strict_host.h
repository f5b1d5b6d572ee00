// The strict host's bookkeeping for one session: every call the effect makes into the host, every
// misuse, suites held past their command, and the failures a test asks to inject.
#pragma once

#include <map>
#include <string>
#include <utility>
#include <vector>

#include "call_log.h"
#include "host_session.h"
#include "session_monitor.h"

namespace fxhost {

class StrictHost : public SessionMonitor {
 public:
  // ---- What the effect did.
  CallLog& log() { return log_; }
  const CallLog& log() const { return log_; }
  // Off: calls are not logged and the log is emptied (a session that lives long and never reads
  // it). On by default.
  void keepCallLog(bool keep);
  // Misuse noticed during the effect's calls, in order.
  const std::vector<std::string>& faults() const { return faults_; }
  // Handles not disposed, tables not closed, and suites not given back within their command.
  std::vector<std::string> leaks(const HostSession& session) const;

  // ---- Fault injection.
  void failOpenStringTable(int32_t code, FailedOpenLeaves leaves = FailedOpenLeaves::kNull);
  void failNewHandle(bool fail = true) { failNewHandle_ = fail; }
  // The callNumber-th addParam from now on (1 = the next) returns code.
  void failAddParamAt(int callNumber, int32_t code);
  void setAcquireFault(AcquireFault fault) { acquireFault_ = fault; }

  // ---- SessionMonitor.
  void hostCall(int32_t command, std::string function, std::string arguments) override;
  void fault(std::string text) override { faults_.push_back(std::move(text)); }
  void suiteAcquired(const std::string& name, int32_t version) override;
  bool suiteReleased(const std::string& name, int32_t version) override;
  void commandEnded(int32_t command) override;
  std::optional<int32_t> addParamFailure() override;
  std::optional<OpenFailure> openStringTableFailure() override { return openFailure_; }
  bool newHandleFails() override { return failNewHandle_; }
  AcquireFault acquireFault() override { return acquireFault_; }

 private:
  CallLog log_;
  bool keepsLog_ = true;
  std::vector<std::string> faults_;
  std::vector<std::string> suiteLeftovers_;
  std::map<std::pair<std::string, int32_t>, int> outstandingSuites_;

  std::optional<OpenFailure> openFailure_;
  bool failNewHandle_ = false;
  int addParamCalls_ = 0;
  int failAddParamAtCall_ = 0;  // 0: never
  int32_t failAddParamCode_ = 0;
  AcquireFault acquireFault_ = AcquireFault::kNone;
};

// A session with a strict host attached: what fxhost's commands and the tests drive. Leaks it was
// not asked about are reported on stderr when it ends.
class CheckedSession : public HostSession {
 public:
  explicit CheckedSession(EffectMainFunction entryPoint);
  explicit CheckedSession(std::unique_ptr<LoadedModule> module);
  ~CheckedSession() override;

  StrictHost& strict() { return strict_; }
  CallLog& log() { return strict_.log(); }
  const CallLog& log() const { return strict_.log(); }
  const std::vector<std::string>& faults() const { return strict_.faults(); }
  std::vector<std::string> checkLeaks() const;

  void failOpenStringTable(int32_t code, FailedOpenLeaves leaves = FailedOpenLeaves::kNull) {
    strict_.failOpenStringTable(code, leaves);
  }
  void failNewHandle(bool fail = true) { strict_.failNewHandle(fail); }
  void failAddParamAt(int callNumber, int32_t code) { strict_.failAddParamAt(callNumber, code); }
  void setAcquireFault(AcquireFault fault) { strict_.setAcquireFault(fault); }

 private:
  StrictHost strict_;
  mutable bool leaksChecked_ = false;
};

}  // namespace fxhost
