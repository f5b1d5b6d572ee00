// Global setup and teardown: the string table, the global block, the declared capabilities.
#pragma once

#include <cstdint>

#include "effect_host.h"

namespace crop {

// The one word that lives from global setup to global teardown, in a host handle.
struct GlobalBlock {
  StringTableRef stringTable;
};

int32_t globalSetup(HostInput* in, HostOutput* out, ParamRecord** params, PixelBuffer* output);
int32_t globalTeardown(HostInput* in, HostOutput* out);

// The string table opened by global setup, or null when there is no global block.
StringTableRef globalStringTable(const HostInput* in);

}  // namespace crop
