/*
 * Connects a session with the drawing context and the view model, so that what the effect draws
 * and maps shows up in the session's log. Construction registers the suites and installs the
 * observers; after that, eventBegins() and eventEnds() must bracket each event, because the second
 * reports differences from the counts the first took.
 */
#include "canvas_view.h"

#include <charconv>
#include <string>

namespace fxhost {

namespace {

std::string pixelText(Fixed value) {
  char text[40];
  auto result = std::to_chars(text, text + sizeof text, pixelsFromFixed(value));
  return std::string(text, result.ptr);
}

std::string pointText(FixedPoint point) {
  // Appended piece by piece: GCC 12 misreads "(" + std::string at -O3.
  std::string text = "(";
  text.append(pixelText(point.x)).append(", ").append(pixelText(point.y)).append(")");
  return text;
}

}  // namespace

CanvasView::CanvasView(CheckedSession& session, ViewModel& view, DrawingContext& drawing)
    : session_(session), view_(view), drawing_(drawing) {
  for (const DrawSuiteEntry& suite : drawSuiteEntries()) {
    session_.registerSuite(suite.name, suite.version, suite.table);
  }
  drawing_.setObserver(
      [this](const DrawCall& call) { session_.logCall(call.function, call.arguments); });
  view_.setObserver([this](const char* function, FixedPoint before, FixedPoint after) {
    session_.logCall(function, pointText(before) + " -> " + pointText(after));
  });
}

CanvasView::~CanvasView() {
  // Both observers capture this object, while the context and the view outlive it; left in place,
  // they would call into a destroyed view.
  drawing_.setObserver(nullptr);
  view_.setObserver(nullptr);
}

void CanvasView::eventBegins() {
  strokesBefore_ = drawing_.count("strokePath");
  faultsBefore_ = drawing_.faults().size();
  drawing_.beginCall();
}

size_t CanvasView::eventEnds() {
  drawing_.endCall();
  // Only faults added since eventBegins() are copied, so earlier ones are not reported twice.
  // Reading them after endCall() includes any that it adds.
  for (size_t i = faultsBefore_; i < drawing_.faults().size(); ++i) {
    session_.recordFault("drawing: " + drawing_.faults()[i]);
  }
  return drawing_.count("strokePath") - strokesBefore_;
}

}  // namespace fxhost
