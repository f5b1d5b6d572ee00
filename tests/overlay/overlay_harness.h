// A minimal host for calling the overlay directly: records for one call, a view transform behind
// the four mapping callbacks, and drawing suites that record what the overlay asked for.
#pragma once

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "crop_params.h"
#include "drag_feedback.h"
#include "effect_host.h"

namespace crop::test {

// window = (layer + layerOffset) * zoom + pan, each step rounded to whole Fixed units and
// saturated. Offsets and pan are Fixed, so sub-pixel positions are easy to set up.
struct ViewTransform {
  double zoom = 1.0;
  Fixed layerOffsetX = 0;
  Fixed layerOffsetY = 0;
  Fixed panX = 0;
  Fixed panY = 0;
};

// Fixed from a percentage, exact for the values the tests use.
Fixed pct(double percent);

class OverlayTest : public ::testing::Test {
 public:
  OverlayTest();
  ~OverlayTest() override;
  void TearDown() override;

  void setLayer(int32_t width, int32_t height);
  void setCrop(Fixed left, Fixed top, Fixed right, Fixed bottom);
  CropValues crop() const;
  int32_t changeFlags(int32_t param) const { return records_[param].changeFlags; }
  // Change flags of Left, Top, Right, Bottom, as 0 or 1 each.
  std::array<int32_t, 4> flagged() const;
  void clearChangeFlags();

  // Where a layer point lies in the window, through the same transform as the callbacks.
  FixedPoint layerToWindowFixed(FixedPoint layer) const;
  FixedPoint windowToLayerFixed(FixedPoint window) const;

  // Event senders; each sets the mouse and the event type first.
  void click(int32_t h, int32_t v, int32_t modifiers = 0);
  void drag(int32_t h, int32_t v, bool last = false, int32_t modifiers = 0);
  void adjustCursor(int32_t h, int32_t v);
  void draw();

  intptr_t slot(int32_t index) const { return event.info.continuation[index]; }
  int64_t count(const std::string& call) const;
  // Calls whose name starts with prefix, in order.
  std::vector<std::string> callsStartingWith(const std::string& prefix) const;
  void clearLog();

  // What the fake host owns; tests read and set it directly.
  HostInput in{};
  HostOutput out{};
  EventRecord event{};
  ViewContext view{};
  ViewTransform transform;
  ParamRecord* params[kCropParamCount] = {};

  std::set<std::string> missingSuites;
  // Drawing calls that answer an error and yield no object: getSupplier, getSurface, createPen,
  // createPath.
  std::set<std::string> withheldObjects;
  // Drawing calls that answer an error after doing their work (any of them).
  std::set<std::string> errorAnswers;
  std::vector<std::string> calls;
  std::vector<std::string> messages;
  // Per draw: the stored crop values when the draw began.
  std::vector<CropValues> drawnValues;
  std::vector<DrawRect> fills;
  std::vector<DrawColor> fillColors;
  std::vector<std::array<float, 2>> pathPoints;
  DrawColor penColor{};
  float penWidth = 0;
  int32_t suitesHeld = 0;
  int32_t statesPushed = 0;
  int32_t objectsHeld = 0;
  int32_t badCallbackArguments = 0;

  // Tokens the fake drawing objects point to.
  char drawingToken = 0, supplierToken = 0, surfaceToken = 0, penToken = 0, pathToken = 0;

  void checkMappingArguments(void* callbackRef, ViewContextHandle context);
  void checkTime(int32_t currentTime, uint32_t timeScale);

 private:
  ViewContext* viewPointer_ = &view;
  ParamRecord records_[kCropParamCount] = {};
};

}  // namespace crop::test
