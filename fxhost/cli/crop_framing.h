// Crop's framing conveniences on the command line: Left, Top, Right and Bottom in pixels of the
// layer ("Left=120px"), --aspect's largest centred crop of a shape, and --trim's cut to what the
// crop keeps. They work out parameter values before the module's call, or cut its result after it.
#pragma once

#include <string>
#include <vector>

#include "animation.h"
#include "image.h"
#include "param_values.h"
#include "render_job.h"
#include "render_options.h"

namespace fxhost::cli {

struct LayerSize {
  int32_t width = 0;
  int32_t height = 0;
};

// A value as the module's controls take it, and what the user typed for it (for messages).
struct SettingText {
  std::string typed;
  std::string text;
};

// The --set texts as the module's controls take them: pixels converted (in keys too,
// "Left=120px@0,200px@10"), --aspect's four values first, measured in displayed pixels at
// `pixelAspect`; `notes` gets a line for each value given in pixels. Throws UsageError.
std::vector<SettingText> settingTexts(const RenderOptions& options, LayerSize layer,
                                      Ratio pixelAspect, const std::vector<DeclaredParam>& declared,
                                      std::vector<std::string>& notes);

// Each text as the animated value it is, its keys in order at `frameRate`; a message quotes what
// the user typed. Throws UsageError.
std::vector<AnimatedParam> parseSettingTexts(const std::vector<SettingText>& texts,
                                             const std::vector<DeclaredParam>& declared,
                                             bool allowOutOfRange, Rational frameRate);

// --trim: the picture cut to the bounding box of the pixels the crop keeps. Throws HostError when
// it keeps none.
void trimToKept(RgbaImage& picture);

}  // namespace fxhost::cli
