/*
 * Checks the command-line parser against a small option table of its own. Parse takes the table,
 * the words and a default mode, and fills a Parsed or gives an error. Digest flattens a Parsed
 * into one line, so a table of cases can compare successes and errors alike as text. The help text
 * and the strict number readers are tested separately.
 */
#include "options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using qz::cli::Option;

// One bit for each mode, so that an option's modes can name several at once, as size does with
// kRender | kExport.
enum : unsigned { kWindow = 1, kRender = 2, kExport = 4, kInfo = 8 };

// An option with mode selects that mode; one with modes is accepted only in those, and with
// neither it goes with every mode. Without value it is a plain flag. The help test prints the
// first three rows, so a change there changes its expected text.
constexpr Option kTable[] = {
    {.name = "help", .shortName = 'h', .help = "print this help"},
    {.name = "render", .value = "DIR", .help = "draw scenes", .mode = kRender},
    {.name = "export", .value = "OUT", .help = "one picture", .mode = kExport},
    {.name = "info", .help = "facts", .mode = kInfo},
    {.name = "scenes", .value = "A-B", .help = "scenes", .modes = kRender},
    {.name = "scene", .value = "N", .help = "one scene", .modes = kExport},
    {.name = "size", .value = "WxH", .help = "picture size", .modes = kRender | kExport},
    {.name = "set", .value = "LINE", .help = "a settings line", .repeatable = true},
    {.name = "overwrite", .help = "replace frames", .modes = kRender},
    {.name = "convert", .value = "OPTIONS", .help = "another program's options", .optionsValue = true},
};

struct Case {
  std::vector<std::string> args;
  bool ok;
  std::string expect;  // the error, or a digest of what was parsed
};

// "mode=2 render=out size=10x10 | f.qz" from a successful parse.
std::string Digest(const qz::cli::Parsed& p) {
  std::string s = "mode=" + std::to_string(p.mode);
  // Options appear in the order given, the one that selects the mode included. A flag has an empty
  // value, so -h shows as help=.
  for (const auto& g : p.given) s += " " + std::string(g.option->name) + "=" + g.value;
  s += " |";
  for (const auto& a : p.positionals) s += " " + a;
  return s;
}

TEST(Options, ParsesOrRefusesWithAReason) {
  // The -1 after --scene is taken as its value, so the complaint is about the mode, whereas
  // --export after --render counts as a missing value. Modes are checked whatever the order of the
  // words: --size before --info is refused too.
  const Case cases[] = {
      {{"f.qz"}, true, "mode=1 | f.qz"},
      {{"--render", "out", "f.qz"}, true, "mode=2 render=out | f.qz"},
      {{"--render=out", "--size=10x10", "f.qz"}, true, "mode=2 render=out size=10x10 | f.qz"},
      {{"f.qz", "--export", "a.png", "--scene", "3"}, true, "mode=4 export=a.png scene=3 | f.qz"},
      {{"-h"}, true, "mode=1 help= |"},
      {{"--set", "alpha : 3", "--set=beta : 4", "-"}, true, "mode=1 set=alpha : 3 set=beta : 4 | -"},
      {{"--", "--render", "-x"}, true, "mode=1 | --render -x"},
      {{"--render", "out", "--scene", "-1"}, false, "--scene does not go with --render (only with --export)"},
      {{"--render", "out", "--render", "out"}, false, "--render is given twice"},
      {{"--rendr", "out", "f.qz"}, false, "unknown option '--rendr' (did you mean --render?)"},
      {{"-v"}, false, "unknown option '-v'"},
      {{"--colour"}, false, "unknown option '--colour'"},
      {{"--render"}, false, "--render needs a value: --render DIR"},
      {{"--render", "--export", "x.png"}, false, "--render needs a value: --render DIR"},
      {{"--info=yes"}, false, "--info takes no value"},
      // A value that is options itself is the next word, whatever it is.
      {{"--convert", "--color type", "f.dump"}, true, "mode=1 convert=--color type | f.dump"},
      {{"--convert", "--info", "f.dump"}, true, "mode=1 convert=--info | f.dump"},
      {{"--convert"}, false, "--convert needs a value: --convert OPTIONS"},
      {{"--info", "--export", "x.png"}, false, "--info and --export cannot be used together"},
      {{"--scenes", "1-2", "f.qz"}, false, "--scenes needs --render"},
      {{"--size", "1x1", "--info"}, false, "--size does not go with --info (only with --render or --export)"},
      {{"--info", "--overwrite"}, false, "--overwrite does not go with --info (only with --render)"},
  };
  for (const Case& c : cases) {
    qz::cli::Parsed parsed;
    std::string error;
    const bool ok = qz::cli::Parse(kTable, c.args, kWindow, parsed, error);
    std::string joined;
    // Brackets show where each word ends, as some contain spaces.
    for (const auto& a : c.args) joined += "[" + a + "]";
    EXPECT_EQ(ok, c.ok) << joined << " " << error;
    // The actual result picks what is compared, so a case that wrongly fails shows its error
    // beside the expected digest.
    EXPECT_EQ(ok ? Digest(parsed) : error, c.expect) << joined;
  }
}

