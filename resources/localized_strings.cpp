#include "localized_strings.h"

#include <cstddef>

namespace crop {

namespace {

// Each text is "$$$/" key path "=" default text; the default is shown where the host has no
// translation for the key. "^n" is a line break in the host's texts.
constexpr StringTableEntry kEntries[] = {
    {"$$$/Lumenfold/QVFilters/QVCrop/0000=Crop...^n"
     "Removes a part of the picture from each edge, with soft edges or a zoom to fill the frame.",
     0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrLeftLabelText=Left", 0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrTopLabelText=Top", 0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrRightLabelText=Right", 0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrBottomLabelText=Bottom", 0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrZoomLabelText=Zoom", 0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrSpaceLabelText= ", 0, 0, 0},
    {"$$$/Lumenfold/QVFilters/QVCrop/kStrFeatherLabelText=Edge Feather", 0, 0, 0},
    {nullptr, -1, -1, 0},
};

constexpr StringTableDescriptor kDescriptor = {
    "FX",
    static_cast<intptr_t>(sizeof(kEntries) / sizeof(kEntries[0])),
    kEntries,
};

static_assert(sizeof(StringTableEntry) == 4 * sizeof(void*));

}  // namespace

const StringTableDescriptor* stringTableDescriptor() { return &kDescriptor; }

const char* defaultText(TextIndex index) {
  const auto i = static_cast<size_t>(index);
  if (i >= sizeof(kEntries) / sizeof(kEntries[0]) - 1) return "";
  const char* text = kEntries[i].text;
  while (*text != '\0' && *text != '=') ++text;
  return *text == '=' ? text + 1 : kEntries[i].text;
}

}  // namespace crop
