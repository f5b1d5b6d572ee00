// A stand-in for the image library's entry points, linked into a test program in place of the
// library's own: each call is recorded as one line of text, "RM_CopyMemory(out+8, in+8, 16)",
// and nothing is drawn. Addresses read as offsets into the memory a test has named.
#pragma once

#include <cstddef>
#include <string>
#include <utility>
#include <vector>

namespace crop::test {

// The calls made while the record lives; one record at a time.
class LibraryRecord {
 public:
  LibraryRecord();
  ~LibraryRecord();
  LibraryRecord(const LibraryRecord&) = delete;
  LibraryRecord& operator=(const LibraryRecord&) = delete;

  // Addresses within [memory, memory + bytes] are written as name+offset.
  void name(const char* name, const void* memory, size_t bytes);

  const std::vector<std::string>& calls() const { return calls_; }

  // For the stand-in.
  std::string addressText(const void* address) const;
  void add(std::string call) { calls_.push_back(std::move(call)); }

 private:
  struct Region {
    const char* name;
    const unsigned char* begin;
    size_t bytes;
  };
  std::vector<Region> regions_;
  std::vector<std::string> calls_;
};

}  // namespace crop::test
