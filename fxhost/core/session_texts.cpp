// The session's string tables, handles and text utilities.
#include <cstring>

#include "host_session.h"
#include "session_state.h"

namespace fxhost {

namespace {

constexpr const char* kTextKeyPrefix = "$$$/";

}  // namespace

void HostSession::setTranslation(std::string key, std::string text) {
  translations_[std::move(key)] = std::move(text);
}

// Each table is its own heap object, so the address given to the effect stays valid while tables_
// grows. Ids start at 1 and follow the list's length.
HostSession::StringTable* HostSession::newTable(const StringTableDescriptor* descriptor) {
  auto table = std::make_unique<StringTable>();
  table->id = static_cast<int>(tables_.size()) + 1;
  table->descriptor = descriptor;
  tables_.push_back(std::move(table));
  return tables_.back().get();
}

// The reference is compared with known addresses and not followed, so a stale or foreign pointer
// simply yields null. Closed tables are found as well, which lets callers tell a closed table from
// an unknown one.
HostSession::StringTable* HostSession::findTable(StringTableRef reference) {
  for (auto& table : tables_) {
    if (table.get() == reference) return table.get();
  }
  return nullptr;
}

const HostSession::StringTable* HostSession::findTable(StringTableRef reference) const {
  for (const auto& table : tables_) {
    if (table.get() == reference) return table.get();
  }
  return nullptr;
}

// Takes the owner's global data as it stands at this moment, so the owner's global setup must have
// run before. The owner's address is kept for reading its string tables, so the owner must outlive
// this session's use of them.
void HostSession::shareGlobalSetup(const HostSession& owner) {
  globalOwner_ = &owner;
  input_.globalData = owner.input_.globalData;
  output_.globalData = owner.input_.globalData;
}

bool HostSession::isOpenTable(StringTableRef table) const {
  for (const auto& each : tables_) {
    if (each.get() == table) return each->open;
  }
  return false;
}

// The reference works both ways: it arrives holding the address of the effect's descriptor and, on
// success, leaves holding the host's table. The descriptor is not copied, so its entries must
// remain in place for as long as texts are read from the table.
int32_t HostSession::onOpenStringTable(StringTableRef* tableRef, int32_t key) {
  if (monitor_ != nullptr) logCall("openStringTable", std::to_string(key));
  if (tableRef == nullptr) {
    recordFault("openStringTable: null reference");
    return kHostErrorBadArgument;
  }
  if (key != STRING_TABLE_OPEN_KEY) {
    recordFault("openStringTable: key " + std::to_string(key) + ", expected " +
                std::to_string(STRING_TABLE_OPEN_KEY));
    return kHostErrorBadArgument;
  }
  const auto* descriptor = static_cast<const StringTableDescriptor*>(*tableRef);
  if (descriptor == nullptr || descriptor->entries == nullptr || descriptor->count <= 0) {
    recordFault("openStringTable: no descriptor, or one without entries");
    return kHostErrorBadArgument;
  }
  // The monitor is asked only after the arguments have passed, so an injected failure hits a
  // well-formed open and cannot hide a real misuse.
  const std::optional<OpenFailure> failure =
      monitor_ != nullptr ? monitor_->openStringTableFailure() : std::nullopt;
  if (failure) {
    switch (failure->leaves) {
      case FailedOpenLeaves::kNull:
        *tableRef = nullptr;
        break;
      case FailedOpenLeaves::kDescriptor:
        break;
      // The effect gets an open table together with the error code. lastOpenedTable_ keeps its old
      // value, since the open did not succeed.
      case FailedOpenLeaves::kHostTable:
        *tableRef = newTable(descriptor);
        break;
    }
    return failure->code;
  }
  StringTable* table = newTable(descriptor);
  *tableRef = table;
  lastOpenedTable_ = table;
  return kResultOk;
}

// A text may carry a key for translation: "$$$/a/b=Blur" looks up "a/b" and falls back to "Blur".
// The first equals sign divides the two, so "$$$/a=x=y" falls back to "x=y". Without an equals
// sign the text is kept whole, prefix included.
std::string HostSession::resolveText(const char* text) const {
  std::string_view whole(text);
  std::string resolved(whole);
  if (whole.substr(0, std::strlen(kTextKeyPrefix)) == kTextKeyPrefix) {
    const std::string_view rest = whole.substr(std::strlen(kTextKeyPrefix));
    const size_t equals = rest.find('=');
    if (equals != std::string_view::npos) {
      const auto found = translations_.find(rest.substr(0, equals));
      resolved =
          found != translations_.end() ? found->second : std::string(rest.substr(equals + 1));
    }
  }
  // "^n" is the line break of the interface's texts.
  std::string shown;
  shown.reserve(resolved.size());
  // Translations pass through here as well as fallbacks. A caret that is last or is followed by
  // another character is kept: "a^nb^" becomes a, a line break, b and the caret.
  for (size_t i = 0; i < resolved.size(); ++i) {
    if (resolved[i] == '^' && i + 1 < resolved.size() && resolved[i + 1] == 'n') {
      shown.push_back('\n');
      ++i;
    } else {
      shown.push_back(resolved[i]);
    }
  }
  return shown;
}

// Does not answer null for a bad request: each fault leaves the text empty, and the effect
// receives an empty string. The session owns the returned block.
const char* HostSession::onGetString(StringTableRef reference, int32_t index) {
  if (monitor_ != nullptr) logCall("getString", std::to_string(index));
  std::string text;
  const StringTable* table = findTable(reference);
  // Only read from the owner's tables: opening and closing them is the owner's business.
  if (table == nullptr && globalOwner_ != nullptr) table = globalOwner_->findTable(reference);
  if (table == nullptr) {
    recordFault("getString: unknown string table");
  } else if (!table->open) {
    recordFault("getString: string table #" + std::to_string(table->id) + " is closed");
  } else if (index < 0 || index >= table->descriptor->count ||
             table->descriptor->entries[index].text == nullptr) {
    recordFault("getString: no text " + std::to_string(index) + " in string table #" +
                std::to_string(table->id));
  } else {
    text = resolveText(table->descriptor->entries[index].text);
  }
  // A fresh block each time, the old one freed: an effect holding on to a text past the next
  // call reads freed memory, which the sanitizers catch.
  auto copy = std::make_unique<char[]>(text.size() + 1);
  std::memcpy(copy.get(), text.c_str(), text.size() + 1);
  lastString_ = std::move(copy);
  return lastString_.get();
}

int32_t HostSession::onCloseStringTable(StringTableRef* tableRef) {
  if (tableRef == nullptr) {
    if (monitor_ != nullptr) logCall("closeStringTable", "null");
    recordFault("closeStringTable: null reference");
    return kHostErrorBadArgument;
  }
  // Only this session's tables are searched, so a table of globalOwner_ is refused here although
  // onGetString can read from it.
  StringTable* table = findTable(*tableRef);
  if (table == nullptr) {
    if (monitor_ != nullptr) logCall("closeStringTable", "unknown");
    recordFault("closeStringTable: not a table of this host");
    return kHostErrorBadArgument;
  }
  if (monitor_ != nullptr) logCall("closeStringTable", "table #" + std::to_string(table->id));
  if (!table->open) {
    recordFault("closeStringTable: string table #" + std::to_string(table->id) + " closed twice");
    return kHostErrorBadArgument;
  }
  // Closing only clears the flag. The record stays in tables_, so a second close or a late
  // getString can be named by the table's number.
  table->open = false;
  return kResultOk;
}

// ---- Handles and texts -------------------------------------------------------------------------

Handle HostSession::onNewHandle(int64_t size) {
  if (monitor_ != nullptr) logCall("newHandle", std::to_string(size));
  if (size < 0) {
    recordFault("newHandle: negative size " + std::to_string(size));
    return nullptr;
  }
  if (monitor_ != nullptr && monitor_->newHandleFails()) return nullptr;
  auto block = std::make_unique<HandleBlock>();
  // A size of zero still gets one byte of storage, while the recorded size stays 0. make_unique
  // fills the storage with zeros.
  block->storage = std::make_unique<unsigned char[]>(size > 0 ? static_cast<size_t>(size) : 1);
  block->pointer = block->storage.get();
  block->size = size;
  block->id = nextHandleId_++;
  // The effect reaches its memory by following the handle to this field. The block lives on the
  // heap, so moving its owner into the map leaves the address unchanged.
  Handle handle = &block->pointer;
  handles_.emplace(handle, std::move(block));
  return handle;
}

void HostSession::onDisposeHandle(Handle handle) {
  const auto found = handles_.find(handle);
  if (found == handles_.end()) {
    if (monitor_ != nullptr) logCall("disposeHandle", handle == nullptr ? "null" : "unknown");
    recordFault(handle == nullptr ? "disposeHandle: null handle"
                                  : "disposeHandle: not a live handle of this host");
    return;
  }
  if (monitor_ != nullptr)
    logCall("disposeHandle", std::string("#").append(std::to_string(found->second->id)));
  // Erasing the entry frees both the block and its storage. The handle is then no longer known,
  // and only handles found in the map get this far.
  handles_.erase(found);
}

void HostSession::onFormattedText(char* destination, const char* text, const char* function) {
  if (text == nullptr) {
    if (monitor_ != nullptr) logCall(function, "null");
    recordFault(std::string(function) + ": null text");
    return;
  }
  // Cuts the text so that it and its terminating zero fit in RETURN_MESSAGE_SIZE bytes; the
  // destination needs that much room for the longest text. strnlen also stops the read there if no
  // zero comes earlier.
  const size_t length = strnlen(text, RETURN_MESSAGE_SIZE - 1);
  const std::string written(text, length);
  if (monitor_ != nullptr) logCall(function, written);
  if (destination == nullptr) {
    recordFault(std::string(function) + ": null destination");
    return;
  }
  std::memcpy(destination, written.c_str(), length + 1);
}

void HostSession::onCopyText(char* destination, const char* text) {
  onFormattedText(destination, text, "copyText");
}

}  // namespace fxhost
