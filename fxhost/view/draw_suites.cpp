/*
 * Implements the drawing calls an effect makes through tables of function pointers. Each call
 * first has owner() turn its ref into a context, then records itself there, checks its arguments
 * and acts on the context's objects or canvas. Pens and paths live in the context from creation
 * until releaseObject(), and a path only gathers points until strokePath() puts it on the canvas.
 * Misuse is answered with an error code and a fault in the log, not with an exception.
 */
#include "draw_suites.h"

#include "draw_internal.h"

namespace fxhost {

using namespace drawing;

// The functions are static because the suite tables hold plain pointers: a call brings no object
// along, only the ref from which owner() finds one.
struct DrawSuiteFunctions {
  // Returns null unless the ref is registered with exactly the expected kind. It has then already
  // logged the call and the fault wherever there was a context to take them, so callers just
  // return the error code.
  static DrawingContext* owner(const char* function, const void* ref, RefKind kind) {
    const std::optional<RefEntry> entry = lookUp(ref);
    if (entry && entry->kind == kind) {
      return entry->owner;
    }
    // A known ref of the wrong kind is reported to the context that owns it, an unknown one to the
    // context of the current call. With neither, the call is refused without a log entry.
    DrawingContext* reportTo = entry ? entry->owner : callContext();
    if (reportTo != nullptr) {
      const std::string name = reportTo->nameOf(ref);
      reportTo->record(function, name + ", ...");
      reportTo->fault(std::string(function) + ": " + name + " is not a " + kindName(kind) +
                      " that the host gave out");
    }
    return nullptr;
  }

  static const char* kindName(RefKind kind) {
    switch (kind) {
      case RefKind::Drawing:
        return "drawing";
      case RefKind::Supplier:
        return "supplier";
      case RefKind::Surface:
        return "surface";
      case RefKind::Object:
        return "pen or path";
    }
    return "ref";
  }

  static int32_t getSupplier(DrawingRef drawing, DrawSupplierRef* supplier) {
    DrawingContext* context = owner("getSupplier", drawing, RefKind::Drawing);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    // Recorded before the argument check, so that a refused call appears in the log ahead of its
    // fault.
    context->record("getSupplier", "drawing");
    if (supplier == nullptr) {
      context->fault("getSupplier: no place for the supplier");
      return kDrawBadArgument;
    }
    *supplier = &context->supplierTag_;
    return kDrawOk;
  }

  static int32_t getSurface(DrawingRef drawing, DrawSurfaceRef* surface) {
    DrawingContext* context = owner("getSurface", drawing, RefKind::Drawing);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    context->record("getSurface", "drawing");
    if (surface == nullptr) {
      context->fault("getSurface: no place for the surface");
      return kDrawBadArgument;
    }
    *surface = &context->surfaceTag_;
    return kDrawOk;
  }

  static int32_t createPen(DrawSupplierRef supplier, const DrawColor* colour, float width,
                           DrawPenRef* pen) {
    DrawingContext* context = owner("createPen", supplier, RefKind::Supplier);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    // Checked before anything is created: a refused call uses up no pen number and leaves no
    // object that the effect has no ref to release.
    if (colour == nullptr || pen == nullptr) {
      context->record("createPen", "supplier, " + colourText(colour) + ", " + floatText(width));
      context->fault("createPen: no colour or no place for the pen");
      return kDrawBadArgument;
    }
    auto object = std::make_unique<DrawingContext::Object>();
    object->isPen = true;
    object->id = context->nextPen_++;
    object->colour = rgbaFromDrawColor(*colour);
    object->width = width;
    // The ref is the object's own address. It is taken before the move below empties the pointer,
    // and stays valid because moving a unique_ptr does not move what it owns.
    void* ref = object.get();
    context->objects_[ref] = std::move(object);
    // Without this entry, owner() would turn the pen away when the effect releases it.
    registerRef(ref, context, RefKind::Object);
    *pen = ref;
    // Recorded last, unlike in most calls, because the line carries the name of the new pen.
    context->record("createPen", "supplier, " + colourText(colour) + ", " + floatText(width) +
                                     " -> " + context->nameOf(ref));
    return kDrawOk;
  }

