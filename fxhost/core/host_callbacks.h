// The C entry points of the interface that a session hands its effect: utilities, callbacks and
// the built-in suites. They carry no context and find their session through HostSession::current().
// Private to the session's own files.
#pragma once

#include "effect_host.h"
#include "host_session.h"

namespace fxhost {

struct HostCallbacks {
  // The callbacks, utilities and basic suite of the session's HostInput, and its built-in suites.
  static void install(HostSession& session);
};

}  // namespace fxhost
