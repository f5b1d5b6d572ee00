// Exact times and rates: frame rates, keys' times and the seconds of a frame, compared without
// rounding, so that a key at 2.5 s and the frame at 2.5 s meet.
#pragma once

#include <cstdint>

namespace fxhost {

// num / den exactly; den > 0.
struct Rational {
  int64_t num = 0;
  int64_t den = 1;
};

// Cross-multiplied in 128 bits: no product of two 64-bit terms overflows.
inline bool operator<(Rational a, Rational b) {
  return static_cast<__int128>(a.num) * b.den < static_cast<__int128>(b.num) * a.den;
}
inline bool operator==(Rational a, Rational b) {
  return static_cast<__int128>(a.num) * b.den == static_cast<__int128>(b.num) * a.den;
}

}  // namespace fxhost
