/*
 * Turns typed keys into exact fractions and evaluates them at a given time without floating point.
 * Parsing has parseParamSetting check a key's value, then keeps the stored integer and, for Fixed
 * sliders, the typed decimal beside it; evaluation interpolates the typed decimals and rounds once
 * at the end. Fractions are brought to lowest terms between steps so that their products fit in
 * 128 bits. A frame key and a seconds key can be compared only once the frame rate is known, so
 * checkKeyOrder has to pass before valueAt is asked for a value.
 */
#include "animation.h"

#include <cstring>
#include <numeric>

namespace fxhost {

namespace {

using Wide = __int128;

std::string quote(std::string_view text) {
  std::string quoted;
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

// Signed overflow is undefined in C++, so the builtin reports it and the key is refused instead of
// a wrong value being used. Two 64-bit factors fit, since their product is at most 2^126.
Wide checkedMul(Wide a, Wide b) {
  Wide product = 0;
  if (__builtin_mul_overflow(a, b, &product)) {
    throw ParamValueError("a key's time or value has too many digits to interpolate exactly");
  }
  return product;
}

// Euclid's algorithm finds the common divisor, and the sign is kept in the numerator. Lowest terms
// matter beyond size: "60.0" arrives as 600/10 and leaves as 60/1, so a denominator of 1 tells a
// whole number.
Rational reduced(Wide num, Wide den) {
  if (den < 0) {
    num = -num;
    den = -den;
  }
  Wide a = num < 0 ? -num : num;
  Wide b = den;
  while (b != 0) {
    const Wide t = a % b;
    a = b;
    b = t;
  }
  if (a > 1) {
    num /= a;
    den /= a;
  }
  // The 64-bit limits are tested after the division, so a fraction that is large only before
  // reduction still passes.
  if (num > INT64_MAX || num < INT64_MIN || den > INT64_MAX) {
    throw ParamValueError("a key's time has too many digits to place exactly");
  }
  return {static_cast<int64_t>(num), static_cast<int64_t>(den)};
}

// Cross-multiplies: 5/2 - 1/1 is (5 × 1 - 1 × 2) / (2 × 1) = 3/2.
Rational subtract(Rational a, Rational b) {
  return reduced(checkedMul(a.num, b.den) - checkedMul(b.num, a.den), checkedMul(a.den, b.den));
}

// n / d rounded to nearest, halves away from zero; d > 0.
int64_t roundedQuotient(Wide n, Wide d) {
  // Integer division truncates toward zero, so the rounding is done on the magnitude and the sign
  // put back: 5/2 gives (10 + 2) / 4 = 3, and -5/2 gives -3.
  const Wide magnitude = n < 0 ? -n : n;
  const Wide q = (magnitude * 2 + d) / (d * 2);
  return static_cast<int64_t>(n < 0 ? -q : q);
}

// Puts both kinds of key on one scale, seconds. Frame 60 at 30000/1001 is 60 × 1001 / 30000 =
// 1001/500, or 2.002 s. The rate has to be above zero, as its numerator becomes part of the
// denominator.
Rational keyTime(const AnimationKey& key, Rational frameRate) {
  if (!key.atFrame) return key.time;
  // frame ÷ rate
  return reduced(checkedMul(key.time.num, frameRate.den), checkedMul(key.time.den, frameRate.num));
}

// Parameter indices start at 1, so index 1 is the first element of the vector.
const DeclaredParam& declaredAt(const std::vector<DeclaredParam>& declared, int index) {
  return declared[static_cast<size_t>(index - 1)];
}

// One key's value, checked as a still's value is; a key's message quotes the whole text the
// user typed and the key in it, not the NAME=VALUE made of it.
ParamSetting keyedSetting(const std::vector<DeclaredParam>& declared, std::string_view text,
                          std::string_view keyText, const std::string& setting,
                          bool allowOutOfRange) {
  // For a plain value the setting is the very text the user typed, so its error needs no
  // rewording.
  if (keyText.empty()) return parseParamSetting(declared, setting, allowOutOfRange);
  const std::string made = quote(setting) + ": ";
  const auto reworded = [&](const ParamValueError& error) {
    std::string reason = error.what();
    // The made-up NAME=VALUE is cut only where the message starts with it; a message worded
    // otherwise is kept whole.
    if (reason.rfind(made, 0) == 0) reason.erase(0, made.size());
    return quote(text) + ": key " + quote(keyText) + ": " + reason;
  };
  try {
    return parseParamSetting(declared, setting, allowOutOfRange);
  } catch (const ParamOutOfRangeError& error) {
    // Rethrown as its own type, so that a caller can still tell a value out of range from a
    // malformed one.
    throw ParamOutOfRangeError(reworded(error));
  } catch (const ParamValueError& error) {
    throw ParamValueError(reworded(error));
  }
}

}  // namespace

// Digits gather in num, and den grows tenfold for each one after the point: "-2.50" becomes
// -250/100 and is reduced to -5/2.
Rational parseDecimal(std::string_view text) {
  size_t i = 0;
  const bool negative = !text.empty() && text[0] == '-';
  if (!text.empty() && (text[0] == '-' || text[0] == '+')) ++i;
  Wide num = 0;
  Wide den = 1;
  bool digits = false;
  bool point = false;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '.' && !point) {
      point = true;
      continue;
    }
    // A second point ends up here too, since only the first is skipped above.
    if (c < '0' || c > '9') throw ParamValueError(quote(text) + " is not a decimal number");
    digits = true;
    num = checkedMul(num, 10) + (c - '0');
    if (point) den = checkedMul(den, 10);
  }
  // The first test refuses an empty text, a lone sign and a lone point, and so keeps back() off an
  // empty view. The second refuses "5."; ".5" is accepted.
  if (!digits || text.back() == '.')
    throw ParamValueError(quote(text) + " is not a decimal number");
  return reduced(negative ? -num : num, den);
}

