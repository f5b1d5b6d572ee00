// Memory with inaccessible pages around it, so that a read or write past either end faults.
#pragma once

#include "guarded_memory.h"

namespace rmtest {

using GuardedBuffer = crop::test_support::GuardedMemory;

}  // namespace rmtest
