/*
 * Rewrites crop settings from the command line into the percentage texts that the parameter parser
 * reads, then parses them. Pixel values are converted key by key against the layer's width or
 * height, and an aspect ratio becomes four percentages placed ahead of the user's settings. The
 * typed text travels beside the converted one so that an error can quote it. Trimming is separate:
 * it works on the finished picture and its alpha bounds.
 */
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
std::optional<int32_t> layerSideFor(const std::string& name, LayerSize layer) {
  // The match is exact, case included; no value tells the callers that the name is not one of the
  // four crop sides.
  if (name == "Left" || name == "Right") return layer.width;
  if (name == "Top" || name == "Bottom") return layer.height;
  return std::nullopt;
}

// Finds the first parameter with that display name; the pointer leads into `declared`, so it is
// good only as long as that vector is left unchanged. Null when there is none.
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

// One value "120px" as the percentage the control stores, with the line that tells the user so.
std::string pixelsToPercent(const std::string& typed, const std::string& name,
                            const std::string& value, const DeclaredParam* param,
                            std::optional<int32_t> side, std::vector<std::string>& notes) {
  // The name alone is not enough: a module may declare a Left that is no slider, or not declare it
  // at all, and then there is no percentage to convert to.
  if (param == nullptr || !side || param->record.paramType != kParamTypeFixedSlider) {
    throw UsageError("--set '" + typed + "': only Left, Top, Right and Bottom take pixels");
  }
  const std::string number = value.substr(0, value.size() - 2);
  double pixels = 0;
  if (!readNumber(number, pixels)) {
    throw UsageError("--set '" + typed + "': '" + number + "' is not a number of pixels");
  }
  // To the control's stored 16.16 precision, not its shown decimals: 120px stays 120 pixels.
  const std::string percent = percentText(pixels * 100.0 / *side, 10);
  // Parsed here to catch a value too large for the control while the typed text is at hand, and to
  // show in the note what is really stored. The caller still gets the decimal text, which is
  // parsed again later.
  Fixed stored = 0;
  try {
    stored = parseFixed(percent);
  } catch (const ParamValueError&) {
    throw UsageError("--set '" + typed + "': '" + value + "' is too large");
  }
  std::ostringstream back;
  back.precision(10);
  back << static_cast<double>(stored) / 65536.0;
  notes.push_back(name + "=" + number + "px is " + back.str() + " % of the layer's " +
                  std::to_string(*side) + " pixels");
  return percent;
}

bool endsWithPixels(const std::string& value) {
  // More than two characters are needed, so a bare "px" is left as it is for the parameter parser
  // to judge.
  return value.size() > 2 && value.compare(value.size() - 2, 2, "px") == 0;
}

// "Left=120px", and each key of "Left=120px@0,200px@10", as the percentages the control stores.
std::string settingInPercent(const std::string& text, const std::vector<DeclaredParam>& declared,
                             LayerSize layer, std::vector<std::string>& notes) {
  const size_t equals = text.find('=');
  // A text without '=', such as "auto", is passed on unchanged.
  if (equals == std::string::npos) return text;
  const std::string name = text.substr(0, equals);
  const std::string rest = text.substr(equals + 1);
  const DeclaredParam* param = declaredNamed(declared, name);
  const std::optional<int32_t> side = layerSideFor(name, layer);
  // Without a time anywhere it is one plain value, as the animated values read it.
  const bool keyed = rest.find('@') != std::string::npos;
  // Each key is converted by itself and its time copied as typed: on a layer 1920 wide,
  // "Left=120px@0,200px@10" becomes "Left=6.2500000000@0,10.4166666667@10". Keys in percent and
  // keys in pixels can be mixed.
  std::string converted = name + "=";
  size_t begin = 0;
  while (true) {
    const size_t comma = keyed ? rest.find(',', begin) : std::string::npos;
    const std::string key = rest.substr(begin, comma == std::string::npos ? comma : comma - begin);
    const size_t at = key.find('@');
    // Without an '@' the position is npos, and substr then takes the whole key.
    const std::string value = key.substr(0, at);
    converted +=
        endsWithPixels(value) ? pixelsToPercent(text, name, value, param, side, notes) : value;
    if (at != std::string::npos) converted += key.substr(at);
    if (comma == std::string::npos) break;
    converted += ',';
    begin = comma + 1;
  }
  return converted;
}

