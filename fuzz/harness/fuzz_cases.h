// The fuzz cases: each takes any bytes, turns them into one call (or one sequence of calls) of the
// code under test, checks what the call did, and returns "" or what went wrong.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace crop::fuzz {

using CaseFunction = std::string (*)(const uint8_t* data, size_t size);

struct FuzzCase {
  const char* name;  // also the corpus folder: fuzz/corpus/<name>
  CaseFunction run;
};

std::string runRenderCase(const uint8_t* data, size_t size);
std::string runOverlayCase(const uint8_t* data, size_t size);
std::string runKernelCase(const uint8_t* data, size_t size);
std::string runPngCase(const uint8_t* data, size_t size);
std::string runMotionCase(const uint8_t* data, size_t size);
std::string runCommandCase(const uint8_t* data, size_t size);
std::string runViewRequestsCase(const uint8_t* data, size_t size);
std::string runStillCase(const uint8_t* data, size_t size);
std::string runClipCase(const uint8_t* data, size_t size);

struct KernelArguments;
// The kernel case's check of one call's destination (pixels packed, top-down), on its own so
// that a test can hand it a broken result.
std::string checkKernelOutput(const KernelArguments& a, int32_t bufferWidth, int32_t bufferHeight,
                              const std::vector<uint8_t>& source,
                              const std::vector<uint8_t>& before,
                              const std::vector<uint8_t>& after);

inline constexpr FuzzCase kFuzzCases[] = {
    {"render", runRenderCase},     {"overlay", runOverlayCase}, {"kernel", runKernelCase},
    {"png", runPngCase},           {"motion", runMotionCase},   {"commands", runCommandCase},
    {"view", runViewRequestsCase}, {"stills", runStillCase},    {"clips", runClipCase},
};

inline const FuzzCase* findFuzzCase(std::string_view name) {
  for (const FuzzCase& fuzzCase : kFuzzCases) {
    if (name == fuzzCase.name) return &fuzzCase;
  }
  return nullptr;
}

}  // namespace crop::fuzz
