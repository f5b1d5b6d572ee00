// The request guard: what the view refuses before any route sees a request. Pages of other sites
// must not drive the view through the person's browser, and bodies are small JSON only.
#pragma once

#include <optional>

#include "view_service.h"

namespace fxhost {

// A 400 or 403 for a request that does not come from the view's own page at 127.0.0.1:port or
// localhost:port (by its Host, Origin and Sec-Fetch-Site), else nothing.
std::optional<ViewResponse> refuseForeign(const ViewRequest& request, int port);

// A 415 or 413 for a POST body the view does not read: not JSON, or larger than kMaxBodyBytes.
std::optional<ViewResponse> refuseBody(const ViewRequest& request);

// The headers every answer carries: no sniffing, no framing, no referrer, no caching.
void addGuardHeaders(ViewResponse& response);

// The 405 for a method the path does not take, naming the ones it does.
ViewResponse wrongMethod(const ViewRequest& request, const char* allowed);

}  // namespace fxhost