AnimatedParam parseAnimatedParam(const std::vector<DeclaredParam>& declared, std::string_view text,
                                 bool allowOutOfRange) {
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    throw ParamValueError(quote(text) + ": expected NAME=VALUE or NAME=VALUE@TIME,...");
  }
  const std::string name(text.substr(0, equals));
  std::string_view rest = text.substr(equals + 1);

  AnimatedParam param;
  param.name = name;
  // Without a time anywhere it is one plain value, whatever it holds.
  const bool keyed = rest.find('@') != std::string_view::npos;
  // One turn per key. A plain value takes a single turn, because comma is then npos and substr
  // takes the whole text. A trailing comma leads to one more turn with an empty key, which is
  // refused for want of a time at the latest.
  while (true) {
    const size_t comma = keyed ? rest.find(',') : std::string_view::npos;
    const std::string_view keyText = rest.substr(0, comma);
    const size_t at = keyText.find('@');
    const std::string_view valueText = keyText.substr(0, at);
    // The value is checked, and stored, exactly as a still's value is.
    const ParamSetting setting = keyedSetting(declared, text, keyed ? keyText : std::string_view(),
                                              name + "=" + std::string(valueText), allowOutOfRange);
    param.index = setting.index;
    const ParamRecord& record = declaredAt(declared, setting.index).record;
    param.interpolates = record.paramType == kParamTypeFixedSlider;

    AnimationKey key;
    key.text = std::string(keyText);
    key.value = setting.value;
    if (param.interpolates) {
      std::string_view number = valueText;
      // parseDecimal takes no percent sign, so one at the end is dropped: "50%" is interpolated as
      // 50.
      if (!number.empty() && number.back() == '%') number.remove_suffix(1);
      key.typed = parseDecimal(number);
    }
    if (at != std::string_view::npos) {
      std::string_view timeText = keyText.substr(at + 1);
      // An empty time counts as a frame number here, which keeps back() off an empty view;
      // parseDecimal then refuses it.
      key.atFrame = timeText.empty() || timeText.back() != 's';
      if (!key.atFrame) timeText.remove_suffix(1);
      try {
        key.time = parseDecimal(timeText);
      } catch (const ParamValueError&) {
        throw ParamValueError(quote(text) + ": key " + quote(keyText) +
                              ": the time is not seconds (2.5s) or a frame number (60)");
      }
      // "60.0" passes, being 60/1 once reduced, while "2.5" is 5/2 and is refused.
      if (key.atFrame && key.time.den != 1) {
        throw ParamValueError(quote(text) + ": key " + quote(keyText) +
                              ": a frame number is whole; seconds end in s (2.5s)");
      }
      if (key.time.num < 0) {
        throw ParamValueError(quote(text) + ": key " + quote(keyText) + ": the time is negative");
      }
    } else if (comma != std::string_view::npos || !param.keys.empty()) {
      // Reached by "Left=0,20@1s", where the comma shows that more keys follow, and by
      // "Left=0@0s,20", where a key came before. A lone value may go without a time.
      throw ParamValueError(quote(text) + ": key " + quote(keyText) +
                            " has no time; each of several keys is VALUE@TIME");
    }
    if (!param.keys.empty()) {
      const AnimationKey& previous = param.keys.back();
      // Equal times are refused as well as falling ones. Neighbours of different kinds are let
      // through here and left to checkKeyOrder.
      if (previous.atFrame == key.atFrame && !(previous.time < key.time)) {
        throw ParamValueError(quote(text) + ": keys out of order: " + quote(key.text) +
                              " does not come after " + quote(previous.text));
      }
    }
    param.keys.push_back(std::move(key));
    if (comma == std::string_view::npos) break;
    rest = rest.substr(comma + 1);
  }
  return param;
}

