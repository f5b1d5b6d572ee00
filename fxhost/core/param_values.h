// Parameter values as a person types them, "Left=12.5", turned into the 32-bit values the host
// stores for the parameters the module declared. Units are the controls': a Fixed slider takes a
// decimal number (a percentage when it shows one), an integer slider a whole number, a checkbox
// on/off or 1/0.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "host_error.h"
#include "host_session.h"

namespace fxhost {

class ParamValueError : public HostError {
 public:
  using HostError::HostError;
};

// A value the control's valid range does not hold; the caller may say how to pass it on anyway.
class ParamOutOfRangeError : public ParamValueError {
 public:
  using ParamValueError::ParamValueError;
};

struct ParamSetting {
  int index = 0;      // into the host's parameter array (1 = the first declared parameter)
  int32_t value = 0;  // as stored in ParamRecord.u.value
};

// "NAME=VALUE", NAME as declared (a checkbox also answers to its label). Throws ParamValueError
// for a malformed text, a name the module did not declare, or a value outside the control's valid
// range unless `allowOutOfRange` (a stored project may hold such values); a value the record
// cannot hold at all is refused either way.
ParamSetting parseParamSetting(const std::vector<DeclaredParam>& declared, std::string_view text,
                               bool allowOutOfRange = false);

// The name a person uses for a declared parameter: its name, or its label for a checkbox.
std::string paramDisplayName(const DeclaredParam& param);

// A decimal number as a Fixed value: value × 65536, rounded to nearest with halves away from
// zero, exactly (no binary floating point on the way). Throws ParamValueError when `text` is not
// [+-]digits[.digits][e[+-]digits] or the result does not fit 32 bits.
int32_t parseFixed(std::string_view text);

}  // namespace fxhost
