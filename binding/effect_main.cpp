// The module's one exported function: every command of the host arrives here.
#include <cstdint>
#include <new>

#include "effect_host.h"
#include "event_dispatch.h"
#include "global_setup.h"
#include "parameters.h"
#include "render_frame.h"

namespace {

int32_t dispatchCommand(uint32_t command, HostInput* in, HostOutput* out, ParamRecord** params,
                        PixelBuffer* output, void* extra) {
  switch (command) {
    case kCmdGlobalSetup:
      return crop::globalSetup(in, out, params, output);
    case kCmdGlobalTeardown:
      crop::globalTeardown(in, out);
      return kResultOk;
    case kCmdParamSetup:
      return crop::declareParameters(in, out, params, output);
    case kCmdRender:
      return crop::renderFrame(in, out, params, output);
    case kCmdUpdateParamControls:
      return crop::updateParameterUi(in, out, params, output);
    case kCmdEvent:
      return crop::dispatchEvent(in, out, params, output, static_cast<EventRecord*>(extra));
    default:
      // Every other code, negative ones included, is answered with 0 and changes nothing.
      return kResultOk;
  }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t EffectMain(int32_t command, HostInput* in,
                                                                     HostOutput* out,
                                                                     ParamRecord** params,
                                                                     PixelBuffer* output,
                                                                     void* extra) {
  // Every handler works through the two records; a call without them is refused unanswered.
  if (in == nullptr || out == nullptr) return kResultOk;
  // Nothing may unwind into the host; the only thing our code can throw is an allocation failure.
  try {
    return dispatchCommand(static_cast<uint32_t>(command), in, out, params, output, extra);
  } catch (...) {
    return kResultOutOfMemory;
  }
}
