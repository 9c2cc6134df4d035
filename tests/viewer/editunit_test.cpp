/*
 * Checks the conversions between typed text and numbers, and the parsing of lists such as
 * "1,3,5-7" that switch entries of a table. Number parsers answer bad text with an empty optional,
 * while list parsers change the caller's table as they go and report separately whether the whole
 * list was read. Each list case therefore checks both the report and the table left behind,
 * starting from a table that is all off.
 */
#include "editunit.h"

#include <cstdio>

#include <gtest/gtest.h>

namespace {

using namespace orbvue;

TEST(InputConversion, Integers) {
  // Leading blanks are accepted, trailing ones are not. Hexadecimal may fill all 32 bits, so
  // $FFFFFFFF reads as -1, while decimal 2147483648 is out of range.
  const std::pair<const char*, std::optional<int32_t>> cases[] = {
      {"12", 12},          {"  -7", -7},        {"+3", 3},           {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN}, {"$1F", 31},  {"0x10", 16},        {"$FFFFFFFF", -1},
      {"2147483648", std::nullopt}, {"12 ", std::nullopt}, {"", std::nullopt}, {" ", std::nullopt},
      {"1.0", std::nullopt}, {"1e3", std::nullopt}, {"--1", std::nullopt}, {"x", std::nullopt},
      {"99999999999999999999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToInt(text), value) << '"' << text << '"';
}

TEST(InputConversion, Reals) {
  // Unlike integers, reals may have blanks on both sides. Text that overflows, such as 1e999, is
  // refused rather than read as infinity.
  const std::pair<const char*, std::optional<double>> cases[] = {
      {"1.5", 1.5},  {" -2.25 ", -2.25}, {"1e-3", 1e-3}, {"+.5", 0.5},   {"3.", 3.0},     {"7", 7.0},
      {"1E+2", 100}, {"1,5", std::nullopt}, {"", std::nullopt}, {"e5", std::nullopt}, {"1e", std::nullopt},
      {"nan", std::nullopt}, {"inf", std::nullopt}, {"0x10", std::nullopt}, {"1.5x", std::nullopt},
      {"1e999", std::nullopt},
  };
  for (const auto& [text, value] : cases) EXPECT_EQ(StrToFloat(text), value) << '"' << text << '"';
}

TEST(InputConversion, ProposedRealsShowFifteenDigits) {
  // Plain notation holds down to 0.00001 and up to 15 whole digits; beyond that an exponent is
  // used, without a plus sign.
  const std::pair<double, const char*> cases[] = {
      {0.5, "0.5"},
      {1, "1"},
      {1e-20, "1E-20"},
      {1e20, "1E20"},
      {static_cast<double>(0.1f), "0.100000001490116"},
      {static_cast<double>(1.1f), "1.10000002384186"},
      {-2.5, "-2.5"},
      {0, "0"},
      {0.00001, "0.00001"},
      {0.000005, "5E-6"},
      {123456789012345.0, "123456789012345"},
      {1234567890123456.0, "1.23456789012346E15"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(FloatToStr(value), text) << value;
}

TEST(InputConversion, LengthsInHundredths) {
  // Digits past the second are cut toward zero, yet 0.29 must give 29 although 0.29 * 100 falls
  // just below 29 in a double. Values too large are held at INT32_MAX.
  const std::pair<double, int32_t> cases[] = {
      {1.239, 123}, {0.29, 29}, {-0.29, -29}, {2.5, 250}, {12.34, 1234}, {-1.239, -123}, {0.009, 0}, {1e12, INT32_MAX},
  };
  for (auto [units, hundredths] : cases) EXPECT_EQ(HundredthsFromUnits(units), hundredths) << units;
  // Every centre written with two decimals reads back as itself.
  for (int32_t c = -5000; c <= 5000; ++c) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", c * 0.01);
    ASSERT_EQ(HundredthsFromUnits(*StrToFloat(text)), c) << text;
  }
}

TEST(ListSyntax, ColourLists) {
  struct Case {
    const char* list;
    bool ok;
    std::vector<int> toggled;
  };
  // Entries toggle, so "3,3" cancels itself out. Ranges are clipped to the table, and a failure
  // keeps earlier items: "1,3," leaves 1 and 3 on.
  const Case cases[] = {
      {"1,3,5-7", true, {1, 3, 5, 6, 7}}, {"3,3", true, {}},     {"14-20", true, {14, 15}},
      {"16", true, {}},                   {"99", true, {}},     {"7-5", true, {}},
      {"1,3,", false, {1, 3}},            {"", false, {}},      {" 4", true, {4}},
      {"4 ", false, {}},                  {"-3", false, {}},    {"+3", true, {3}},
      {"1-2-3", false, {}},               {"2, 4", true, {2, 4}}, {"2 ,4", false, {}},
      {"-5-2", false, {}},                {"0-15", true, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15}},
  };
  for (const auto& c : cases) {
    std::array<bool, 16> table{};
    EXPECT_EQ(ToggleColorList(table, c.list), c.ok) << c.list;
    std::vector<int> on;
    for (int i = 0; i < 16; ++i)
      if (table[i]) on.push_back(i);
    EXPECT_EQ(on, c.toggled) << c.list;
  }
}

TEST(ListSyntax, MoleculeLists) {
  struct Case {
    const char* list;
    std::optional<std::string> message;
    std::vector<int> labelled;  // molecule numbers, of 10
  };
  // No message means success. A bad lower bound gets its own message in the first item, but the
  // general one in "5,x-2".
  const Case cases[] = {
      {"0", std::nullopt, {}},
      {"0-2", std::nullopt, {1, 2}},
      {"8-30", std::nullopt, {8, 9, 10}},
      {"1,3,5-7", std::nullopt, {1, 3, 5, 6, 7}},
      {"x-2,5", kInputListOfIntegersAs, {}},
      {"5,x-2", kInputListOfIntegers, {5}},
      {"2-x,5", kInputListOfIntegers, {}},
      {"4,", kInputListOfIntegers, {4}},
      {"11", std::nullopt, {}},
  };
  for (const auto& c : cases) {
    std::vector<uint8_t> labelled(10, 0);
    EXPECT_EQ(ToggleMoleculeList(labelled, c.list), c.message) << c.list;
    std::vector<int> on;
    for (int i = 0; i < 10; ++i)
      if (labelled[i]) on.push_back(i + 1);
    EXPECT_EQ(on, c.labelled) << c.list;
  }
}

}  // namespace