// With "0@1s,20@24", frame 24 falls at 0.8 s at 30 frames a second and is refused, but at 2 s at
// 12 frames a second and is accepted. The comparison is strict, so valueAt has no interval of zero
// length to divide by.
void checkKeyOrder(const AnimatedParam& param, Rational frameRate) {
  for (size_t k = 1; k < param.keys.size(); ++k) {
    if (!(keyTime(param.keys[k - 1], frameRate) < keyTime(param.keys[k], frameRate))) {
      throw ParamValueError(param.name + ": keys out of order: " + quote(param.keys[k].text) +
                            " does not come after " + quote(param.keys[k - 1].text));
    }
  }
}

// Needs at least one key. For keys 10@0s and 20@1s at 0.5 s: step is 10, elapsed 1/2 and span 1,
// so scaled is 5, num/den is 15/1 and the result 15 × 65536 = 983040.
int32_t AnimatedParam::valueAt(Rational seconds, Rational frameRate) const {
  if (keys.size() == 1 || seconds < keyTime(keys.front(), frameRate) ||
      seconds == keyTime(keys.front(), frameRate)) {
    return keys.front().value;
  }
  for (size_t k = 1; k < keys.size(); ++k) {
    const Rational t1 = keyTime(keys[k], frameRate);
    // The first key later than `seconds` closes the interval. A time exactly on a key belongs to
    // the interval that starts there, with nothing elapsed.
    if (seconds < t1) {
      const AnimationKey& from = keys[k - 1];
      if (!interpolates) return from.value;
      const AnimationKey& to = keys[k];
      // (p0 + (p1 - p0) × (t - t0) ÷ (t1 - t0)) × 65536, as one fraction, rounded once.
      const Rational t0 = keyTime(from, frameRate);
      const Rational elapsed = subtract(seconds, t0);
      const Rational span = subtract(t1, t0);
      // Uses the typed decimals, not the stored values: those are already rounded to 16.16, and
      // starting from them would round twice.
      const Rational step = subtract(to.typed, from.typed);
      // step.num/step.den × elapsed.num/elapsed.den × span.den/span.num + p0
      const Rational part =
          reduced(checkedMul(step.num, elapsed.num), checkedMul(step.den, elapsed.den));
      // Dividing by span is multiplying by its inverse; span is positive because key times
      // increase.
      const Rational scaled =
          reduced(checkedMul(part.num, span.den), checkedMul(part.den, span.num));
      const Wide num =
          checkedMul(scaled.num, from.typed.den) + checkedMul(from.typed.num, scaled.den);
      const Wide den = checkedMul(scaled.den, from.typed.den);
      return static_cast<int32_t>(roundedQuotient(checkedMul(num, 65536), den));
    }
  }
  return keys.back().value;
}

std::string storedValueText(const DeclaredParam& param, int32_t value) {
  switch (param.record.paramType) {
    case kParamTypeFixedSlider: {
      // Exact: a 16.16 value has at most 16 decimal places; print those that are not zero.
      const bool negative = value < 0;
      // Widened before the sign is changed, because the lowest int32_t has no positive counterpart
      // in 32 bits.
      const int64_t magnitude = negative ? -static_cast<int64_t>(value) : value;
      std::string text = negative ? "-" : "";
      text += std::to_string(magnitude >> 16);
      int64_t fraction = magnitude & 0xffff;
      if (fraction != 0) {
        text += '.';
        while (fraction != 0) {
          // Multiplying by ten moves the next decimal digit above bit 16, where it is printed and
          // masked off. For 12.5 the fraction is 32768; times ten it is 327680, which is 5 ×
          // 65536, so "5" is printed and nothing remains.
          fraction *= 10;
          text += static_cast<char>('0' + (fraction >> 16));
          fraction &= 0xffff;
        }
      }
      return text;
    }
    case kParamTypeCheckbox:
      return value == 0 ? "off" : value == 1 ? "on" : std::to_string(value);
    default:
      return std::to_string(value);
  }
}

}  // namespace fxhost
