// A plain, slow evaluation of the feathered crop's rules, written for the fuzz checks: every
// derived value, band and running factor computed step by step as the rules state them, then
// every drawn pixel as the source pixel with its alpha scaled by the row factor times the column
// factor. It shares no code with the kernel.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>

namespace crop::fuzz {

struct KernelArguments {
  int32_t fieldMode = 0;
  float left = 0, top = 0, right = 0, bottom = 0;
  int32_t width = 0, height = 0;
  float featherX = 0, featherY = 0;
};

// Whether the rules define the result: finite values within the kernel's preconditions (the
// region begins inside the area, 0 <= left < right, 0 <= top < bottom), a field mode of 0, 1 or
// 2, and sizes that keep the evaluation quick.
bool kernelOracleApplies(const KernelArguments& a);

// Called once per drawn pixel, in the order the rules draw them, with the frame row, the column
// and the factor of that pixel (row factor times column factor); a later call for the same pixel
// replaces the earlier one. Only pixels inside the area are reported.
using DrawnPixel = std::function<void(int32_t y, int32_t x, float factor)>;
void evaluateKernel(const KernelArguments& a, const DrawnPixel& draw);

// The source pixel with its alpha scaled: trunc(alpha * factor), 0 below 0, 255 at most.
uint32_t scaledPixel(uint32_t source, float factor);

}  // namespace crop::fuzz
