// One table-driven command-line parser for the three programs.
//
// A program describes its options in a table; Parse() accepts "--name value",
// "--name=value", switches, an optional one-letter form ("-h"), "--" to end
// the options and "-" as an ordinary argument (standard input). Options may
// choose a mode (orbvue's --render, --export, ...) and may belong to some
// modes only; everything else is refused with a sentence naming the option,
// so a mistyped option never starts something the user did not ask for.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qz::cli {

struct Option {
  std::string_view name{};     // long name without "--"
  char shortName = 0;          // one-letter form, e.g. 'h' for "-h"; 0: none
  std::string_view value{};    // placeholder of its value in the usage ("DIR"); empty: a switch
  std::string_view help{};     // one line for the usage
  unsigned mode = 0;           // non-zero: giving it chooses this mode (one bit)
  unsigned modes = 0;          // modes it belongs to (bits); 0: every mode
  bool repeatable = false;     // may be given more than once (all values kept)
  bool optionsValue = false;   // its value is other options: the next word even when it starts with "--"
};

struct Given {
  const Option* option = nullptr;
  std::string value;
};

struct Parsed {
  unsigned mode = 0;                 // the chosen mode, else the default
  const Option* modeOption = nullptr;  // the option that chose it, if any
  std::vector<Given> given;          // in command-line order
  std::vector<std::string> positionals;

  bool Has(std::string_view name) const;
  // The value of an option given once, or nullptr.
  const std::string* Value(std::string_view name) const;
  // Every value of a repeatable option, in order.
  std::vector<std::string> Values(std::string_view name) const;
};

// Parses `args` (without the program name). `defaultMode` is the mode when no
// option chooses one. Returns false with a one-line `error` on an unknown
// option, a missing or unexpected value, two modes, an option that does not
// belong to the mode, or an option given twice that may be given once.
bool Parse(std::span<const Option> table, const std::vector<std::string>& args, unsigned defaultMode,
           Parsed& out, std::string& error);

// The options' lines of a usage text, aligned:
//   "  --size WxH       picture size in pixels"
std::string OptionsHelp(std::span<const Option> table);

// The options of a small tool that takes only --help and --version, and its
// usage text: `synopsis` followed by those options' lines.
std::span<const Option> ToolOptions();
std::string ToolUsage(std::string_view synopsis);
// Parses a small tool's command line: --help prints `usage` and gives 0,
// --version prints "PROGRAM (Orbvue) VERSION" and gives 0, an error is printed
// with the usage and gives 2; nothing when the run goes on, with the
// positionals in `out`.
std::optional<int> ParseToolArgs(const char* program, const std::string& usage, int argc, char** argv, Parsed& out);

// Strict conversions of option values: the whole text must be the number.
bool ParseInteger(std::string_view text, long long& value);
bool ParseReal(std::string_view text, double& value);  // finite, "." as the decimal point

}  // namespace qz::cli
