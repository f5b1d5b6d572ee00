/*
 * Gives the effect plain function pointers and suite tables, and turns calls through them into
 * methods of the running HostSession. The entries take no session argument: guarded looks it up
 * with HostSession::current(), runs the body on it and returns a fallback value on failure.
 * HostCallbacks::install puts the entries into a session's input record and registers the suites,
 * so it has to run before the effect is given that input.
 */
#include "host_callbacks.h"

#include <cstdarg>
#include <cstdio>
#include <exception>
#include <string>

namespace fxhost {

// The C entry points the effect calls. None may let an exception out, and each must survive being
// called when no session is running.
struct CallbackEntries {
  // Result is deduced from the failure value, and the body's answer is converted to it, so the
  // type of that argument decides what the entry returns.
  template <typename Result, typename Body>
  static Result guarded(const char* function, Result failure, Body body) {
    HostSession* session = HostSession::current();
    // There is no session to record the fault in, so stderr is the only place left to report it.
    if (session == nullptr) {
      std::fprintf(stderr, "fxhost: %s called outside an effect call\n", function);
      return failure;
    }
    try {
      return body(*session);
    } catch (const std::exception& error) {
      // The exception stops here, as the frames above belong to the effect; it learns of the
      // failure from the return value, and the session keeps the text.
      session->recordFault(std::string(function) + ": host failed: " + error.what());
      return failure;
    }
  }

  static int32_t addParam(EffectRef effectRef, int32_t index, const ParamRecord* record) {
    return guarded("addParam", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onAddParam(effectRef, index, record); });
  }
  static int32_t registerUi(EffectRef effectRef, const OverlayUiRegistration* registration) {
    return guarded("registerUi", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onRegisterUi(effectRef, registration); });
  }
  static int32_t openStringTable(StringTableRef* tableRef, int32_t key) {
    return guarded("openStringTable", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onOpenStringTable(tableRef, key); });
  }
  static const char* getString(StringTableRef table, int32_t index, int32_t, int32_t) {
    // Static, because the effect receives this pointer and may read it after the call has
    // returned. The fallback is a readable string, so an effect that does not test for null can
    // still use it.
    static const char kEmpty[] = "";
    return guarded("getString", kEmpty,
                   [&](HostSession& s) { return s.onGetString(table, index); });
  }
  static int32_t closeStringTable(StringTableRef* tableRef) {
    return guarded("closeStringTable", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onCloseStringTable(tableRef); });
  }
  static Handle newHandle(int64_t size) {
    // A bare nullptr would make Result std::nullptr_t, and the handle returned by the body would
    // not convert to it.
    return guarded("newHandle", Handle{nullptr},
                   [&](HostSession& s) { return s.onNewHandle(size); });
  }
  static void disposeHandle(Handle handle) {
    // The entry returns nothing; the zeros are there only to give guarded a Result.
    guarded("disposeHandle", 0, [&](HostSession& s) {
      s.onDisposeHandle(handle);
      return 0;
    });
  }
  // The arguments are expanded here, before guarded, because va_start has to be used in the
  // variadic function itself. The destination is not written here: the session receives it
  // together with the finished text.
  static void formatText(char* destination, const char* format, ...) {
    // vsnprintf cuts longer text to RETURN_MESSAGE_SIZE - 1 characters and a terminator, so the
    // expansion cannot run past this buffer.
    char text[RETURN_MESSAGE_SIZE] = {};
    if (format != nullptr) {
      va_list arguments;
      va_start(arguments, format);
      std::vsnprintf(text, sizeof text, format, arguments);
      va_end(arguments);
    }
    guarded("formatText", 0, [&](HostSession& s) {
      // A null format goes on as null, which lets the session tell it from a format that produced
      // empty text.
      s.onFormattedText(destination, format != nullptr ? text : nullptr, "formatText");
      return 0;
    });
  }
  static void copyText(char* destination, const char* text) {
    guarded("copyText", 0, [&](HostSession& s) {
      s.onCopyText(destination, text);
      return 0;
    });
  }
  static int32_t acquireSuite(const char* name, int32_t version, const void** suite) {
    // The braces fix Result as int32_t whatever type the constant has. When the fallback is
    // returned because no session is running, *suite has not been written.
    return guarded("acquireSuite", int32_t{kResultSuiteUnavailable},
                   [&](HostSession& s) { return s.onAcquireSuite(name, version, suite); });
  }
  static int32_t releaseSuite(const char* name, int32_t version) {
    return guarded("releaseSuite", int32_t{kResultSuiteUnavailable},
                   [&](HostSession& s) { return s.onReleaseSuite(name, version); });
  }
  static int32_t declarePixelFormat(EffectRef effectRef, PixelFormat format) {
    return guarded("declarePixelFormat", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onDeclarePixelFormat(effectRef, format); });
  }
  static int32_t clearPixelFormats(EffectRef effectRef) {
    return guarded("clearPixelFormats", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onClearPixelFormats(effectRef); });
  }
  static int32_t getPixelFormat(const PixelBuffer* buffer, PixelFormat* format) {
    return guarded("getPixelFormat", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onGetPixelFormat(buffer, format); });
  }
  static int32_t declareBackgroundMode(EffectRef effectRef, int32_t mode, PixelFormat format) {
    return guarded("declareBackgroundMode", kHostErrorBadArgument, [&](HostSession& s) {
      return s.onDeclareBackgroundMode(effectRef, mode, format);
    });
  }
  static int32_t getBackgroundFrame(EffectRef effectRef, PixelBuffer** frame, uint32_t* mode) {
    return guarded("getBackgroundFrame", kHostErrorBadArgument,
                   [&](HostSession& s) { return s.onGetBackgroundFrame(effectRef, frame, mode); });
  }
  static int32_t updateParamControl(EffectRef effectRef, int32_t index, const ParamRecord* record) {
    return guarded("updateParamControl", kHostErrorBadArgument, [&](HostSession& s) {
      return s.onUpdateParamControl(effectRef, index, record);
    });
  }
  // Unnamed slots hold this, so an effect that calls one is caught instead of jumping to null.
  static void reservedSuiteFunction() {
    guarded("reserved suite function", 0, [](HostSession& s) {
      s.onReservedSuiteFunction();
      return 0;
    });
  }

  static constexpr BasicSuite kBasicSuite = {acquireSuite, releaseSuite};
  // The initializers go by position: getPixelFormat belongs in the fifth slot, after two reserved
  // ones. Leaving out a placeholder would move it into a slot the effect calls for something else.
  static constexpr PixelFormatSuite1 kPixelFormatSuite = {declarePixelFormat, clearPixelFormats,
                                                          reservedSuiteFunction,
                                                          reservedSuiteFunction, getPixelFormat};
  static constexpr BackgroundFrameSuite1 kBackgroundFrameSuite = {declareBackgroundMode,
                                                                  getBackgroundFrame};
  static constexpr ParamUtilsSuite2 kParamUtilsSuite = {updateParamControl};
};

