// Host callbacks that fail on the fuzzer's choice: the drawing suites and the event's point
// mappings, wrapped. A chosen call that yields something answers an error and yields nothing (no
// supplier, surface, pen or path; no point mapped): the effect must cope without it. A chosen
// call that yields nothing (pushState, fillRect, strokePath, moveTo, lineTo) does its work and
// then answers an error: the effect does not examine those answers, and a host that had not done
// the work would break the pairing itself (a pop without a push, a segment without a start). The
// calls that give something back (releaseObject, popState) never fail, so that every failure is
// one the effect must cope with, not one the host makes.
#pragma once

#include <cstdint>

#include "effect_host.h"
#include "host_session.h"

namespace crop::fuzz {

// Calls are counted from 1 across all wrapped functions; call n fails when bit n - 1 is set.
// Beyond the 64th call every call fails when `failBeyond` is set.
struct HostFaultPlan {
  uint64_t failing = 0;
  bool failBeyond = false;
};

// From now on the session hands out the wrapped drawing suites (replacing fxhost's, which must
// have been registered already, as a GestureDriver does).
void installFailingDrawSuites(fxhost::HostSession& session);
// The record's mappings, wrapped.
EventCallbacks failingCallbacks(const EventCallbacks& original);

// Sets the plan and restarts the count.
void setHostFaultPlan(const HostFaultPlan& plan);
// Whether a wrapped call yielded nothing since the last time this was asked (an error answer
// after the work was done does not count: it must change nothing).
bool takeHostFailures();

}  // namespace crop::fuzz
