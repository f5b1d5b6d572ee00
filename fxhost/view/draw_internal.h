// What the drawing context and the suite functions share: the table that leads a ref back to
// its context, the context of the module's current call, and the texts of the call log.
// Private to the drawing suites' own files.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <vector>

#include "draw_suites.h"

namespace fxhost::drawing {

inline constexpr int32_t kDrawOk = 0;
// What a host answers to a ref it never gave out or a missing out-argument; the module does not
// read it, the fault log says what happened.
inline constexpr int32_t kDrawBadArgument = -1;

enum class RefKind { Drawing, Supplier, Surface, Object };

struct RefEntry {
  DrawingContext* owner;
  RefKind kind;
};

// Suite functions get nothing but the refs, so the refs lead back to their context through this
// table. Looking a ref up here, rather than reading through it, keeps a stray pointer from the
// module harmless.
void registerRef(const void* ref, DrawingContext* owner, RefKind kind);
void unregisterRef(const void* ref);
std::optional<RefEntry> lookUp(const void* ref);

// The context bracketing the module's current call on this thread: where a call with a ref that
// no context gave out is reported.
DrawingContext*& callContext();

std::string pointerText(const void* ref);
// "{0.2, 1, 1, 1}"
std::string braced(std::initializer_list<float> values);
std::string colourText(const DrawColor* colour);
std::string rectText(const DrawRect* rect);

}  // namespace fxhost::drawing

namespace fxhost {

// A pen or a path the context handed out.
struct DrawingContext::Object {
  bool isPen = false;
  int32_t id = 0;
  Rgba colour{};
  float width = 0.0f;
  std::vector<std::vector<CanvasPoint>> figures;  // paths only
};

}  // namespace fxhost
