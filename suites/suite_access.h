// Obtaining and giving back the host's suites within one call. A missing suite becomes an error
// message that the host shows to the user; whether the command fails is the caller's decision.
#pragma once

#include <cstdint>

#include "effect_host.h"

namespace crop {

// Writes the suite's function table into *slot and returns kResultOk, or leaves *slot null, sets
// kOutFlagShowErrorMessage with "Not able to acquire QVFX Suite." and returns
// kResultSuiteUnavailable.
int32_t acquireHostSuite(const HostInput* in, HostOutput* out, const char* suiteName,
                         int32_t version, const void** slot);

// Gives a suite back; kResultSuiteUnavailable with "Not able to release QVFX Suite." when the host
// has no basic suite.
int32_t releaseHostSuite(const HostInput* in, HostOutput* out, const char* suiteName,
                         int32_t version);

// Typed convenience over acquireHostSuite.
template <typename SuiteTable>
int32_t acquireHostSuite(const HostInput* in, HostOutput* out, const char* suiteName,
                         int32_t version, const SuiteTable** slot) {
  const void* table = nullptr;
  const int32_t result = acquireHostSuite(in, out, suiteName, version, &table);
  *slot = static_cast<const SuiteTable*>(table);
  return result;
}

}  // namespace crop
