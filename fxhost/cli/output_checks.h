// What fxhost refuses about an output before it reads anything.
#pragma once

#include <string>
#include <vector>

#include "number_text.h"
#include "output_file.h"

namespace fxhost::cli {

// An output that is one of the inputs (the same file, by device and inode, under any name) would
// be replaced by its own render: refused as a usage error.
inline void refuseOutputOverInput(const std::string& output,
                                  const std::vector<std::string>& inputs) {
  const std::string same = sameFileAs(output, inputs);
  if (!same.empty()) {
    throw UsageError("-o '" + output + "' is the same file as the input '" + same +
                     "'; write to another name");
  }
}

}  // namespace fxhost::cli
