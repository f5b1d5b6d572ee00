// The host interface builds as C++ too, and the layouts both sides rely on hold.
#include <gtest/gtest.h>

#include <cstddef>

#include "crop_params.h"
#include "effect_host.h"
#include "registration.h"

// Defined in a C source file; without C linkage the C++ name would not be found by the linker.
extern "C" int interfaceBuildsAsC(void);

TEST(HostInterface, BuildsAsCAndCpp) { EXPECT_EQ(interfaceBuildsAsC(), 1); }

// Equal offsets let code read or write a scalar through u.value without knowing the parameter's
// kind.
TEST(HostInterface, ValueWordIsSharedByEveryScalarKind) {
  EXPECT_EQ(offsetof(ParamRecord, u.value), offsetof(ParamRecord, u.intSlider.value));
  EXPECT_EQ(offsetof(ParamRecord, u.value), offsetof(ParamRecord, u.fixedSlider.value));
  EXPECT_EQ(offsetof(ParamRecord, u.value), offsetof(ParamRecord, u.checkbox.value));
  EXPECT_EQ(offsetof(ParamRecord, paramId), 0u);
  EXPECT_EQ(offsetof(ParamRecord, changeFlags), 0u);
  EXPECT_EQ(sizeof(ParamRecord::name), 32u);
}

// The macro must agree with the format constants: 'b' is 0x62, the lowest byte of 0x61726762.
TEST(HostInterface, FourCharacterCodesPutTheFirstCharacterLowest) {
  EXPECT_EQ(REGISTRATION_FOURCC('b', 'g', 'r', 'a'), PIXEL_FORMAT_BGRA);
  EXPECT_EQ(REGISTRATION_FOURCC('v', 'u', 'y', 'a'), PIXEL_FORMAT_VUYA);
}
