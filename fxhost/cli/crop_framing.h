// Crop's framing conveniences on the command line: Left, Top, Right and Bottom in pixels of the
// layer ("Left=120px"), --aspect's largest centred crop of a shape, and --trim's cut to what the
// crop keeps. They work out parameter values before the module's call, or cut its result after it.
#pragma once

#include <string>
#include <vector>

#include "image.h"
#include "param_values.h"
#include "render_job.h"
#include "render_options.h"

namespace fxhost::cli {

// The --set texts as the module's controls take them: pixels converted, --aspect's four values
// first; `notes` gets a line for each value given in pixels. Throws UsageError.
std::vector<std::string> settingTexts(const RenderOptions& options, const RgbaImage& layer,
                                      const RenderSettings& settings,
                                      const std::vector<DeclaredParam>& declared,
                                      std::vector<std::string>& notes);

// --trim: the picture cut to the bounding box of the pixels the crop keeps. Throws HostError when
// it keeps none.
void trimToKept(RgbaImage& picture);

}  // namespace fxhost::cli