TEST(Options, ValuesAndLookups) {
  qz::cli::Parsed p;
  std::string error;
  ASSERT_TRUE(qz::cli::Parse(kTable, {"--set", "a : 1", "--export", "x.bmp", "--set", "b : 2"}, kWindow, p, error));
  EXPECT_EQ(p.modeOption->name, "export");
  // Value gives null for an option that was not given, so this must hold before the pointer is
  // followed.
  ASSERT_NE(p.Value("export"), nullptr);
  EXPECT_EQ(*p.Value("export"), "x.bmp");
  EXPECT_EQ(p.Value("scene"), nullptr);
  EXPECT_EQ(p.Values("set"), (std::vector<std::string>{"a : 1", "b : 2"}));
  EXPECT_FALSE(p.Has("info"));
}

TEST(Options, HelpLinesAreAligned) {
  // The longest entry, --render DIR, has 12 characters and two spaces follow it; -h, --help has 10
  // and gets four.
  const std::string help = qz::cli::OptionsHelp(std::span<const Option>(kTable, 3));
  EXPECT_EQ(help,
            "  -h, --help    print this help\n"
            "  --render DIR  draw scenes\n"
            "  --export OUT  one picture\n");
}

TEST(Options, StrictNumbers) {
  struct IntCase {
    const char* text;
    bool ok;
    long long value;
  };
  // Only the first element names its type, which is enough for the list's type to be deduced. The
  // 0 in refused rows is a filler that is not compared. The last text exceeds the range of long
  // long, about 9.2e18.
  for (const IntCase& c : {IntCase{"12", true, 12}, {"+7", true, 7}, {"-3", true, -3}, {"", false, 0},
                           {"+", false, 0}, {"+-3", false, 0}, {"1x", false, 0}, {" 1", false, 0},
                           {"99999999999999999999", false, 0}}) {
    long long v = 0;
    EXPECT_EQ(qz::cli::ParseInteger(c.text, v), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
  struct RealCase {
    const char* text;
    bool ok;
    double value;
  };
  // The C library's strtod would accept inf, nan and 0x10; here they are refused. 1e999 is well
  // formed but beyond a double's range, about 1.8e308.
  for (const RealCase& c : {RealCase{"0.5", true, 0.5}, {"+1e3", true, 1000}, {"-2.25", true, -2.25},
                            {"1,5", false, 0}, {"inf", false, 0}, {"nan", false, 0}, {"1e999", false, 0},
                            {"0x10", false, 0}, {"", false, 0}}) {
    double v = 0;
    EXPECT_EQ(qz::cli::ParseReal(c.text, v), c.ok) << c.text;
    if (c.ok) {
      // Exact comparison works because 0.5, 1000 and -2.25 have exact binary forms.
      EXPECT_EQ(v, c.value) << c.text;
    }
  }
}

}  // namespace