  static int32_t createPath(DrawSupplierRef supplier, DrawPathRef* path) {
    DrawingContext* context = owner("createPath", supplier, RefKind::Supplier);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    if (path == nullptr) {
      context->record("createPath", "supplier");
      context->fault("createPath: no place for the path");
      return kDrawBadArgument;
    }
    auto object = std::make_unique<DrawingContext::Object>();
    // Paths are numbered apart from pens. isPen keeps its default of false, which is what marks
    // the object as a path.
    object->id = context->nextPath_++;
    void* ref = object.get();
    context->objects_[ref] = std::move(object);
    registerRef(ref, context, RefKind::Object);
    *path = ref;
    context->record("createPath", "supplier -> " + context->nameOf(ref));
    return kDrawOk;
  }

  static int32_t releaseObject(DrawObjectRef object) {
    DrawingContext* context = owner("releaseObject", object, RefKind::Object);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    // Named while the object still exists; after the erase below there is nothing left to look up.
    context->record("releaseObject", context->nameOf(object));
    // Leaves the table before the memory is freed. The other way round, another thread could be
    // given the same address for a new object and register it, and this line would then remove the
    // new entry. A second release of the same ref no longer finds an entry and is refused by
    // owner().
    unregisterRef(object);
    context->objects_.erase(object);
    return kDrawOk;
  }

  static int32_t pushState(DrawSurfaceRef surface) {
    DrawingContext* context = owner("pushState", surface, RefKind::Surface);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    context->record("pushState", "surface");
    // Only the depth is counted; no canvas setting is saved here or restored by popState().
    ++context->stateDepth_;
    return kDrawOk;
  }

  static int32_t popState(DrawSurfaceRef surface) {
    DrawingContext* context = owner("popState", surface, RefKind::Surface);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    context->record("popState", "surface");
    // Keeps the depth from dropping below zero: after one push, the first pop brings it to 0 and a
    // second is refused, leaving it there.
    if (context->stateDepth_ == 0) {
      context->fault("popState without a pushed drawing state");
      return kDrawBadArgument;
    }
    --context->stateDepth_;
    return kDrawOk;
  }

  static int32_t fillRect(DrawSurfaceRef surface, const DrawColor* colour, const DrawRect* rect) {
    DrawingContext* context = owner("fillRect", surface, RefKind::Surface);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    // Comes before the null checks because colourText() and rectText() write a missing argument as
    // "null", which shows in the log what was passed.
    context->record("fillRect", "surface, " + colourText(colour) + ", " + rectText(rect));
    if (colour == nullptr || rect == nullptr) {
      context->fault("fillRect: no colour or no rectangle");
      return kDrawBadArgument;
    }
    // False here means a value that is not finite. A rectangle without area succeeds and paints
    // nothing, so it raises no fault.
    if (!context->canvas().fillRect(rect->left, rect->top, rect->width, rect->height,
                                    rgbaFromDrawColor(*colour))) {
      context->fault("fillRect: rectangle " + rectText(rect) + " is not finite");
      return kDrawBadArgument;
    }
    return kDrawOk;
  }

  static int32_t strokePath(DrawSurfaceRef surface, DrawPenRef pen, DrawPathRef path) {
    DrawingContext* context = owner("strokePath", surface, RefKind::Surface);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    context->record("strokePath",
                    "surface, " + context->nameOf(pen) + ", " + context->nameOf(path));
    // The surface alone decides the context; pen and path are then looked up in that context
    // rather than through owner().
    DrawingContext::Object* penObject = context->findObject(pen);
    DrawingContext::Object* pathObject = context->findObject(path);
    // Pens and paths share one ref kind, so the kind cannot tell them apart. Testing isPen catches
    // two swapped arguments, and the null tests come first because isPen is read through the
    // pointers.
    if (penObject == nullptr || !penObject->isPen || pathObject == nullptr || pathObject->isPen) {
      context->fault("strokePath: " + context->nameOf(pen) + " and " + context->nameOf(path) +
                     " are not a live pen and path");
      return kDrawBadArgument;
    }
    // The segments that fit are already on the canvas when this fails, so an error code here does
    // not mean that nothing was drawn.
    if (!context->canvas().strokePolylines(pathObject->figures, penObject->colour)) {
      context->fault("strokePath: " + context->nameOf(path) +
                     " has a point that is not finite or lies too far out");
      return kDrawBadArgument;
    }
    return kDrawOk;
  }

