// libpng's error and warning callbacks, shared by fxhost's PNG reader and writer: an error keeps
// libpng's message in the std::string given as the error pointer and jumps back to the caller's
// setjmp; warnings (a known-bad colour profile and the like) stop nothing and are not shown.
#pragma once

#include <png.h>

#include <string>

namespace fxhost::png_messages {

[[noreturn]] inline void onError(png_structp png, png_const_charp message) {
  auto* text = static_cast<std::string*>(png_get_error_ptr(png));
  *text = message != nullptr ? message : "unknown error";
  png_longjmp(png, 1);
}

inline void onWarning(png_structp, png_const_charp) {}

}  // namespace fxhost::png_messages
