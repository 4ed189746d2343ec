// How the command line reads numbers: one syntax for every numeric option.
// A number is an optional '-', one or more digits and, where a fraction is
// allowed, a '.' with one or more digits after it. Nothing else: no '+',
// no spaces, no exponent, hex, "inf" or "nan". Each option keeps its own
// range check and message; a unit after the number (K, mm, ...) is the
// caller's to read from `rest`.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

struct NumberText {
  bool negative = false;
  std::string_view whole;     // digits before the point, never empty
  std::string_view fraction;  // digits after it; empty when there is no point
  std::string_view rest;      // what follows the number
};

// The number at the start of `text`, or nullopt when it starts with none.
std::optional<NumberText> scan_number(std::string_view text);

// `text` as a whole number scaled by 10^decimals ("2.5" with 1 gives 25),
// with at most `decimals` digits after the point and nothing after the
// number; nullopt otherwise or past int64_t.
std::optional<int64_t> read_fixed(std::string_view text, int decimals);

inline std::optional<int64_t> read_whole(std::string_view text) {
  return read_fixed(text, 0);
}

// `text` as a finite decimal. Without `unit`, nothing may follow the
// number; with it, `*unit` gets whatever does ("0.1mm" gives 0.1 and
// "mm"), possibly empty.
std::optional<double> read_decimal(std::string_view text,
                                   std::string_view* unit = nullptr);
