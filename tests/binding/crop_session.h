// The real Crop module in a fresh host session, and what tests read back from the host's records.
#pragma once

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "effect_host.h"
#include "host_session.h"
#include "json_report.h"
#include "module_loader.h"
#include "strict_host.h"

namespace crop_test {

inline std::unique_ptr<fxhost::CheckedSession> loadCrop() {
  return std::make_unique<fxhost::CheckedSession>(fxhost::LoadedModule::load(CROP_MODULE_PATH));
}

inline std::string message(const fxhost::CheckedSession& session) {
  return fxhost::returnMessageText(session.output());
}

inline bool showsError(const fxhost::CheckedSession& session) {
  return (session.output().outFlags & kOutFlagShowErrorMessage) != 0;
}

// Suites not given back within their command; the global block and the table are left out, as
// they live until teardown.
inline std::vector<std::string> suiteLeftovers(const fxhost::CheckedSession& session) {
  std::vector<std::string> leftovers;
  for (auto& leak : session.checkLeaks()) {
    if (leak.rfind("suite ", 0) == 0) leftovers.push_back(std::move(leak));
  }
  return leftovers;
}

// Text keys of the module's string table, as the host's translations are keyed.
inline std::string textKey(const char* name) {
  return std::string("Lumenfold/QVFilters/QVCrop/") + name;
}

constexpr const char* kAcquireFailed = "Not able to acquire QVFX Suite.";
constexpr const char* kReleaseFailed = "Not able to release QVFX Suite.";
constexpr const char* kSetupFailed = "Crop could not be initialized.";

}  // namespace crop_test
