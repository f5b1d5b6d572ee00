// A switch that makes this test program's aligned allocations fail, as when memory runs out. The
// program replaces the aligned forms of operator new, which is what the scaler's per-call scratch
// uses; the plain forms are left to the runtime.
#pragma once

namespace crop::test {

class FailingAlignedAllocations {
 public:
  FailingAlignedAllocations();
  ~FailingAlignedAllocations();
  FailingAlignedAllocations(const FailingAlignedAllocations&) = delete;
  FailingAlignedAllocations& operator=(const FailingAlignedAllocations&) = delete;

  static int refused();  // allocations refused since the switch was set
};

}  // namespace crop::test
