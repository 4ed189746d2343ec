/*
 * Parses decimal text under one strict grammar: an optional minus, digits, then optionally a point
 * with more digits. scan_number only splits the text and leaves what follows the number in rest.
 * read_fixed builds a scaled integer from those pieces, while read_decimal converts the matched
 * prefix to a double.
 */
#include "number.h"

#include <charconv>
#include <cmath>
#include <limits>

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }

size_t digits_from(std::string_view s, size_t i) {
  while (i < s.size() && is_digit(s[i])) ++i;
  return i;
}

}  // namespace

std::optional<NumberText> scan_number(std::string_view text) {
  NumberText n;
  size_t i = 0;
  if (i < text.size() && text[i] == '-') n.negative = true, ++i;
  const size_t whole_end = digits_from(text, i);
  // A digit must come first, so "", "-", "+5" and ".5" are refused.
  if (whole_end == i) return std::nullopt;
  n.whole = text.substr(i, whole_end - i);
  i = whole_end;
  if (i < text.size() && text[i] == '.') {
    const size_t frac_end = digits_from(text, i + 1);
    // "1." is no number, and neither is "1.mm".
    if (frac_end == i + 1) return std::nullopt;
    n.fraction = text.substr(i + 1, frac_end - i - 1);
    i = frac_end;
  }
  n.rest = text.substr(i);
  return n;
}

std::optional<int64_t> read_fixed(std::string_view text, int decimals) {
  const std::optional<NumberText> n = scan_number(text);
  if (!n || !n->rest.empty() || n->fraction.size() > static_cast<size_t>(decimals))
    return std::nullopt;
  // Accumulated as a negative number, which reaches INT64_MIN too.
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  int64_t v = 0;
  auto push = [&v](int digit) {
    // Division truncates toward zero, rounding this negative bound up, so the test is exact and
    // runs before anything overflows: at -922337203685477580, digit 8 passes and 9 fails.
    if (v < (kMin + digit) / 10) return false;
    v = v * 10 - digit;
    return true;
  };
  for (const char c : n->whole)
    if (!push(c - '0')) return std::nullopt;
  // Missing places count as zeros: "1.5" with two decimals gives 150.
  for (int k = 0; k < decimals; ++k)
    if (!push(static_cast<size_t>(k) < n->fraction.size() ? n->fraction[k] - '0' : 0))
      return std::nullopt;
  if (n->negative) return v;
  // INT64_MIN has no positive counterpart, so negating it would overflow.
  if (v == kMin) return std::nullopt;
  return -v;
}

std::optional<double> read_decimal(std::string_view text, std::string_view* unit) {
  const std::optional<NumberText> n = scan_number(text);
  if (!n || (unit == nullptr && !n->rest.empty())) return std::nullopt;
  // Exponents stay outside the prefix: "1e5" is 1 with rest "e5".
  const std::string_view number = text.substr(0, text.size() - n->rest.size());
  double v = 0;
  // from_chars reads the same syntax in every locale.
  const auto [end, ec] = std::from_chars(number.data(), number.data() + number.size(), v);
  if (ec != std::errc() || end != number.data() + number.size() || !std::isfinite(v))
    return std::nullopt;
  if (unit != nullptr) *unit = n->rest;
  return v;
}
