#include <charconv>

#include "draw_internal.h"
#include "draw_suites.h"

namespace fxhost {

using namespace drawing;

std::string floatText(float value) {
  char text[32];
  auto result = std::to_chars(text, text + sizeof text, value);
  return std::string(text, result.ptr);
}

DrawingContext::DrawingContext(Canvas& canvas) : canvas_(&canvas) {
  registerRef(this, this, RefKind::Drawing);
  registerRef(&supplierTag_, this, RefKind::Supplier);
  registerRef(&surfaceTag_, this, RefKind::Surface);
}

DrawingContext::~DrawingContext() {
  if (callContext() == this) {
    callContext() = nullptr;
  }
  releaseAll(false);
  unregisterRef(this);
  unregisterRef(&supplierTag_);
  unregisterRef(&surfaceTag_);
}

DrawingRef DrawingContext::drawingRef() { return this; }

size_t DrawingContext::count(std::string_view function) const {
  size_t n = 0;
  for (const DrawCall& call : calls_) {
    n += call.function == function ? 1 : 0;
  }
  return n;
}

void DrawingContext::beginCall() {
  stateDepth_ = 0;
  callContext() = this;
}

void DrawingContext::endCall() {
  if (callContext() == this) {
    callContext() = nullptr;
  }
  if (stateDepth_ > 0) {
    fault(std::to_string(stateDepth_) + " drawing state(s) pushed and not popped within the call");
  }
  stateDepth_ = 0;
  releaseAll(true);
}

void DrawingContext::releaseAll(bool asFault) {
  for (auto& [ref, object] : objects_) {
    if (asFault) {
      fault(nameOf(ref) + " created and not released within the call");
    }
    unregisterRef(ref);
  }
  objects_.clear();
}

void DrawingContext::record(std::string function, std::string arguments) {
  calls_.push_back({std::move(function), std::move(arguments)});
  if (observer_) {
    observer_(calls_.back());
  }
}

void DrawingContext::fault(std::string message) { faults_.push_back(std::move(message)); }

std::string DrawingContext::nameOf(const void* ref) const {
  if (ref == this) {
    return "drawing";
  }
  if (ref == &supplierTag_) {
    return "supplier";
  }
  if (ref == &surfaceTag_) {
    return "surface";
  }
  auto it = objects_.find(ref);
  if (it != objects_.end()) {
    return (it->second->isPen ? "pen#" : "path#") + std::to_string(it->second->id);
  }
  return pointerText(ref);
}

DrawingContext::Object* DrawingContext::findObject(const void* ref) {
  auto it = objects_.find(ref);
  return it == objects_.end() ? nullptr : it->second.get();
}

// The C functions of the tables. Each one records itself with the context that owns its first
// ref; a call whose ref no context gave out, or a ref of the wrong kind, is refused and reported to
// the context of the current call, if any.

}  // namespace fxhost