  // Null for a pen as well as for an unknown ref. moveTo() and lineTo() need this because owner()
  // lets both pens and paths through.
  static DrawingContext::Object* pathFor(DrawingContext* context, DrawPathRef path) {
    DrawingContext::Object* object = context->findObject(path);
    return object != nullptr && !object->isPen ? object : nullptr;
  }

  static int32_t moveTo(DrawPathRef path, float x, float y) {
    DrawingContext* context = owner("moveTo", path, RefKind::Object);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    context->record("moveTo", context->nameOf(path) + ", " + floatText(x) + ", " + floatText(y));
    DrawingContext::Object* object = pathFor(context, path);
    if (object == nullptr) {
      context->fault("moveTo: " + context->nameOf(path) + " is not a path");
      return kDrawBadArgument;
    }
    // Opens a new figure and leaves earlier ones alone, so nothing joins them: moves to (0, 0) and
    // (0, 2), each followed by a line, give two separate strokes. The point is stored unchecked; a
    // value that is not finite is noticed when the path is stroked.
    object->figures.push_back({{x, y}});
    return kDrawOk;
  }

  static int32_t lineTo(DrawPathRef path, float x, float y) {
    DrawingContext* context = owner("lineTo", path, RefKind::Object);
    if (context == nullptr) {
      return kDrawBadArgument;
    }
    context->record("lineTo", context->nameOf(path) + ", " + floatText(x) + ", " + floatText(y));
    DrawingContext::Object* object = pathFor(context, path);
    if (object == nullptr) {
      context->fault("lineTo: " + context->nameOf(path) + " is not a path");
      return kDrawBadArgument;
    }
    if (object->figures.empty()) {
      // A segment needs a start; take the point as one so the rest of the path still draws.
      context->fault("lineTo on " + context->nameOf(path) + " before any moveTo");
      // After a first lineTo(5, 5), a lineTo(9, 5) draws from (5, 5) to (9, 5). The first call
      // still returns an error although its point is kept.
      object->figures.push_back({{x, y}});
      return kDrawBadArgument;
    }
    // Extends the figure opened last; earlier figures can no longer grow.
    object->figures.back().push_back({x, y});
    return kDrawOk;
  }
};

const DrawSuite1& drawSuite() {
  // Static, so the address handed to the session stays valid until the program ends. The other
  // tables are built the same way.
  static const DrawSuite1 suite{&DrawSuiteFunctions::getSupplier, &DrawSuiteFunctions::getSurface};
  return suite;
}

const DrawSupplierSuite1& drawSupplierSuite() {
  // The effect finds functions by position, so entries without an implementation are filled with
  // null to keep the others in place: createPath is seventh and releaseObject thirteenth.
  static const DrawSupplierSuite1 suite{
      &DrawSuiteFunctions::createPen,    nullptr, nullptr, nullptr, nullptr, nullptr,
      &DrawSuiteFunctions::createPath,   nullptr, nullptr, nullptr, nullptr, nullptr,
      &DrawSuiteFunctions::releaseObject};
  return suite;
}

const DrawSurfaceSuite1& drawSurfaceSuite() {
  // The null in fourth place likewise keeps strokePath in the fifth.
  static const DrawSurfaceSuite1 suite{&DrawSuiteFunctions::pushState,
                                       &DrawSuiteFunctions::popState, &DrawSuiteFunctions::fillRect,
                                       nullptr, &DrawSuiteFunctions::strokePath};
  return suite;
}

const DrawPathSuite1& drawPathSuite() {
  static const DrawPathSuite1 suite{&DrawSuiteFunctions::moveTo, &DrawSuiteFunctions::lineTo};
  return suite;
}

// CanvasView registers whatever this list holds, so a suite added here reaches the session without
// a change there.
std::vector<DrawSuiteEntry> drawSuiteEntries() {
  return {{DRAW_SUITE_NAME, DRAW_SUITE_VERSION, &drawSuite()},
          {DRAW_SUPPLIER_SUITE_NAME, DRAW_SUITE_VERSION, &drawSupplierSuite()},
          {DRAW_SURFACE_SUITE_NAME, DRAW_SUITE_VERSION, &drawSurfaceSuite()},
          {DRAW_PATH_SUITE_NAME, DRAW_SUITE_VERSION, &drawPathSuite()}};
}

}  // namespace fxhost
