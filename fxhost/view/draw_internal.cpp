/*
 * Keeps the process-wide table from refs to their contexts, and writes call arguments as text for
 * the log. One mutex guards each access to the table, while the current call's context is held per
 * thread and needs no lock.
 */
#include "draw_internal.h"

#include <cstdio>
#include <mutex>
#include <unordered_map>

namespace fxhost::drawing {

namespace {

std::mutex& registryMutex() {
  // Created on first use, so a registration during static initialisation finds it ready.
  static std::mutex mutex;
  return mutex;
}

std::unordered_map<const void*, RefEntry>& registry() {
  static std::unordered_map<const void*, RefEntry> refs;
  return refs;
}

}  // namespace

void registerRef(const void* ref, DrawingContext* owner, RefKind kind) {
  std::lock_guard lock(registryMutex());
  // Assigns rather than inserts, so an address in use again gets its new owner and kind.
  registry()[ref] = {owner, kind};
}

void unregisterRef(const void* ref) {
  std::lock_guard lock(registryMutex());
  registry().erase(ref);
}

std::optional<RefEntry> lookUp(const void* ref) {
  if (ref == nullptr) {
    return std::nullopt;
  }
  std::lock_guard lock(registryMutex());
  auto it = registry().find(ref);
  if (it == registry().end()) {
    return std::nullopt;
  }
  // Returned by copy, so the entry stays valid once the lock is released.
  return it->second;
}

DrawingContext*& callContext() {
  // Handed back by reference so that callers can set the slot as well as read it.
  thread_local DrawingContext* context = nullptr;
  return context;
}

std::string pointerText(const void* ref) {
  if (ref == nullptr) {
    return "null";
  }
  char text[32];
  std::snprintf(text, sizeof text, "%p", ref);
  return text;
}

// Appended piece by piece: GCC 12 misreads "{" + std::string at -O3.
std::string braced(std::initializer_list<float> values) {
  std::string text = "{";
  for (float value : values) {
    // Longer than the opening brace means a value is already there and needs a separator.
    if (text.size() > 1) text.append(", ");
    text.append(floatText(value));
  }
  text.append("}");
  return text;
}

std::string colourText(const DrawColor* colour) {
  if (colour == nullptr) {
    return "null";
  }
  return braced({colour->red, colour->green, colour->blue, colour->alpha});
}

std::string rectText(const DrawRect* rect) {
  if (rect == nullptr) {
    return "null";
  }
  return braced({rect->left, rect->top, rect->width, rect->height});
}

}  // namespace fxhost::drawing
