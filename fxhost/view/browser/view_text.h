// The texts the view answers with: plain-text responses, and parameter values and view numbers
// written the way fxhost's options read them back.
#pragma once

#include <cstdint>
#include <string>

#include "host_session.h"
#include "view_service.h"

namespace fxhost {

// A plain-text response of one line.
ViewResponse textResponse(int status, std::string text);

// Shortest decimal text that reads back as the same Fixed value: 819200 is "12.5".
std::string fixedDisplay(Fixed value);
// Fixed notation, shortest that reads back as the same double: what the view options parse.
std::string numberText(double value);

// The parameter's name as the effect declared it (its record's name field).
std::string recordName(const ParamRecord& record);
// "fixed", "int", "checkbox" or "other".
const char* kindName(int32_t type);
// The value as --set takes it: "12.5", "on", "3".
std::string valueText(const DeclaredParam& param, int32_t value);
bool inValidRange(const DeclaredParam& param, int32_t value);

}  // namespace fxhost
