/*
 * Brings up a module with everything needed to show its overlay: a checked session, a canvas, a
 * drawing context, a canvas view and a gesture driver, each built on the ones before. The
 * constructor settles the sizes, then runs the setup commands and applies the parameter settings.
 * Pictures are made by placing the rendered frame through the view and letting the driver draw
 * over it. finish() ends the effect's life and gathers the session's faults.
 */
#include "view_scene.h"

#include <algorithm>
#include <utility>

#include "host_error.h"
#include "module_loader.h"
#include "param_values.h"
#include "pixel_buffers.h"
#include "render_job.h"

namespace fxhost {

namespace {

std::string resultText(const char* command, int32_t result) {
  std::string text = command;
  text.append(" returned ").append(std::to_string(result));
  return text;
}

}  // namespace

ViewScene::ViewScene(SceneOptions options) : options_(std::move(options)) {
  // A picture's own size wins over options_.layerSize. The size is checked before the module is
  // loaded, so a bad one costs no module work.
  layerSize_ = options_.picture ? WindowSize{options_.picture->width, options_.picture->height}
                                : options_.layerSize;
  if (layerSize_.width < 1 || layerSize_.height < 1 || layerSize_.width > 32767 ||
      layerSize_.height > 32767) {
    std::string message = "layer size ";
    message.append(std::to_string(layerSize_.width))
        .append("x")
        .append(std::to_string(layerSize_.height))
        .append(" is not 1 to 32767 pixels each way");
    throw HostError(message);
  }
  view_.setZoom(options_.zoom);
  view_.setPan(options_.panX, options_.panY);
  const WindowSize window = options_.window
                                ? *options_.window
                                : windowSizeShowing(view_, layerSize_.width, layerSize_.height);

  session_ = std::make_unique<CheckedSession>(LoadedModule::load(options_.module));
  canvas_ = std::make_unique<Canvas>(window.width, window.height);
  drawing_ = std::make_unique<DrawingContext>(*canvas_);
  canvasView_ = std::make_unique<CanvasView>(*session_, view_, *drawing_);
  driver_ = std::make_unique<GestureDriver>(*session_, *canvasView_);

  // A scene that fails to come up still ends the effect's life, so the session has nothing to
  // complain about on its way out: the caller's error is the one to tell.
  try {
    setUp();
  } catch (...) {
    // A constructor that throws never gets its destructor run, so the teardown has to be called
    // from here.
    finish();
    throw;
  }
  session_->input().width = layerSize_.width;
  session_->input().height = layerSize_.height;
}

void ViewScene::setUp() {
  std::string module = "module '";
  module.append(options_.module.string()).append("': ");
  if (const int32_t result = session_->globalSetup(); result != kResultOk) {
    throw HostError(module + resultText("global setup", result));
  }
  // Set as soon as global setup succeeds, so a failed parameter setup or a bad setting still gets
  // its global teardown, while a failed global setup gets none.
  setUpDone_ = true;
  if (const int32_t result = session_->paramSetup(); result != kResultOk) {
    throw HostError(module + resultText("parameter setup", result));
  }
  // Settings are parsed against the declared parameters, so this must follow parameter setup.
  for (const std::string& text : options_.settings) {
    const ParamSetting setting = parseParamSetting(session_->declaredParams(), text);
    session_->setParamValue(setting.index, setting.value);
  }
}

ViewScene::~ViewScene() {
  if (!tornDown_ && session_ != nullptr) {
    finish();
  }
}

// Needs options_.picture to be set, as it is dereferenced unchecked; framePicture() tests it
// first.
RgbaImage ViewScene::renderedFrame() {
  return renderImage(*session_, *options_.picture, RenderSettings{}, CheckedFrames());
}

Canvas ViewScene::framePicture() {
  Canvas picture(canvas_->width(), canvas_->height());
  if (options_.picture) {
    const RgbaImage frame = renderedFrame();
    placeLayerPicture(picture, view_, frame);
    // The render sets up the host's records for its buffers; events speak of the layer.
    session_->input().width = layerSize_.width;
    session_->input().height = layerSize_.height;
  }
  return picture;
}

RgbaImage ViewScene::viewPicture() {
  Canvas picture = framePicture();
  picture.setMode(CanvasMode::Paint);
  // The context keeps a pointer to its canvas, so this redirects the overlay onto the frame
  // already placed in the local picture.
  drawing_->setCanvas(picture);
  driver_->draw();
  drawing_->setCanvas(*canvas_);
  return imageFromCanvas(picture);
}

std::vector<std::string> ViewScene::finish() {
  if (!tornDown_) {
    // Marked before the teardown runs, so later calls, the destructor's included, do not send it
    // twice; they only gather the faults again.
    tornDown_ = true;
    if (setUpDone_) session_->globalTeardown();
  }
  std::vector<std::string> faults = session_->faults();
  for (std::string& leak : session_->checkLeaks()) {
    // A leak whose text is already among the faults is not listed a second time.
    if (std::find(faults.begin(), faults.end(), leak) == faults.end()) {
      faults.push_back(std::move(leak));
    }
  }
  return faults;
}

}  // namespace fxhost
