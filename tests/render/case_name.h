#pragma once

#include <gtest/gtest.h>

#include <string>

namespace crop::test {

// Names parameterised cases by their `name` member.
struct CaseName {
  template <typename Case>
  std::string operator()(const ::testing::TestParamInfo<Case>& param) const {
    return param.param.name;
  }
};

}  // namespace crop::test
