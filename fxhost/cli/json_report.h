// The host's records as JSON, for the command line's machine-readable output.
#pragma once

#include <nlohmann/json.hpp>

#include "effect_host.h"
#include "host_session.h"
#include "registration_reader.h"

namespace fxhost {

// [{"property": label, "key": four characters, "value": number or text}, ...] in record order.
nlohmann::ordered_json registrationJson(const Registration& registration);

// One declared parameter at its index in the parameter array. Fields that the kind does not have
// are null.
nlohmann::ordered_json declaredParamJson(const DeclaredParam& param, int index);

nlohmann::ordered_json uiRegistrationJson(const OverlayUiRegistration& registration);

// returnMessage up to its terminating zero, never past the field.
std::string returnMessageText(const HostOutput& output);

}  // namespace fxhost
