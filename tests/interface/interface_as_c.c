/* The host interface must build as plain C. */
#include "crop_params.h"
#include "effect_host.h"
#include "rastermill.h"
#include "registration.h"

/* These hold at compile time, so a layout that differs in C stops the build. */
_Static_assert(sizeof(StringTableEntry) == 4 * sizeof(void*), "string table entry is 4 words");
_Static_assert(sizeof(FixedPoint) == 8, "FixedPoint is two Fixed");
_Static_assert(sizeof(RM_FloatPair) == 8, "a float pair travels in one 8-byte argument");
_Static_assert(PIXEL_FORMAT_BGRA == 0x61726762u, "bgra");
_Static_assert(PIXEL_FORMAT_VUYA == 0x61797576u, "vuya");

int interfaceBuildsAsC(void) {
  ParamRecord record = {0};
  /* The flags and paramId share the record's first word, so setting the flag makes paramId read as
     1 below. In the same way the slider's value is read back through u.value. */
  record.changeFlags = kParamChangeFlagChanged;
  record.u.fixedSlider.value = 100 << 16;
  EventRecord event = {0};
  event.info.continuation[0] = 0;
  return record.u.value == (100 << 16) && record.paramId == 1 && event.eventType == 0;
}