// "16:9" as the four crop values that centre the largest region of that shape in the layer, the
// shape measured in displayed pixels (the pixel aspect ratio applied).
std::vector<std::string> aspectSettings(const std::string& text, LayerSize layer, Ratio pixelAspect,
                                        const std::vector<DeclaredParam>& declared) {
  const size_t colon = text.find(':');
  double w = 0;
  double h = 0;
  // Written as !(w > 0) because a NaN fails that comparison, where w <= 0 would let it through.
  if (colon == std::string::npos || !readNumber(text.substr(0, colon), w) ||
      !readNumber(text.substr(colon + 1), h) || !(w > 0) || !(h > 0)) {
    throw UsageError("--aspect '" + text + "': expected W:H above 0, such as 16:9 or 2.39:1");
  }
  if (pixelAspect.num <= 0) {
    throw UsageError("--aspect '" + text + "': needs a pixel aspect ratio above 0");
  }
  // Only one direction is cut. On a 1920x1080 layer with square pixels (shape 1.778), 4:3 keeps
  // 1440 columns, so Left and Right are 240 / 1920 = 12.5 % each and Top and Bottom 0. For 2.39:1
  // the width stays and about 803 rows are kept, 12.8 % off the top and the bottom.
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
  // All four are set, the uncut pair to 0, so that no default of the module shifts the region off
  // centre. A module that lacks one of them is refused.
  for (const char* name : {"Left", "Right", "Top", "Bottom"}) {
    const DeclaredParam* param = declaredNamed(declared, name);
    if (param == nullptr || param->record.paramType != kParamTypeFixedSlider) {
      throw UsageError("--aspect: the module declares no percentage control '" + std::string(name) +
                       "'");
    }
    // Finer than the control shows: the shape is what was asked for.
    const double percent = name[0] == 'L' || name[0] == 'R' ? sidePercent : topPercent;
    settings.push_back(std::string(name) + "=" + percentText(percent, 10));
  }
  return settings;
}

}  // namespace

std::vector<SettingText> settingTexts(const RenderOptions& options, LayerSize layer,
                                      Ratio pixelAspect, const std::vector<DeclaredParam>& declared,
                                      std::vector<std::string>& notes) {
  std::vector<SettingText> texts;
  if (!options.aspect.empty()) {
    for (const std::string& text : options.settings) {
      const std::string name = text.substr(0, text.find('='));
      // The ratio decides all four sides, so a --set of one of them would contradict it, and
      // "auto" is refused for the same reason. Only whether a side comes back counts here, not its
      // length.
      if (layerSideFor(name, layer) || text == "auto") {
        throw UsageError("--aspect sets Left, Top, Right and Bottom; --set '" + text +
                         "' would change one of them");
      }
    }
    for (std::string& text : aspectSettings(options.aspect, layer, pixelAspect, declared)) {
      // The typed half names the option, so that a later error points at --aspect and not at four
      // settings the user never wrote.
      texts.push_back({"--aspect " + options.aspect, std::move(text)});
    }
  }
  for (const std::string& text : options.settings) {
    texts.push_back({text, settingInPercent(text, declared, layer, notes)});
  }
  return texts;
}

std::vector<AnimatedParam> parseSettingTexts(const std::vector<SettingText>& texts,
                                             const std::vector<DeclaredParam>& declared,
                                             bool allowOutOfRange, Rational frameRate) {
  std::vector<AnimatedParam> params;
  for (const SettingText& setting : texts) {
    // Pixels become percentages: the message says what was typed, then what it became.
    const std::string intro =
        "--set " + (setting.typed == setting.text ? std::string() : "'" + setting.typed + "' is ");
    try {
      AnimatedParam param = parseAnimatedParam(declared, setting.text, allowOutOfRange);
      try {
        checkKeyOrder(param, frameRate);
      } catch (const ParamValueError& error) {
        std::string reason = error.what();
        // The quoted setting already shows the parameter, so a leading "Left: " in the reason is
        // dropped.
        if (reason.rfind(param.name + ": ", 0) == 0) reason.erase(0, param.name.size() + 2);
        throw UsageError("--set '" + setting.typed + "': " + reason);
      }
      params.push_back(std::move(param));
    } catch (const ParamOutOfRangeError& error) {
      throw UsageError(intro + error.what() + " (--allow-out-of-range passes it on)");
    } catch (const ParamValueError& error) {
      throw UsageError(intro + error.what());
    }
  }
  return params;
}

void trimToKept(RgbaImage& picture) {
  const PixelBox box = opaqueBounds(picture);
  // A width of 0 stands for no bounds at all; cutting to it would leave an empty picture.
  if (box.width == 0) throw HostError("--trim: the rendered frame keeps no pixel at all");
  // A box as large as the picture means nothing to cut, and the copy is spared.
  if (box.width != picture.width || box.height != picture.height) {
    picture = cropped(picture, box);
  }
}

}  // namespace fxhost::cli
