// The session's suites: the registry behind the basic suite, and the pixel format, background
// frame and parameter utility suites.
#include <string>

#include "host_session.h"
#include "text_format.h"

namespace fxhost {

namespace {

std::string suiteText(const std::string& name, int32_t version) {
  return name + " " + std::to_string(version);
}

}  // namespace

// Registering the same name and version again replaces the earlier table. Only the pointer is
// kept, so the table must stay alive as long as an effect may use it.
void HostSession::registerSuite(std::string name, int32_t version, const void* table) {
  suites_[{std::move(name), version}] = table;
}

// Looks for the exact pair of name and version; no other version is tried in its place. A withheld
// name hides every version of that suite, and both cases null the slot.
int32_t HostSession::onAcquireSuite(const char* name, int32_t version, const void** suite) {
  const std::string suiteName = name != nullptr ? name : "";
  if (monitor_ != nullptr) logCall("acquireSuite", suiteText(suiteName, version));
  if (suite == nullptr) {
    recordFault("acquireSuite: null slot for " + suiteText(suiteName, version));
    return kHostErrorBadArgument;
  }
  const SuiteKey key{suiteName, version};
  const auto found = suites_.find(key);
  if (found == suites_.end() || withheld_.count(suiteName) != 0) {
    *suite = nullptr;
    return kResultSuiteUnavailable;
  }
  switch (monitor_ != nullptr ? monitor_->acquireFault() : AcquireFault::kNone) {
    case AcquireFault::kNone:
      break;
    // The monitor is told of an acquisition although the effect sees an error, because the slot
    // does hold a table that can be given back.
    case AcquireFault::kErrorButFilled:
      *suite = found->second;
      monitor_->suiteAcquired(suiteName, version);
      return kResultSuiteUnavailable;
    // Nothing was handed out, so the monitor hears of no acquisition and a later release does not
    // belong to this call.
    case AcquireFault::kSuccessButNull:
      *suite = nullptr;
      return kResultOk;
  }
  *suite = found->second;
  if (monitor_ != nullptr) monitor_->suiteAcquired(suiteName, version);
  return kResultOk;
}

// Only a monitor keeps a balance, so without one each release is answered with success, even for a
// suite that was never acquired.
int32_t HostSession::onReleaseSuite(const char* name, int32_t version) {
  const std::string suiteName = name != nullptr ? name : "";
  if (monitor_ != nullptr) logCall("releaseSuite", suiteText(suiteName, version));
  if (monitor_ != nullptr && !monitor_->suiteReleased(suiteName, version)) {
    recordFault("releaseSuite: " + suiteText(suiteName, version) + " was not acquired");
    return kHostErrorBadArgument;
  }
  return kResultOk;
}

void HostSession::onReservedSuiteFunction() {
  if (monitor_ != nullptr) logCall("reserved suite function");
  recordFault("a reserved suite function was called");
}

// Formats are appended in the order they are declared, and one declared twice is listed twice.
// They add up until onClearPixelFormats empties the list.
int32_t HostSession::onDeclarePixelFormat(EffectRef effectRef, PixelFormat format) {
  if (monitor_ != nullptr) logCall("declarePixelFormat", fourCharText(format));
  if (!checkEffectRef(effectRef, "declarePixelFormat")) return kHostErrorBadArgument;
  pixelFormats_.push_back(format);
  return kResultOk;
}

int32_t HostSession::onClearPixelFormats(EffectRef effectRef) {
  if (monitor_ != nullptr) logCall("clearPixelFormats");
  if (!checkEffectRef(effectRef, "clearPixelFormats")) return kHostErrorBadArgument;
  pixelFormats_.clear();
  return kResultOk;
}

// The buffer's address is the key and its contents are not read. An entry left behind would answer
// for whatever buffer later occupies that address, so renderFrame forgets its own after each call.
void HostSession::setPixelFormat(const PixelBuffer* buffer, PixelFormat format) {
  bufferFormats_[buffer] = format;
}

int32_t HostSession::onGetPixelFormat(const PixelBuffer* buffer, PixelFormat* format) {
  const auto found = bufferFormats_.find(buffer);
  // A buffer without an entry gets the default format. The lookup comes before the null check so
  // that the log can show the answer; a null buffer is just another key here.
  const PixelFormat answer = found != bufferFormats_.end() ? found->second : defaultPixelFormat_;
  if (monitor_ != nullptr) logCall("getPixelFormat", fourCharText(answer));
  if (buffer == nullptr || format == nullptr) {
    recordFault("getPixelFormat: null buffer or result");
    return kHostErrorBadArgument;
  }
  *format = answer;
  return kResultOk;
}

int32_t HostSession::onDeclareBackgroundMode(EffectRef effectRef, int32_t mode,
                                             PixelFormat format) {
  if (monitor_ != nullptr)
    logCall("declareBackgroundMode", std::to_string(mode) + " " + fourCharText(format));
  if (!checkEffectRef(effectRef, "declareBackgroundMode")) return kHostErrorBadArgument;
  backgroundModes_.push_back({mode, format});
  return kResultOk;
}

void HostSession::offerBackgroundFrame(PixelBuffer* frame) {
  answerBackgroundFrame(frame, frame != nullptr ? kBackgroundModeFrame : 0);
}

void HostSession::answerBackgroundFrame(PixelBuffer* frame, uint32_t mode) {
  backgroundFrame_ = frame;
  backgroundMode_ = mode;
}

int32_t HostSession::onGetBackgroundFrame(EffectRef effectRef, PixelBuffer** frame,
                                          uint32_t* mode) {
  // Counted before the checks, so a refused request counts too. renderFrame compares this counter
  // before and after its call to learn whether the effect asked for the background.
  ++backgroundRequests_;
  if (monitor_ != nullptr)
    logCall("getBackgroundFrame", "mode " + std::to_string(backgroundMode_) +
                                      (backgroundFrame_ != nullptr ? " frame" : " no frame"));
  if (!checkEffectRef(effectRef, "getBackgroundFrame")) return kHostErrorBadArgument;
  // Having no frame to offer is not an error: after offerBackgroundFrame(nullptr) the effect gets
  // success, a null frame and mode 0.
  if (frame == nullptr || mode == nullptr) {
    recordFault("getBackgroundFrame: null result");
    return kHostErrorBadArgument;
  }
  *frame = backgroundFrame_;
  *mode = backgroundMode_;
  return kResultOk;
}

int32_t HostSession::onUpdateParamControl(EffectRef effectRef, int32_t index,
                                          const ParamRecord* record) {
  if (record == nullptr) {
    if (monitor_ != nullptr) logCall("updateParamControl", std::to_string(index) + " null");
    recordFault("updateParamControl: null record");
    return kHostErrorBadArgument;
  }
  if (monitor_ != nullptr)
    logCall("updateParamControl",
            std::to_string(index) + " uiFlags " + std::to_string(record->uiFlags));
  if (!checkEffectRef(effectRef, "updateParamControl")) return kHostErrorBadArgument;
  // Index 0 is refused along with negative ones: with a parameter count of 4, the indices 1 to 3
  // are accepted.
  if (index <= 0 || index >= paramCount()) {
    recordFault("updateParamControl: no parameter " + std::to_string(index));
    return kHostErrorBadArgument;
  }
  controlUpdates_.push_back({index, *record});
  return kResultOk;
}

}  // namespace fxhost
