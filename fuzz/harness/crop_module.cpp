/*
 * Loads the Crop module on first use, sends it both setup commands, and returns that one session
 * from each later call. A caller resets it with resetCropSession, notes the fault count, sends its
 * commands and passes the count to newFaults.
 */
#include "crop_module.h"

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "module_loader.h"

namespace crop::fuzz {

namespace {

std::unique_ptr<fxhost::CheckedSession> loadSession() {
  auto session =
      std::make_unique<fxhost::CheckedSession>(fxhost::LoadedModule::load(CROP_MODULE_PATH));
  // The tests run left to right: paramSetup is sent only once globalSetup has succeeded, and
  // paramCount is read after both.
  if (session->globalSetup() != kResultOk || session->paramSetup() != kResultOk ||
      session->paramCount() < 7) {
    std::fprintf(stderr, "fuzz: the Crop module at %s does not set up\n", CROP_MODULE_PATH);
    std::abort();
  }
  return session;
}

}  // namespace

fxhost::CheckedSession& cropSession() {
  // Never torn down: the process ends with it, and teardown order at exit is not ours to choose.
  static fxhost::CheckedSession* session = loadSession().release();
  return *session;
}

void resetCropSession(fxhost::CheckedSession& session) {
  session.log().clear();
  session.rebuildParams();
  session.output().outFlags = 0;
  // Ending the string at its first byte empties it; the bytes behind stay.
  session.output().returnMessage[0] = '\0';
  session.setAcquireFault(fxhost::AcquireFault::kNone);
  session.restoreSuite(PIXEL_FORMAT_SUITE_NAME);
  session.restoreSuite(BACKGROUND_FRAME_SUITE_NAME);
  session.setDefaultPixelFormat(PIXEL_FORMAT_BGRA);
  session.offerBackgroundFrame(nullptr);
  session.setInputLayer(PixelBuffer{});
  HostInput& in = session.input();
  in.field = 0;
  in.width = 0;
  in.height = 0;
  in.downsampleX = {1, 1};
  in.downsampleY = {1, 1};
  in.pixelAspect = {1, 1};
  in.sourceOriginX = 0;
  in.sourceOriginY = 0;
  in.currentTime = 0;
  in.timeScale = 1;
}

// With before = 2 and four faults, entries 2 and 3 come back as "c; d".
std::string newFaults(const fxhost::CheckedSession& session, size_t before) {
  std::string text;
  for (size_t i = before; i < session.faults().size(); ++i) {
    if (!text.empty()) text += "; ";
    text += session.faults()[i];
  }
  return text;
}

}  // namespace crop::fuzz
