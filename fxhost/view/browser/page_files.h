// The page's files, built into the program from fxhost/view/browser/page/ (see CMakeLists.txt):
// the view needs no data files at run time.
#pragma once

#include <string_view>

namespace fxhost {

struct PageFile {
  std::string_view path;  // "/view.js"; "/" is index.html
  std::string_view contentType;
  std::string_view body;
};

// Null for any other path.
const PageFile* findPageFile(std::string_view path);

}  // namespace fxhost
