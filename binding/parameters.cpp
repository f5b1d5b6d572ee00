#include "parameters.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <string>

#include "global_setup.h"
#include "localized_strings.h"
#include "suite_access.h"

namespace crop {

namespace {

constexpr Fixed kPercent100 = 100 << 16;
constexpr int32_t kFeatherValidLimit = 30000;
constexpr int32_t kFeatherSliderLimit = 100;
constexpr int16_t kOneDecimalPlace = 1;

// The host's text is only valid until its next call, so every text is copied at once. Without
// an open table (no setup, or after teardown) there is nothing to ask: the default texts serve.
std::string readText(HostInput* in, StringTableRef table, TextIndex index) {
  if (table == nullptr) return defaultText(index);
  const char* text = in->getString(table, static_cast<int32_t>(index), 0, 0);
  return text != nullptr ? std::string(text) : std::string();
}

// A translation may be longer than `name` holds: cut it before the host copies it, and never in
// the middle of a UTF-8 sequence.
struct NameText {
  char bytes[PARAM_NAME_SIZE];
};

NameText fitName(const std::string& text) {
  NameText name{};
  size_t n = std::min(text.size(), sizeof(name.bytes) - 1);
  while (n > 0 && n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  std::memcpy(name.bytes, text.data(), n);
  return name;
}

void setName(HostInput* in, ParamRecord& record, const std::string& text) {
  const NameText name = fitName(text);
  in->copyText(record.name, name.bytes);
}

void fillPercentSlider(ParamRecord& record) {
  record.paramType = kParamTypeFixedSlider;
  FixedSliderDef& slider = record.u.fixedSlider;
  slider.value = 0;
  slider.validMin = 0;
  slider.validMax = kPercent100;
  slider.sliderMin = 0;
  slider.sliderMax = kPercent100;
  slider.defaultValue = 0;
  slider.precision = kOneDecimalPlace;
  slider.displayFlags = kFixedSliderDisplayPercent;
}

struct Declaration {
  int32_t index;
  TextIndex text;
};

constexpr Declaration kDeclarations[] = {
    {kCropParamLeft, TextIndex::Left},   {kCropParamTop, TextIndex::Top},
    {kCropParamRight, TextIndex::Right}, {kCropParamBottom, TextIndex::Bottom},
    {kCropParamZoom, TextIndex::Zoom},   {kCropParamEdgeFeather, TextIndex::Feather},
};

int32_t declareAll(HostInput* in, HostOutput* out) {
  const StringTableRef table = globalStringTable(in);
  const std::string blankName = readText(in, table, TextIndex::Space);

  for (const Declaration& declaration : kDeclarations) {
    ParamRecord record;
    std::memset(&record, 0, sizeof(record));
    // Lives until addParam has copied it, checkboxLabel's text included.
    const std::string text = readText(in, table, declaration.text);

    switch (declaration.index) {
      case kCropParamZoom:
        record.paramType = kParamTypeCheckbox;
        setName(in, record, blankName);
        record.u.checkbox.value = 0;
        record.u.checkbox.defaultValue = 0;
        record.u.checkbox.checkboxLabel = text.c_str();
        break;
      case kCropParamEdgeFeather:
        record.paramType = kParamTypeIntSlider;
        setName(in, record, text);
        record.u.intSlider.value = 0;
        record.u.intSlider.validMin = -kFeatherValidLimit;
        record.u.intSlider.validMax = kFeatherValidLimit;
        record.u.intSlider.sliderMin = -kFeatherSliderLimit;
        record.u.intSlider.sliderMax = kFeatherSliderLimit;
        record.u.intSlider.defaultValue = 0;
        break;
      default:
        setName(in, record, text);
        fillPercentSlider(record);
        break;
    }
    record.paramId = declaration.index;

    const int32_t added = in->addParam(in->effectRef, -1, &record);
    if (added != kResultOk) return added;
  }

  OverlayUiRegistration registration;
  std::memset(&registration, 0, sizeof(registration));
  registration.eventViews = kEventViewComposition;
  in->registerUi(in->effectRef, &registration);

  out->numParams = kCropParamCount;
  return kResultOk;
}

}  // namespace

int32_t declareParameters(HostInput* in, HostOutput* out, ParamRecord** /*params*/,
                          PixelBuffer* /*output*/) {
  try {
    return declareAll(in, out);
  } catch (const std::bad_alloc&) {
    return kResultOutOfMemory;
  }
}

int32_t updateParameterUi(HostInput* in, HostOutput* out, ParamRecord** params,
                          PixelBuffer* /*output*/) {
  // Without the two records there is no control to update; nothing is asked of the host.
  if (params == nullptr || params[kCropParamZoom] == nullptr ||
      params[kCropParamEdgeFeather] == nullptr) {
    return kResultOk;
  }
  const ParamUtilsSuite2* suite = nullptr;
  if (acquireHostSuite(in, out, PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION, &suite) !=
      kResultOk) {
    return kResultOk;
  }
  // The host's records are only read; the control is changed through a copy.
  ParamRecord feather;
  std::memcpy(&feather, params[kCropParamEdgeFeather], sizeof(feather));
  feather.uiFlags = params[kCropParamZoom]->u.value != 0 ? kParamUiFlagDisabled : 0;
  suite->updateParamControl(in->effectRef, kCropParamEdgeFeather, &feather);
  releaseHostSuite(in, out, PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION);
  return kResultOk;
}

}  // namespace crop
