#include "global_setup.h"

#include "localized_strings.h"
#include "suite_access.h"

namespace crop {

namespace {

constexpr uint32_t kEffectVersion = 0x80000;  // the registration record's effect version
constexpr int32_t kSetupOutFlags =
    kOutFlagCustomUi | kOutFlagSendUpdateParamsUi | kOutFlagHostCapability;
constexpr int32_t kSetupOutFlags2 = kOutFlag2Capability;
constexpr const char* kSetupFailedMessage = "Crop could not be initialized.";

static_assert(sizeof(GlobalBlock) == 8);

int32_t failSetup(HostInput* in, HostOutput* out, StringTableRef* tableRef, int32_t result) {
  // Whatever non-null reference the variable holds goes back to the host, even after a failed open.
  if (*tableRef != nullptr) in->closeStringTable(tableRef);
  out->outFlags |= kOutFlagShowErrorMessage;
  in->copyText(out->returnMessage, kSetupFailedMessage);
  return result;
}

void declarePixelFormats(HostInput* in, HostOutput* out) {
  const PixelFormatSuite1* suite = nullptr;
  if (acquireHostSuite(in, out, PIXEL_FORMAT_SUITE_NAME, PIXEL_FORMAT_SUITE_VERSION, &suite) !=
      kResultOk) {
    return;
  }
  suite->clearPixelFormats(in->effectRef);
  suite->declarePixelFormat(in->effectRef, PIXEL_FORMAT_VUYA);
  suite->declarePixelFormat(in->effectRef, PIXEL_FORMAT_BGRA);
  releaseHostSuite(in, out, PIXEL_FORMAT_SUITE_NAME, PIXEL_FORMAT_SUITE_VERSION);
}

void declareBackgroundModes(HostInput* in, HostOutput* out) {
  const BackgroundFrameSuite1* suite = nullptr;
  if (acquireHostSuite(in, out, BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION,
                       &suite) != kResultOk) {
    return;
  }
  suite->declareBackgroundMode(in->effectRef, kBackgroundModeFrame, PIXEL_FORMAT_BGRA);
  suite->declareBackgroundMode(in->effectRef, kBackgroundModeFrame, PIXEL_FORMAT_VUYA);
  releaseHostSuite(in, out, BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION);
}

}  // namespace

int32_t globalSetup(HostInput* in, HostOutput* out, ParamRecord** /*params*/,
                    PixelBuffer* /*output*/) {
  if (globalStringTable(in) != nullptr) {
    // Sent again: the block and table of the first setup serve on; opening another pair would
    // leave the first behind.
    out->globalData = in->globalData;
  } else {
    // The host turns the descriptor's address into its table reference.
    StringTableRef tableRef = const_cast<StringTableDescriptor*>(stringTableDescriptor());
    const int32_t opened = in->openStringTable(&tableRef, STRING_TABLE_OPEN_KEY);
    if (opened != kResultOk) return failSetup(in, out, &tableRef, opened);

    Handle handle = in->newHandle(sizeof(GlobalBlock));
    if (handle == nullptr) return failSetup(in, out, &tableRef, kResultOutOfMemory);

    static_cast<GlobalBlock*>(*handle)->stringTable = tableRef;
    out->globalData = handle;
    in->globalData = handle;
  }

  out->outFlags |= kSetupOutFlags;
  out->outFlags2 |= kSetupOutFlags2;
  out->myVersion = kEffectVersion;

  // A missing suite leaves its message for the user but does not fail the setup.
  declarePixelFormats(in, out);
  declareBackgroundModes(in, out);
  return kResultOk;
}

int32_t globalTeardown(HostInput* in, HostOutput* out) {
  // After a failed setup there is no block to close or free.
  if (in->globalData == nullptr || *in->globalData == nullptr) return kResultOk;

  StringTableRef tableRef = static_cast<GlobalBlock*>(*in->globalData)->stringTable;
  in->closeStringTable(&tableRef);

  Handle blockHandle = out->globalData != nullptr ? out->globalData : in->globalData;
  if (*blockHandle != nullptr) static_cast<GlobalBlock*>(*blockHandle)->stringTable = nullptr;

  in->disposeHandle(in->globalData);
  out->globalData = nullptr;
  in->globalData = nullptr;
  return kResultOk;
}

StringTableRef globalStringTable(const HostInput* in) {
  if (in->globalData == nullptr || *in->globalData == nullptr) return nullptr;
  return static_cast<const GlobalBlock*>(*in->globalData)->stringTable;
}

}  // namespace crop
