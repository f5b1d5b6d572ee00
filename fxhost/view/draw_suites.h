// The four 2D drawing suites of the host, version 1, drawing onto a Canvas.
//
// A DrawingContext is what a view's drawingRef designates: it hands out one supplier and one
// surface, creates pens and paths, draws strokes and fills onto its canvas in the canvas's mode,
// and records every suite call in order. As a strict host it checks each call of the module:
// every drawing state pushed must be popped, every pen and path created must be released, and
// every object handed back must be one it gave out. What breaks these rules is kept as a fault.
// Pens draw one-pixel lines whatever their width; the width is only recorded.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "canvas.h"
#include "effect_host.h"

namespace fxhost {

struct DrawCall {
  std::string function;   // "strokePath"
  std::string arguments;  // "surface, pen#1, path#1"
  friend bool operator==(const DrawCall&, const DrawCall&) = default;
};

class DrawingContext {
 public:
  explicit DrawingContext(Canvas& canvas);
  ~DrawingContext();
  DrawingContext(const DrawingContext&) = delete;
  DrawingContext& operator=(const DrawingContext&) = delete;

  // The value for ViewContext::drawingRef.
  DrawingRef drawingRef();

  Canvas& canvas() { return *canvas_; }
  const Canvas& canvas() const { return *canvas_; }
  // Later drawing goes to another canvas; objects and records stay.
  void setCanvas(Canvas& canvas) { canvas_ = &canvas; }

  const std::vector<DrawCall>& calls() const { return calls_; }
  size_t count(std::string_view function) const;
  void clearCalls() { calls_.clear(); }
  // Told of every call as it is recorded, for a host that keeps one log of everything.
  void setObserver(std::function<void(const DrawCall&)> observer) {
    observer_ = std::move(observer);
  }

  const std::vector<std::string>& faults() const { return faults_; }
  void clearFaults() { faults_.clear(); }

  // Brackets one call of the module. endCall() records a fault for every drawing state still
  // pushed and every pen or path still alive, then drops them, so each call starts clean.
  void beginCall();
  void endCall();

  int32_t stateDepth() const { return stateDepth_; }
  size_t liveObjects() const { return objects_.size(); }

 private:
  friend struct DrawSuiteFunctions;

  struct Object;

  void record(std::string function, std::string arguments);
  void fault(std::string message);
  std::string nameOf(const void* ref) const;
  Object* findObject(const void* ref);
  void releaseAll(bool asFault);

  Canvas* canvas_;
  // Their addresses are the supplier and surface refs; the context's own is the drawing ref.
  char supplierTag_ = 0;
  char surfaceTag_ = 0;
  std::map<const void*, std::unique_ptr<Object>> objects_;
  int32_t nextPen_ = 1;
  int32_t nextPath_ = 1;
  int32_t stateDepth_ = 0;
  std::vector<DrawCall> calls_;
  std::vector<std::string> faults_;
  std::function<void(const DrawCall&)> observer_;
};

// The suite tables, in their interface layout; every function finds its context through the refs
// that the context handed out.
const DrawSuite1& drawSuite();
const DrawSupplierSuite1& drawSupplierSuite();
const DrawSurfaceSuite1& drawSurfaceSuite();
const DrawPathSuite1& drawPathSuite();

// A suite table as the host registers it with a session.
struct DrawSuiteEntry {
  const char* name;
  int32_t version;
  const void* table;
};
// The four, in the order the overlay asks for them.
std::vector<DrawSuiteEntry> drawSuiteEntries();

// Shortest text that reads back as the same float: "0.73333", "1", "-3".
std::string floatText(float value);

}  // namespace fxhost