// Only addresses of static functions and constant tables are stored, so nothing here has to be
// freed, and several sessions can share the tables. The effect's calls reach whichever session is
// current, not the one passed here.
void HostCallbacks::install(HostSession& session) {
  HostInput& input = session.input_;
  input.addParam = CallbackEntries::addParam;
  input.registerUi = CallbackEntries::registerUi;
  input.openStringTable = CallbackEntries::openStringTable;
  input.getString = CallbackEntries::getString;
  input.closeStringTable = CallbackEntries::closeStringTable;
  input.newHandle = CallbackEntries::newHandle;
  input.disposeHandle = CallbackEntries::disposeHandle;
  input.formatText = CallbackEntries::formatText;
  input.copyText = CallbackEntries::copyText;
  // This is the effect's way to the suites registered below: it calls acquireSuite with a name and
  // version, and the session looks for the match. A new suite therefore needs both a table above
  // and a registerSuite call here.
  input.basicSuite = &CallbackEntries::kBasicSuite;
  session.registerSuite(PIXEL_FORMAT_SUITE_NAME, PIXEL_FORMAT_SUITE_VERSION,
                        &CallbackEntries::kPixelFormatSuite);
  session.registerSuite(BACKGROUND_FRAME_SUITE_NAME, BACKGROUND_FRAME_SUITE_VERSION,
                        &CallbackEntries::kBackgroundFrameSuite);
  session.registerSuite(PARAM_UTILS_SUITE_NAME, PARAM_UTILS_SUITE_VERSION,
                        &CallbackEntries::kParamUtilsSuite);
}

}  // namespace fxhost
