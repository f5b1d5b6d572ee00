/*
 * Counts suites per name and version as an effect acquires and releases them, and turns what is
 * still held at the end of a command into both a fault and a leftover for the leak report. That
 * report also lists the handles and string tables the session still has open. A session attaches
 * the monitor when it is built and detaches it when it ends, printing the leaks if nobody asked
 * for them.
 */
#include "strict_host.h"

#include <iostream>

namespace fxhost {

namespace {

std::string suiteText(const std::string& name, int32_t version) {
  return name + " " + std::to_string(version);
}

}  // namespace

void StrictHost::hostCall(int32_t command, std::string function, std::string arguments) {
  if (keepsLog_) log_.add(command, std::move(function), std::move(arguments));
}

void StrictHost::keepCallLog(bool keep) {
  keepsLog_ = keep;
  if (!keep) log_.clear();
}

void StrictHost::suiteAcquired(const std::string& name, int32_t version) {
  ++outstandingSuites_[{name, version}];
}

bool StrictHost::suiteReleased(const std::string& name, int32_t version) {
  const auto found = outstandingSuites_.find({name, version});
  // A suite's entry stays in the map at 0 after its last release, so one release too many is
  // refused by the count.
  if (found == outstandingSuites_.end() || found->second <= 0) return false;
  --found->second;
  return true;
}

void StrictHost::commandEnded(int32_t command) {
  for (const auto& [key, count] : outstandingSuites_) {
    if (count <= 0) continue;
    std::string leftover = "suite " + suiteText(key.first, key.second) +
                           " acquired during command " + std::to_string(command) +
                           " and not released";
    suiteLeftovers_.push_back(leftover);
    fault(std::move(leftover));
  }
  // Without this the same suite would be reported again at the end of the next command.
  outstandingSuites_.clear();
}

std::optional<int32_t> StrictHost::addParamFailure() {
  ++addParamCalls_;
  if (addParamCalls_ == failAddParamAtCall_) return failAddParamCode_;
  return std::nullopt;
}

void StrictHost::failOpenStringTable(int32_t code, FailedOpenLeaves leaves) {
  openFailure_ = OpenFailure{code, leaves};
}

void StrictHost::failAddParamAt(int callNumber, int32_t code) {
  // addParamCalls_ counts from the session's start: after 3 calls, callNumber 1 gives 4, which the
  // next call matches and later ones have passed.
  failAddParamAtCall_ = addParamCalls_ + callNumber;
  failAddParamCode_ = code;
}

std::vector<std::string> StrictHost::leaks(const HostSession& session) const {
  std::vector<std::string> leaks;
  for (const LiveHandle& handle : session.liveHandles()) {
    leaks.push_back("handle #" + std::to_string(handle.id) + " of " + std::to_string(handle.size) +
                    " bytes never disposed");
  }
  for (const int id : session.openTableIds()) {
    leaks.push_back("string table #" + std::to_string(id) + " never closed");
  }
  leaks.insert(leaks.end(), suiteLeftovers_.begin(), suiteLeftovers_.end());
  return leaks;
}

CheckedSession::CheckedSession(EffectMainFunction entryPoint) : HostSession(entryPoint) {
  setMonitor(&strict_);
}

CheckedSession::CheckedSession(std::unique_ptr<LoadedModule> module)
    : HostSession(std::move(module)) {
  setMonitor(&strict_);
}

CheckedSession::~CheckedSession() {
  if (!leaksChecked_) {
    for (const auto& leak : checkLeaks()) std::cerr << "fxhost: " << leak << '\n';
  }
  // strict_ is destroyed before the HostSession base, whose destructor must not be left with a
  // pointer to it.
  setMonitor(nullptr);
}

std::vector<std::string> CheckedSession::checkLeaks() const {
  leaksChecked_ = true;
  return strict_.leaks(*this);
}

}  // namespace fxhost
