// The host's records of what it handed an effect: memory blocks behind handles and string tables.
// Private to the session's own files.
#pragma once

#include <cstdint>
#include <memory>

#include "host_session.h"

namespace fxhost {

struct HostSession::HandleBlock {
  void* pointer = nullptr;  // the handle is this field's address
  std::unique_ptr<unsigned char[]> storage;
  int64_t size = 0;
  int id = 0;
};

struct HostSession::StringTable {
  int id = 0;
  const StringTableDescriptor* descriptor = nullptr;
  bool open = true;
};

}  // namespace fxhost
