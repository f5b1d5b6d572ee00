// The picture fxhost renders when it is given none: a photograph built into the program (see
// fxhost/data/LICENSE-default-image.txt for its source and licence).
#pragma once

#include "image.h"

namespace fxhost {

RgbaImage defaultImage();

}  // namespace fxhost
