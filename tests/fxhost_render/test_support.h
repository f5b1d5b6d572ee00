// Shared by the tests of fxhost's rendering side: scratch folders, test pictures, and a session
// of the real module that has been through global and parameter setup.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "host_session.h"
#include "image.h"
#include "scratch_folder.h"
#include "strict_host.h"

namespace fxhost::test {

using crop::test_support::ScratchFolder;

// Opaque, every pixel different from its neighbours in every channel, so a shifted or repeated
// copy shows.
RgbaImage patternImage(int32_t width, int32_t height, uint32_t seed = 1);

// The real module through global and parameter setup; torn down and checked for leaks at the
// end of the test.
class CropSessionTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;

  CheckedSession& session() { return *session_; }
  // A crop percentage as the host stores it.
  void setPercent(int index, double percent);
  void setCrop(double left, double top, double right, double bottom, int32_t feather = 0,
               bool zoom = false);

 private:
  std::unique_ptr<CheckedSession> session_;
};

}  // namespace fxhost::test
