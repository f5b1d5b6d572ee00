// One libFuzzer target; CROP_FUZZ_CASE names the case it runs. A broken check is reported and
// turned into a crash, so that libFuzzer keeps the input.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "fuzz_cases.h"

namespace {

const crop::fuzz::FuzzCase& theCase() {
  static const crop::fuzz::FuzzCase& fuzzCase = *crop::fuzz::findFuzzCase(CROP_FUZZ_CASE);
  return fuzzCase;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string failure = theCase().run(data, size);
  if (!failure.empty()) {
    std::fprintf(stderr, "fuzz_%s: check failed: %s\n", CROP_FUZZ_CASE, failure.c_str());
    std::abort();
  }
  return 0;
}
