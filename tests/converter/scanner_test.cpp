#include "scanner.h"

#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "test_outputs.h"

namespace {

using qzconv::MemoryInput;
using qzconv::ParseReal;
using qzconv::ParseUnsigned;
using qzconv::testing::CountingInput;
using qzconv::Scanner;

TEST(ParseReal, AcceptsDecimalRealsOnly) {
  struct Case {
    const char* text;
    bool ok;
    double value;
  };
  const Case cases[] = {
      {"1", true, 1.0},          {"-2.5", true, -2.5},       {"1e-3", true, 1e-3},
      {"+.5", true, 0.5},        {"3.", true, 3.0},          {"1E+05", true, 1e5},
      {"-0", true, -0.0},        {"0.125", true, 0.125},     {"12.3", true, 12.3},
      {"1e-400", true, 0.0},     {"000012.50", true, 12.5},  {"-7.000", true, -7.0},
      {"nan", false, 0},         {"inf", false, 0},          {"-Infinity", false, 0},
      {"0x10", false, 0},        {"1.2e", false, 0},         {"1.2e-", false, 0},
      {"--1", false, 0},         {"+-1", false, 0},          {"++1", false, 0},
      {"abc", false, 0},         {"1.5abc", false, 0},       {"", false, 0},
      {"+", false, 0},           {"-", false, 0},            {".", false, 0},
      {"1e400", false, 0},       {"1,5", false, 0},          {"1.2.3", false, 0},
  };
  for (const auto& c : cases) {
    double v = 99;
    EXPECT_EQ(ParseReal(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  // Correctly rounded, as the C library reads it.
  double v = 0;
  ASSERT_TRUE(ParseReal("0.1", v));
  EXPECT_EQ(v, 0.1);
  ASSERT_TRUE(ParseReal("41.8264", v));
  EXPECT_EQ(v, 41.8264);
}

// Plain decimals take a shorter road; every one must read as the C library
// reads it, to the bit, on both sides of that road's 15-digit limit.
TEST(ParseReal, PlainDecimalsReadAsTheCLibraryReadsThem) {
  std::mt19937_64 rng(7);
  std::uniform_int_distribution<int> digitCount(1, 18), digit(0, 9), pick(0, 3);
  for (int k = 0; k < 200000; ++k) {
    std::string text;
    const int sign = pick(rng);
    if (sign == 1) text += '-';
    if (sign == 2) text += '+';
    const int n = digitCount(rng);
    const int dot = std::uniform_int_distribution<int>(-1, n)(rng);  // -1: none
    for (int i = 0; i < n; ++i) {
      if (i == dot) text += '.';
      text += static_cast<char>('0' + digit(rng));
    }
    if (dot == n) text += '.';
    double got = 99;
    ASSERT_TRUE(ParseReal(text, got)) << text;
    const double want = std::strtod(text.c_str(), nullptr);
    ASSERT_EQ(std::memcmp(&got, &want, sizeof got), 0) << text << ": " << got << " vs " << want;
  }
  for (const char* text : {"999999999999999", "9999999999999999", "0.000000000000001", ".000000000000001",
                           "-999999999999.999", "4503599627370497", "9007199254740993", "0.1000000000000001"}) {
    double got = 0;
    ASSERT_TRUE(ParseReal(text, got)) << text;
    EXPECT_EQ(got, std::strtod(text, nullptr)) << text;
  }
}

TEST(ParseUnsigned, AcceptsUnsignedIntegersOnly) {
  struct Case {
    const char* text;
    bool ok;
    uint64_t value;
  };
  const Case cases[] = {
      {"0", true, 0},         {"+7", true, 7},          {"65535", true, 65535},
      {"0012", true, 12},     {"18446744073709551615", true, UINT64_MAX},
      {"99999999999999999999999", false, 0},  {"18446744073709551616", false, 0},
      {"-1", false, 0},       {"1.0", false, 0},        {"1e3", false, 0},
      {"", false, 0},         {"+", false, 0},          {"x1", false, 0},
  };
  for (const auto& c : cases) {
    uint64_t v = 42;
    EXPECT_EQ(ParseUnsigned(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

// A number of 2^64 or more is too large, not another number: two ids
// 2^64 and 2^64 + 1 must not pass for one.
TEST(ReadUnsigned, TellsTooLargeFromNotANumber) {
  using qzconv::ReadUnsigned;
  using qzconv::UnsignedRead;
  struct Case {
    const char* text;
    UnsignedRead read;
  };
  const Case cases[] = {
      {"18446744073709551615", UnsignedRead::Ok},         {"+18446744073709551615", UnsignedRead::Ok},
      {"18446744073709551616", UnsignedRead::TooLarge},   {"18446744073709551617", UnsignedRead::TooLarge},
      {"000018446744073709551616", UnsignedRead::TooLarge}, {"99999999999999999999999", UnsignedRead::TooLarge},
      {"18446744073709551616x", UnsignedRead::NotANumber}, {"-18446744073709551616", UnsignedRead::NotANumber},
      {"1.8446744073709551616e19", UnsignedRead::NotANumber},
  };
  for (const auto& c : cases) {
    uint64_t v = 42;
    EXPECT_EQ(ReadUnsigned(c.text, v), c.read) << c.text;
    if (c.read != UnsignedRead::Ok) {
      EXPECT_EQ(v, 42u) << c.text << ": no value is stored";
    }
  }
}

std::vector<std::pair<std::string, uint64_t>> Tokens(const std::string& text, size_t buffer) {
  MemoryInput in(text);
  Scanner sc(in, buffer);
  std::vector<std::pair<std::string, uint64_t>> out;
  std::string_view t;
  while (sc.Next(t)) out.emplace_back(std::string(t), sc.line());
  return out;
}

TEST(Scanner, SplitsOnAnyWhiteSpaceAcrossBufferRefills) {
  std::string text;
  std::vector<std::string> expected;
  for (int i = 0; i < 500; ++i) {
    expected.push_back(std::to_string(i * 7919 % 100003) + "." + std::to_string(i));
    text += expected.back();
    text += (i % 7 == 0) ? "\r\n" : (i % 5 == 0) ? "\t \f\v" : " ";
  }
  for (size_t buffer : {64, 67, 100, 4096}) {
    const auto got = Tokens(text, buffer);
    ASSERT_EQ(got.size(), expected.size()) << buffer;
    for (size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].first, expected[i]) << buffer << " " << i;
  }
}

// What a reader makes of a text: each token with its line, and its value
// where it is a number. Either Next() and ParseReal(), or the one-pass
// NextPlainReal() first, as the text reader does.
struct Read {
  std::string token;
  uint64_t line;
  bool number;
  uint64_t bits;  // of the value: -0 and 0 differ
  bool operator==(const Read&) const = default;
};

std::vector<Read> ReadAll(const std::string& text, size_t buffer, bool onePass, int* fast = nullptr) {
  MemoryInput in(text);
  Scanner sc(in, buffer);
  std::vector<Read> out;
  for (;;) {
    std::string_view t;
    double v = 0;
    bool number;
    if (onePass && sc.NextPlainReal(v, t)) {
      number = true;
      if (fast) ++*fast;
    } else {
      if (!sc.Next(t)) break;
      number = ParseReal(t, v);
    }
    uint64_t bits = 0;
    if (number) std::memcpy(&bits, &v, sizeof bits);
    out.push_back({std::string(t), sc.line(), number, bits});
  }
  return out;
}

// Random tokens near the edges of a plain decimal (15 and 16 digits, points,
// signs, exponents, stray characters), with any white space between them and
// buffers that end inside them: the one-pass reading must agree exactly.
TEST(Scanner, OnePassReadsPlainNumbersAsNextAndParseRealDo) {
  std::mt19937_64 rng(20261216);
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const char* const spaces[] = {" ", "\n", "\r\n", "\t", "  \n ", "\v\f", " \n\n\n"};
  const std::string odd[] = {"e", "E5", "e-3", "+", "-", ".", "x", std::string(1, '\0'), "\xff", ",", "/", ":"};
  std::string text;
  for (int i = 0; i < 20000; ++i) {
    std::string t;
    const int sign = pick(0, 9);
    if (sign == 0) t += '+';
    else if (sign <= 3) t += '-';
    const int digits = pick(0, 3) == 0 ? pick(0, 20) : pick(1, 8);
    const int point = pick(-1, digits + 1);
    for (int d = 0; d < digits; ++d) {
      if (d == point) t += '.';
      t += static_cast<char>('0' + pick(0, 9));
    }
    if (point == digits || (point > digits && pick(0, 1))) t += '.';
    if (pick(0, 19) == 0) t.insert(static_cast<size_t>(pick(0, static_cast<int>(t.size()))), odd[pick(0, 11)]);
    if (pick(0, 49) == 0) t += '.';
    text += t;
    text += spaces[pick(0, 6)];
  }
  text += "12.5";  // a number ending the input, with nothing behind it
  for (size_t buffer : {size_t{64}, size_t{67}, size_t{100}, size_t{4096}, size_t{1} << 20}) {
    int fast = 0;
    const auto a = ReadAll(text, buffer, false), b = ReadAll(text, buffer, true, &fast);
    ASSERT_EQ(a.size(), b.size()) << buffer;
    for (size_t i = 0; i < a.size(); ++i) ASSERT_EQ(a[i], b[i]) << "buffer " << buffer << ", token " << i << " '" << a[i].token << "'";
    // Most plain numbers must take the one pass, or it proves little.
    EXPECT_GT(fast, buffer >= 4096 ? 12000 : 6000) << buffer;
  }
}

TEST(Scanner, CountsLines) {
  const auto got = Tokens("\n\n 1 2\r\n3\n\n\n4", 64);
  ASSERT_EQ(got.size(), 4u);
  EXPECT_EQ(got[0].second, 3u);
  EXPECT_EQ(got[1].second, 3u);
  EXPECT_EQ(got[2].second, 4u);
  EXPECT_EQ(got[3].second, 7u);
}

TEST(Scanner, OverlongTokenNeverParsesAndIsDroppedWhole) {
  // A run of zeros longer than the buffer would read as 0 if cut.
  const std::string text = "1 " + std::string(300, '0') + " 2.5";
  MemoryInput in(text);
  Scanner sc(in, 64);
  std::string_view t;
  double v = 0;
  ASSERT_TRUE(sc.Next(t));
  EXPECT_EQ(t, "1");
  ASSERT_TRUE(sc.Next(t));
  EXPECT_FALSE(ParseReal(t, v));
  ASSERT_TRUE(sc.Next(t));
  EXPECT_EQ(t, "2.5");
  EXPECT_FALSE(sc.Next(t));
}

TEST(Scanner, TellsWhetherOnlySpaceFollows) {
  {
    MemoryInput in("1 2e \n\t ");
    Scanner sc(in, 64);
    std::string_view t;
    ASSERT_TRUE(sc.Next(t));
    ASSERT_TRUE(sc.Next(t));
    EXPECT_EQ(t, "2e");
    EXPECT_TRUE(sc.OnlySpaceLeft());
  }
  {
    MemoryInput in("1 2e 3");
    Scanner sc(in, 64);
    std::string_view t;
    ASSERT_TRUE(sc.Next(t));
    ASSERT_TRUE(sc.Next(t));
    EXPECT_FALSE(sc.OnlySpaceLeft());
  }
  {
    // The over-long last token of a file cut off mid-write.
    const std::string text = "1 " + std::string(200, '9') + "x";
    MemoryInput in(text);
    Scanner sc(in, 64);
    std::string_view t;
    ASSERT_TRUE(sc.Next(t));
    ASSERT_TRUE(sc.Next(t));
    EXPECT_TRUE(sc.OnlySpaceLeft());
  }
}

// Gigabytes of one "token" (zero bytes from a broken disk) are not read to
// their end to tell that more than white space follows.
TEST(Scanner, LooksOnlySoFarIntoAnEndlessToken) {
  const std::string zeros(size_t{16} << 20, '\0');
  CountingInput in(zeros);
  Scanner sc(in, 4096);
  std::string_view t;
  ASSERT_TRUE(sc.Next(t));
  EXPECT_FALSE(sc.OnlySpaceLeft());
  EXPECT_LT(in.read, size_t{4} << 20);
}

// Nor gigabytes of white space where a frame should begin.
TEST(Scanner, NextWithinGivesUpAfterItsWhiteSpace) {
  const std::string blanks = std::string(size_t{16} << 20, ' ') + "ITEM:";
  for (uint64_t limit : {uint64_t{1000}, uint64_t{1} << 20}) {
    CountingInput in(blanks);
    Scanner sc(in, 4096);
    std::string_view t;
    EXPECT_FALSE(sc.NextWithin(t, limit));
    EXPECT_TRUE(sc.spaceExceeded());
    EXPECT_LT(in.read, limit + 8192);
  }
  {
    // Within the limit the token comes, across refills, on its line.
    const std::string text = std::string(5000, ' ') + "\n\n  ITEM: x";
    MemoryInput in(text);
    Scanner sc(in, 64);
    std::string_view t;
    ASSERT_TRUE(sc.NextWithin(t, 6000));
    EXPECT_EQ(t, "ITEM:");
    EXPECT_EQ(sc.line(), 3u);
    EXPECT_FALSE(sc.spaceExceeded());
    ASSERT_TRUE(sc.Next(t));
    EXPECT_EQ(t, "x");
    EXPECT_FALSE(sc.NextWithin(t, 6000));
    EXPECT_FALSE(sc.spaceExceeded());
  }
}

}  // namespace
