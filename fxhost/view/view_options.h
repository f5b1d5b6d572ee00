// The texts by which a person describes a composition view and a mouse gesture on the command
// line. Each parser throws HostError naming the option and the text it could not use.
#pragma once

#include <string_view>
#include <vector>

#include "effect_host.h"
#include "view_model.h"
#include "view_picture.h"

namespace fxhost {

// Window points must survive the effect's 16-bit shift into Fixed.
inline constexpr int32_t kMinWindowCoordinate = -32768;
inline constexpr int32_t kMaxWindowCoordinate = 32767;

// "1000x500": whole pixels, 1 to 32767 each.
WindowSize parseSizeText(std::string_view option, std::string_view text);
// "2", "0.5": a finite number above 0.
double parseZoomText(std::string_view option, std::string_view text);
// "12.5,-3": two finite numbers.
ViewPoint parseOffsetText(std::string_view option, std::string_view text);
// "501,200": two whole window pixels.
IntPoint parseWindowPointText(std::string_view option, std::string_view text);
// "X0,Y0:X1,Y1[:X2,Y2...]": one or more window points.
std::vector<IntPoint> parseDragText(std::string_view option, std::string_view text);

}  // namespace fxhost
