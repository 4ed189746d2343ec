// The command line's number reader on its own: what it takes, what it
// refuses, and the edges of int64_t.
#include "number.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

namespace {

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

// Texts no numeric option takes, whatever its range.
const char* const kNotNumbers[] = {
    "",    "+1",  " 1",   "1 ",  "-",   "+",    "1.",  ".5",   "-.5", "1..2", "1.2.3",
    "1e3", "1E3", "0x10", "inf", "nan", "-inf", "--1", "1-",   "١",   "1,5",  "\t1",
    "1\n", "0b1", "1_0",  "- 1", "+0",  "1.e2", "e",   "1.5x", "x1",
};

// read_fixed has room for 3 decimals here, so texts such as ".5" or "1." are refused for their
// form and not for too many digits. The quotes in the failure message make blank, tab and newline
// texts visible.
TEST(NumberReader, RefusesAnythingButPlainDecimals) {
  for (const char* t : kNotNumbers) {
    EXPECT_EQ(read_whole(t), std::nullopt) << "'" << t << "'";
    EXPECT_EQ(read_fixed(t, 3), std::nullopt) << "'" << t << "'";
    EXPECT_EQ(read_decimal(t), std::nullopt) << "'" << t << "'";
  }
}

TEST(NumberReader, WholeAndFixedNumbers) {
  // want is the text's value times ten to the power of decimals, held exactly in an int64_t: "2"
  // at 1 decimal gives 20, "-3.1" gives -31. A value one past kMax or kMin must be refused rather
  // than wrap around.
  struct Case {
    const char* text;
    int decimals;
    std::optional<int64_t> want;
  } cases[] = {
      {"0", 0, 0},
      {"-0", 0, 0},
      {"007", 0, 7},
      {"255", 0, 255},
      {"-12", 0, -12},
      {"1.5", 0, std::nullopt},  // no fraction allowed
      {"2.5", 1, 25},
      {"2", 1, 20},
      {"2.55", 1, std::nullopt},  // one decimal too many
      {"0.05", 2, 5},
      {"-3.1", 1, -31},
      {"9223372036854775807", 0, kMax},
      {"9223372036854775808", 0, std::nullopt},
      {"-9223372036854775808", 0, kMin},
      {"-9223372036854775809", 0, std::nullopt},
      {"922337203685477580.7", 1, kMax},
      {"922337203685477580.8", 1, std::nullopt},
      {"000000000000000000000000000001", 0, 1},
      {"99999999999999999999999999999", 0, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(read_fixed(c.text, c.decimals), c.want) << c.text << " with " << c.decimals;
}

TEST(NumberReader, DecimalsAndUnits) {
  EXPECT_EQ(read_decimal("0.5"), 0.5);
  EXPECT_EQ(read_decimal("-2.25"), -2.25);
  EXPECT_EQ(read_decimal("10"), 10.0);
  // Exactly the nearest double, as the C library reads it.
  EXPECT_EQ(read_decimal("0.1"), 0.1);
  // A 1 with 400 zeros is beyond the largest double, about 1.8e308, and must be refused rather
  // than come back as infinity.
  EXPECT_EQ(read_decimal("1" + std::string(400, '0')), std::nullopt);
  EXPECT_EQ(read_decimal("1mm"), std::nullopt);  // a unit only when asked for

  struct Case {
    const char* text;
    std::optional<double> want;
    const char* unit;
  } cases[] = {
      {"0.1mm", 0.1, "mm"}, {"2in", 2.0, "in"}, {"3", 3.0, ""},     {"1.5px", 1.5, "px"},
      {"-1mm", -1.0, "mm"}, {"+1mm", std::nullopt, ""}, {"mm", std::nullopt, ""},
      {"1.mm", std::nullopt, ""}, {".1mm", std::nullopt, ""}, {"1e2mm", 1.0, "e2mm"},
  };
  for (const Case& c : cases) {
    // Starting from a text no case expects shows that the reader sets the unit itself, to empty
    // for "3". After a refusal the unit is not checked.
    std::string_view unit = "unset";
    EXPECT_EQ(read_decimal(c.text, &unit), c.want) << c.text;
    if (c.want) {
      EXPECT_EQ(unit, c.unit) << c.text;
    }
  }
}

TEST(NumberReader, ScanSplitsTheParts) {
  // The parts come back as written: the fraction keeps its trailing zero, the sign is a flag of
  // its own and the K is left for the caller to judge.
  const std::optional<NumberText> n = scan_number("-12.50K");
  ASSERT_TRUE(n);
  EXPECT_TRUE(n->negative);
  EXPECT_EQ(n->whole, "12");
  EXPECT_EQ(n->fraction, "50");
  EXPECT_EQ(n->rest, "K");
}

}  // namespace
