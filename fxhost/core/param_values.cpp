/*
 * Turns one "NAME=VALUE" text into a parameter index and a 32-bit value. parseParamSetting splits
 * the text, looks the name up among the declared parameters and lets the parameter's type choose
 * the parser and the range check. Numbers first pass through withoutExponent, so the parsers
 * behind it handle plain decimal text only. Nothing is kept between calls, and failures leave as
 * ParamValueError or its out-of-range subclass.
 */
#include "param_values.h"

#include <cstring>
#include <limits>
#include <sstream>

namespace fxhost {

namespace {

constexpr uint64_t kFixedOne = 65536;

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// Built by appending: GCC 12 warns falsely (-Wrestrict) about "'" + std::string.
std::string quote(std::string_view text) {
  std::string quoted;
  quoted.reserve(text.size() + 2);
  quoted += '\'';
  quoted += text;
  quoted += '\'';
  return quoted;
}

// A name that fills the whole array has no terminating zero, so the length is bounded by the
// array's size.
std::string recordName(const ParamRecord& record) {
  return std::string(record.name, strnlen(record.name, sizeof record.name));
}

// Changes ASCII letters only, so the result does not depend on the locale.
std::string lowerCase(std::string_view text) {
  std::string lower(text);
  for (char& c : lower) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return lower;
}

// Fixed as the person typed it: 6553600 is "100", 819200 is "12.5".
std::string fixedText(Fixed value) {
  std::ostringstream text;
  // The default of 6 digits would print the largest value, 2147483647, as 32768; ten digits give
  // 32767.99998.
  text.precision(10);
  text << static_cast<double>(value) / static_cast<double>(kFixedOne);
  return text.str();
}

// Exponents beyond this shift no digit of a value that fits 32 bits into place.
constexpr int kMaxExponent = 40;

// "1.25e3" as "1250", "5e-2" as "0.05": the plain decimal text of a number in exponent form, moved
// digit by digit so that nothing is rounded. Other texts come back as they are.
std::string withoutExponent(std::string_view text) {
  const size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return std::string(text);
  std::string_view mantissa = text.substr(0, e);
  std::string_view exponentText = text.substr(e + 1);
  std::string sign;
  if (!mantissa.empty() && (mantissa.front() == '+' || mantissa.front() == '-')) {
    if (mantissa.front() == '-') sign = "-";
    mantissa.remove_prefix(1);
  }
  const size_t dot = mantissa.find('.');
  std::string digits(mantissa.substr(0, dot));
  // Counts the digits that stand before the decimal point. The exponent only moves this count:
  // "1.25e3" has digits "125" and point 1, which becomes 4.
  int point = static_cast<int>(digits.size());
  if (dot != std::string_view::npos) digits += mantissa.substr(dot + 1);
  bool negativeExponent = false;
  if (!exponentText.empty() && (exponentText.front() == '+' || exponentText.front() == '-')) {
    negativeExponent = exponentText.front() == '-';
    exponentText.remove_prefix(1);
  }
  int exponent = 0;
  for (char c : exponentText) {
    // Checking the size before each new digit keeps a long exponent from overflowing the int.
    if (!isDigit(c) || exponent > kMaxExponent) return std::string(text);  // malformed: as typed
    exponent = exponent * 10 + (c - '0');
  }
  // The text handed back still holds its "e", so the callers' digit checks refuse it as malformed.
  if (exponentText.empty() || digits.empty() || exponent > kMaxExponent) return std::string(text);
  // This also catches a second dot: "1.2.3e1" leaves "12.3" in digits.
  for (char c : digits) {
    if (!isDigit(c)) return std::string(text);
  }
  point += negativeExponent ? -exponent : exponent;
  // The point lies at or left of the first digit, so zeros go in front until one digit precedes
  // it. "5e-2" has point -1: two zeros make "005", and point 1 then gives "0.05".
  if (point <= 0) {
    digits.insert(0, static_cast<size_t>(1 - point), '0');
    point = 1;
  }
  // The point lies beyond the last digit: "125" with point 4 is filled up to "1250".
  if (point > static_cast<int>(digits.size()))
    digits.append(static_cast<size_t>(point) - digits.size(), '0');
  std::string plain = sign + digits.substr(0, static_cast<size_t>(point));
  // Zeros at the end of the fraction are dropped, so "1.50e1" comes out as "15" and still counts
  // as a whole number.
  if (static_cast<size_t>(point) < digits.size()) {
    std::string fraction = digits.substr(static_cast<size_t>(point));
    while (!fraction.empty() && fraction.back() == '0') fraction.pop_back();
    if (!fraction.empty()) plain += "." + fraction;
  }
  return plain;
}

// [+-]digits (or a number in exponent form that is whole), within 64 bits; false when the text
// is anything else.
bool parseWhole(std::string_view typed, int64_t& value) {
  // Beyond about 2^40 the digits are no longer all taken in, so a caller must compare the result
  // with the 32-bit limits before using it. On false, value is left untouched.
  const std::string plain = withoutExponent(typed);
  const std::string_view text = plain;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  if (i == text.size()) return false;
  int64_t magnitude = 0;
  for (; i < text.size(); ++i) {
    if (!isDigit(text[i])) return false;
    // Anything past 32 bits is refused by the caller; just stop growing.
    if (magnitude < (int64_t{1} << 40)) magnitude = magnitude * 10 + (text[i] - '0');
  }
  value = negative ? -magnitude : magnitude;
  return true;
}

// Names are tried across the whole list before labels, so a declared name wins over an equal
// checkbox label that stands earlier. Among equal names the first wins. The result points into
// `declared`, and index is set only on success.
const DeclaredParam* findParam(const std::vector<DeclaredParam>& declared, std::string_view name,
                               int& index) {
  for (size_t i = 0; i < declared.size(); ++i) {
    if (recordName(declared[i].record) == name) {
      index = static_cast<int>(i + 1);
      return &declared[i];
    }
  }
  for (size_t i = 0; i < declared.size(); ++i) {
    if (declared[i].record.paramType == kParamTypeCheckbox && declared[i].checkboxLabel == name) {
      index = static_cast<int>(i + 1);
      return &declared[i];
    }
  }
  return nullptr;
}

std::string declaredNames(const std::vector<DeclaredParam>& declared) {
  std::string names;
  for (const auto& param : declared) {
    if (!names.empty()) names += ", ";
    names += paramDisplayName(param);
  }
  return names.empty() ? "none" : names;
}

}  // namespace

// A checkbox without a label falls back to its record name, so messages can still identify it.
std::string paramDisplayName(const DeclaredParam& param) {
  if (param.record.paramType == kParamTypeCheckbox && !param.checkboxLabel.empty()) {
    return param.checkboxLabel;
  }
  return recordName(param.record);
}

int32_t parseFixed(std::string_view typed) {
  // Quotes the text as typed, not the form rewritten by withoutExponent.
  const auto malformed = [&] { return ParamValueError(quote(typed) + " is not a decimal number"); };
  const std::string plain = withoutExponent(typed);
  const std::string_view text = plain;
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  const size_t wholeStart = i;
  while (i < text.size() && isDigit(text[i])) ++i;
  const std::string_view whole = text.substr(wholeStart, i - wholeStart);
  std::string_view fraction;
  if (i < text.size() && text[i] == '.') {
    const size_t fractionStart = ++i;
    while (i < text.size() && isDigit(text[i])) ++i;
    fraction = text.substr(fractionStart, i - fractionStart);
    // "5." is refused here, while ".5" passes because the whole part may be empty.
    if (fraction.empty()) throw malformed();
  }
  if (i != text.size() || (whole.empty() && fraction.empty())) throw malformed();

  uint64_t wholeValue = 0;
  for (char c : whole) {
    // Growth stops once the value exceeds 65536. That is already past the 16.16 range, and at most
    // 655369 is reached, so the multiplication by 65536 below cannot overflow 64 bits.
    if (wholeValue <= kFixedOne) wholeValue = wholeValue * 10 + static_cast<uint64_t>(c - '0');
  }
  // fraction × 65536 in decimal, digit by digit: what carries out is its whole part, the first
  // digit left behind decides the rounding (5 or more: at least one half).
  std::vector<uint8_t> digits(fraction.begin(), fraction.end());
  uint32_t carry = 0;
  // Runs from the last digit to the first, as in long multiplication. For "0.1", 1 × 65536 leaves
  // digit 6 and carries 6553; the 6 rounds up, giving 6554. The carry stays below 65536, so the
  // product fits 32 bits.
  for (size_t k = digits.size(); k-- > 0;) {
    const uint32_t product = static_cast<uint32_t>(digits[k] - '0') * 65536u + carry;
    digits[k] = static_cast<uint8_t>(product % 10);
    carry = product / 10;
  }
  const bool roundUp = !digits.empty() && digits[0] >= 5;
  // Adding the rounding step to the complete sum lets it spill into the whole part: 0.999999
  // becomes 65536, exactly 1.
  const uint64_t magnitude = wholeValue * kFixedOne + carry + (roundUp ? 1 : 0);
  // The negative side reaches one step further: -32768 has magnitude 2^31, which fits only with
  // the sign.
  const uint64_t limit = negative ? uint64_t{1} << 31 : (uint64_t{1} << 31) - 1;
  if (magnitude > limit) {
    throw ParamValueError(quote(typed) + " is too large for a 16.16 value (about " +
                          "-32768 to 32767.99998)");
  }
  // Negated in 64 bits, since 2^31 has no positive 32-bit counterpart.
  return negative ? static_cast<int32_t>(-static_cast<int64_t>(magnitude))
                  : static_cast<int32_t>(magnitude);
}

ParamSetting parseParamSetting(const std::vector<DeclaredParam>& declared, std::string_view text,
                               bool allowOutOfRange) {
  // The first equals sign splits the text, so any later one belongs to the value.
  const size_t equals = text.find('=');
  if (equals == std::string_view::npos) {
    throw ParamValueError(quote(text) + ": expected NAME=VALUE");
  }
  const std::string_view name = text.substr(0, equals);
  const std::string_view valueText = text.substr(equals + 1);
  const std::string quoted = quote(text);

  ParamSetting setting;
  const DeclaredParam* param = findParam(declared, name, setting.index);
  if (param == nullptr) {
    throw ParamValueError(quoted + ": the module declares no parameter " + quote(name) +
                          " (it declares " + declaredNames(declared) + ")");
  }
  const ParamRecord& record = param->record;

  switch (record.paramType) {
    case kParamTypeFixedSlider: {
      const FixedSliderDef& slider = record.u.fixedSlider;
      // The percent sign is the control's unit; take it when typed.
      std::string_view number = valueText;
      // One percent sign at the end is dropped without scaling: "50%" is stored as 50 × 65536 =
      // 3276800.
      if ((slider.displayFlags & kFixedSliderDisplayPercent) != 0 && !number.empty() &&
          number.back() == '%') {
        number.remove_suffix(1);
      }
      try {
        setting.value = parseFixed(number);
      } catch (const ParamValueError& error) {
        // Rethrown to put the whole setting in front of the message. The range check stays outside
        // this try block, so its ParamOutOfRangeError keeps its type.
        throw ParamValueError(quoted + ": " + error.what());
      }
      if (!allowOutOfRange &&
          (setting.value < slider.validMin || setting.value > slider.validMax)) {
        throw ParamOutOfRangeError(quoted + ": outside the valid range " +
                                   fixedText(slider.validMin) + " to " +
                                   fixedText(slider.validMax));
      }
      return setting;
    }
    case kParamTypeIntSlider: {
      const IntSliderDef& slider = record.u.intSlider;
      int64_t value = 0;
      if (!parseWhole(valueText, value)) {
        throw ParamValueError(quoted + ": " + quote(valueText) + " is not a whole number");
      }
      // Applies even with allowOutOfRange, and comes first so that the narrowing below keeps the
      // value. The plain ParamValueError tells the caller that allowing out-of-range values would
      // not help.
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
        throw ParamValueError(quoted + ": does not fit a 32-bit value");
      }
      if (!allowOutOfRange && (value < slider.validMin || value > slider.validMax)) {
        throw ParamOutOfRangeError(quoted + ": outside the valid range " +
                                   std::to_string(slider.validMin) + " to " +
                                   std::to_string(slider.validMax));
      }
      setting.value = static_cast<int32_t>(value);
      return setting;
    }
    case kParamTypeCheckbox: {
      const std::string lower = lowerCase(valueText);
      if (lower == "on" || lower == "1") {
        setting.value = 1;
        return setting;
      }
      if (lower == "off" || lower == "0") {
        setting.value = 0;
        return setting;
      }
      // Other whole numbers, such as 2, get through only with allowOutOfRange, and are then stored
      // as they are rather than turned into 1.
      int64_t value = 0;
      if (!parseWhole(valueText, value)) {
        throw ParamValueError(quoted + ": " + quote(valueText) + " is not on, off, 1 or 0");
      }
      if (value < std::numeric_limits<int32_t>::min() ||
          value > std::numeric_limits<int32_t>::max()) {
        throw ParamValueError(quoted + ": does not fit a 32-bit value");
      }
      if (!allowOutOfRange) {
        throw ParamOutOfRangeError(quoted + ": a checkbox is on, off, 1 or 0");
      }
      setting.value = static_cast<int32_t>(value);
      return setting;
    }
    // Parameter types without a case above can be declared and found by name, but not set from
    // text.
    default:
      throw ParamValueError(quoted + ": parameter " + quote(name) +
                            " takes no value from the command line");
  }
}

}  // namespace fxhost
