#include "view_guard.h"

#include <string>

#include "view_text.h"

namespace fxhost {

// A page of another site must not drive the view through the person's browser: by a host name
// that resolves to loopback (DNS rebinding) or by sending requests across sites.
std::optional<ViewResponse> refuseForeign(const ViewRequest& request, int portNumber) {
  const std::string port = std::to_string(portNumber);
  const std::string numeric = "127.0.0.1:" + port;
  const std::string named = "localhost:" + port;
  if (!request.host) return textResponse(400, "the request has no Host header");
  if (*request.host != numeric && *request.host != named) {
    return textResponse(
        403, "Host '" + request.host->substr(0, 200) + "' is not this view's address " + numeric);
  }
  if (request.fetchSite && *request.fetchSite != "same-origin" && *request.fetchSite != "none") {
    return textResponse(403, "requests from other sites are refused (Sec-Fetch-Site: " +
                                 request.fetchSite->substr(0, 40) + ")");
  }
  if (request.origin && *request.origin != "http://" + numeric &&
      *request.origin != "http://" + named) {
    return textResponse(
        403, "requests from origin '" + request.origin->substr(0, 200) + "' are refused");
  }
  return std::nullopt;
}

std::optional<ViewResponse> refuseBody(const ViewRequest& request) {
  // Forms of other sites can only send form and text bodies without asking first.
  if (request.contentType.rfind("application/json", 0) != 0) {
    return textResponse(415, "send the request body as application/json");
  }
  if (request.body.size() > ViewService::kMaxBodyBytes) {
    return textResponse(413, "the request body is larger than " +
                                 std::to_string(ViewService::kMaxBodyBytes) + " bytes");
  }
  return std::nullopt;
}

void addGuardHeaders(ViewResponse& response) {
  response.headers.emplace_back("X-Content-Type-Options", "nosniff");
  response.headers.emplace_back("X-Frame-Options", "DENY");
  response.headers.emplace_back("Referrer-Policy", "no-referrer");
  response.headers.emplace_back("Content-Security-Policy",
                                "default-src 'self'; img-src 'self' blob:; frame-ancestors 'none'");
  response.headers.emplace_back("Cache-Control", "no-store");
}

ViewResponse wrongMethod(const ViewRequest& request, const char* allowed) {
  ViewResponse response =
      textResponse(405, request.method.substr(0, 20) + " is not allowed on " + request.path);
  response.headers.emplace_back("Allow", allowed);
  return response;
}

}  // namespace fxhost
