// Messages built by streaming their parts; GCC 12 at -O3 misreads chains of std::string
// concatenation (-Wrestrict).
#pragma once

#include <sstream>
#include <string>

namespace crop::fuzz {

template <typename... Parts>
std::string textOf(const Parts&... parts) {
  std::ostringstream out;
  (out << ... << parts);
  return out.str();
}

}  // namespace crop::fuzz
