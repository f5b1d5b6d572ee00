#include "crop_framing.h"

#include <algorithm>
#include <optional>
#include <sstream>

#include "composite.h"
#include "host_error.h"
#include "number_text.h"

namespace fxhost::cli {

namespace {

// The crop parameters measured across the layer's width (Left, Right) or down its height.
std::optional<int32_t> layerSideFor(const std::string& name, const RgbaImage& layer) {
  if (name == "Left" || name == "Right") return layer.width;
  if (name == "Top" || name == "Bottom") return layer.height;
  return std::nullopt;
}

const DeclaredParam* declaredNamed(const std::vector<DeclaredParam>& declared,
                                   const std::string& name) {
  for (const DeclaredParam& param : declared) {
    if (paramDisplayName(param) == name) return &param;
  }
  return nullptr;
}

// A percentage to the control's shown decimals, as decimal text.
std::string percentText(double percent, int precision) {
  std::ostringstream text;
  text.setf(std::ios::fixed);
  text.precision(std::clamp(precision, 0, 10));
  text << percent;
  return text.str();
}

// "Left=120px" as the percentage the control stores, with the line that tells the user so.
std::string pixelsToPercent(const std::string& text, const std::vector<DeclaredParam>& declared,
                            const RgbaImage& layer, std::vector<std::string>& notes) {
  const size_t equals = text.find('=');
  if (equals == std::string::npos || text.size() < equals + 3 ||
      text.compare(text.size() - 2, 2, "px") != 0) {
    return text;
  }
  const std::string name = text.substr(0, equals);
  const std::string number = text.substr(equals + 1, text.size() - equals - 3);
  const DeclaredParam* param = declaredNamed(declared, name);
  const std::optional<int32_t> side = layerSideFor(name, layer);
  if (param == nullptr || !side || param->record.paramType != kParamTypeFixedSlider) {
    throw UsageError("--set '" + text + "': only Left, Top, Right and Bottom take pixels");
  }
  double pixels = 0;
  if (!readNumber(number, pixels)) {
    throw UsageError("--set '" + text + "': '" + number + "' is not a number of pixels");
  }
  // To the control's stored 16.16 precision, not its shown decimals: 120px stays 120 pixels.
  const std::string percent = percentText(pixels * 100.0 / *side, 10);
  Fixed stored = 0;
  try {
    stored = parseFixed(percent);
  } catch (const ParamValueError&) {
    throw UsageError("--set '" + text + "': too large");
  }
  std::ostringstream back;
  back.precision(10);
  back << static_cast<double>(stored) / 65536.0;
  notes.push_back(name + "=" + number + "px is " + back.str() + " % of the layer's " +
                  std::to_string(*side) + " pixels");
  return name + "=" + percent;
}

// "16:9" as the four crop values that centre the largest region of that shape in the layer, the
// shape measured in displayed pixels (the pixel aspect ratio applied).
std::vector<std::string> aspectSettings(const std::string& text, const RgbaImage& layer,
                                        Ratio pixelAspect,
                                        const std::vector<DeclaredParam>& declared) {
  const size_t colon = text.find(':');
  double w = 0;
  double h = 0;
  if (colon == std::string::npos || !readNumber(text.substr(0, colon), w) ||
      !readNumber(text.substr(colon + 1), h) || !(w > 0) || !(h > 0)) {
    throw UsageError("--aspect '" + text + "': expected W:H above 0, such as 16:9 or 2.39:1");
  }
  const double shown = static_cast<double>(pixelAspect.num) / pixelAspect.den;
  const double layerShape = layer.width * shown / layer.height;
  const double want = w / h;
  double keptWidth = layer.width;
  double keptHeight = layer.height;
  if (layerShape > want) {
    keptWidth = layer.height * want / shown;
  } else {
    keptHeight = layer.width * shown / want;
  }
  const double sidePercent = (layer.width - keptWidth) / 2.0 * 100.0 / layer.width;
  const double topPercent = (layer.height - keptHeight) / 2.0 * 100.0 / layer.height;
  std::vector<std::string> settings;
  for (const char* name : {"Left", "Right", "Top", "Bottom"}) {
    const DeclaredParam* param = declaredNamed(declared, name);
    if (param == nullptr || param->record.paramType != kParamTypeFixedSlider) {
      throw HostError("--aspect: the module declares no percentage control '" + std::string(name) +
                      "'");
    }
    // Finer than the control shows: the shape is what was asked for.
    const double percent = name[0] == 'L' || name[0] == 'R' ? sidePercent : topPercent;
    settings.push_back(std::string(name) + "=" + percentText(percent, 10));
  }
  return settings;
}

}  // namespace

std::vector<std::string> settingTexts(const RenderOptions& options, const RgbaImage& layer,
                                      const RenderSettings& settings,
                                      const std::vector<DeclaredParam>& declared,
                                      std::vector<std::string>& notes) {
  std::vector<std::string> texts;
  if (!options.aspect.empty()) {
    for (const std::string& text : options.settings) {
      const std::string name = text.substr(0, text.find('='));
      if (layerSideFor(name, layer)) {
        throw UsageError("--aspect sets Left, Top, Right and Bottom; --set '" + text +
                         "' would change one of them");
      }
    }
    texts = aspectSettings(options.aspect, layer, settings.pixelAspect, declared);
  }
  for (const std::string& text : options.settings) {
    texts.push_back(pixelsToPercent(text, declared, layer, notes));
  }
  return texts;
}

void trimToKept(RgbaImage& picture) {
  const PixelBox box = opaqueBounds(picture);
  if (box.width == 0) throw HostError("--trim: the rendered frame keeps no pixel at all");
  if (box.width != picture.width || box.height != picture.height) {
    picture = cropped(picture, box);
  }
}

}  // namespace fxhost::cli
