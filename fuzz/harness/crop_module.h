// The real Crop module, loaded once per process and set up as a host sets it up (global setup,
// parameter setup); every case then sends its commands through the same session.
#pragma once

#include <string>

#include "host_session.h"
#include "strict_host.h"

namespace crop::fuzz {

fxhost::CheckedSession& cropSession();

// Forgets what earlier inputs left in the session: the call log, the message, the parameter
// records; the faults seen so far are kept, so a case compares their count.
void resetCropSession(fxhost::CheckedSession& session);

// "" or the faults the session recorded since `before`, joined.
std::string newFaults(const fxhost::CheckedSession& session, size_t before);

}  // namespace crop::fuzz
