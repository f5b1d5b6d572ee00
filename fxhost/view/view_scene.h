// One effect in a composition view, as the gesture and overlay commands use it: the module set
// up with its parameters declared and the person's settings applied, a layer of a given size (and
// picture), the view, a window canvas with the drawing suites, and the event driver.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "canvas.h"
#include "canvas_view.h"
#include "draw_suites.h"
#include "event_driver.h"
#include "host_session.h"
#include "image.h"
#include "strict_host.h"
#include "view_model.h"
#include "view_picture.h"

namespace fxhost {

struct SceneOptions {
  std::filesystem::path module;
  // The layer: a picture, or only a size.
  std::optional<RgbaImage> picture;
  WindowSize layerSize{};
  double zoom = 1.0;
  double panX = 0.0;
  double panY = 0.0;
  // Default: windowSizeShowing the layer.
  std::optional<WindowSize> window;
  std::vector<std::string> settings;  // "NAME=VALUE"
};

class ViewScene {
 public:
  // Throws HostError: module not loadable, setup or parameter setup failing, a bad setting.
  explicit ViewScene(SceneOptions options);
  ~ViewScene();
  ViewScene(const ViewScene&) = delete;
  ViewScene& operator=(const ViewScene&) = delete;

  CheckedSession& session() { return *session_; }
  ViewModel& view() { return view_; }
  Canvas& canvas() { return *canvas_; }
  DrawingContext& drawing() { return *drawing_; }
  CanvasView& canvasView() { return *canvasView_; }
  GestureDriver& driver() { return *driver_; }
  WindowSize layerSize() const { return layerSize_; }
  WindowSize windowSize() const { return {canvas_->width(), canvas_->height()}; }
  const std::optional<RgbaImage>& picture() const { return options_.picture; }

  Fixed value(int index) { return session_->param(index).u.value; }

  // The frame rendered with the current values, in the strict host's pixel memory; there must be
  // a picture.
  RgbaImage renderedFrame();
  // The window as it shows the layer: the frame rendered with the current values when there is a
  // picture, else transparent.
  Canvas framePicture();
  // The frame picture with the overlay drawn over it by a draw event, in plain painting. Drawing
  // goes to a canvas of its own; the scene's canvas is left as it is.
  RgbaImage viewPicture();

  // Ends the effect's life (global teardown, once) and returns what it broke: the faults the
  // session noticed, then handles, tables and suites it left behind.
  std::vector<std::string> finish();

 private:
  void setUp();

  SceneOptions options_;
  WindowSize layerSize_{};
  std::unique_ptr<CheckedSession> session_;
  ViewModel view_;
  std::unique_ptr<Canvas> canvas_;
  std::unique_ptr<DrawingContext> drawing_;
  std::unique_ptr<CanvasView> canvasView_;
  std::unique_ptr<GestureDriver> driver_;
  bool setUpDone_ = false;
  bool tornDown_ = false;
};

}  // namespace fxhost
