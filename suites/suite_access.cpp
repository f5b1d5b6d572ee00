/*
 * Borrows function suites from the host by name and version and gives them back. An acquire that
 * leaves the slot null, or a release without a basic suite, flags an error in the host's output
 * record and returns kResultSuiteUnavailable. Callers can test the slot instead of the result, and
 * release only what they acquired.
 */
#include "suite_access.h"

namespace crop {

namespace {
constexpr const char* kAcquireFailedMessage = "Not able to acquire QVFX Suite.";
constexpr const char* kReleaseFailedMessage = "Not able to release QVFX Suite.";

void reportSuiteError(const HostInput* in, HostOutput* out, const char* message) {
  // Or-ed in so that flags already set survive; without formatText the flag is raised and
  // returnMessage stays as it was.
  out->outFlags |= kOutFlagShowErrorMessage;
  if (in->formatText != nullptr) in->formatText(out->returnMessage, message);
}
}  // namespace

int32_t acquireHostSuite(const HostInput* in, HostOutput* out, const char* suiteName,
                         int32_t version, const void** slot) {
  *slot = nullptr;
  if (in->basicSuite != nullptr) {
    // The host's result is not consulted: only a filled slot counts.
    in->basicSuite->acquireSuite(suiteName, version, slot);
    if (*slot != nullptr) return kResultOk;
  }
  reportSuiteError(in, out, kAcquireFailedMessage);
  return kResultSuiteUnavailable;
}

int32_t releaseHostSuite(const HostInput* in, HostOutput* out, const char* suiteName,
                         int32_t version) {
  if (in->basicSuite == nullptr) {
    reportSuiteError(in, out, kReleaseFailedMessage);
    return kResultSuiteUnavailable;
  }
  in->basicSuite->releaseSuite(suiteName, version);
  return kResultOk;
}

}  // namespace crop
