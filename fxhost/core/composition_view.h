// What the host's composition view lends an effect during an event: the drawing its overlay
// paints into and the mapping between layer, composition and window points. The event driver
// knows the view only through this; fxhost's canvas view is one implementation.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "effect_host.h"

namespace fxhost {

class CompositionView {
 public:
  virtual ~CompositionView() = default;

  // The value for ViewContext::drawingRef.
  virtual DrawingRef drawingRef() = 0;
  // The mapping callbacks of the event record and the reference they are called with.
  virtual EventCallbacks mappingCallbacks() = 0;
  virtual void* mappingRef() = 0;

  // Around each event call. eventEnds answers how many strokes the overlay drew in the event.
  virtual void eventBegins() = 0;
  virtual size_t eventEnds() = 0;

  // The view's pixels as they stand, to tell whether a gesture left the drawing as it found it.
  virtual std::vector<uint8_t> picture() const = 0;
};

}  // namespace fxhost
