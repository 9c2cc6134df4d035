/*
 * Parses command lines against a table of Option entries and builds the help text from the same
 * table. Parse goes through the arguments once, recording positionals and given options, and
 * checks only afterwards whether each option suits the mode that was chosen. Parsed keeps pointers
 * into the table, so the table must outlive it. ParseToolArgs wraps this for programs that have
 * just the options of ToolOptions.
 */
#include "options.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>

#include "qz_version.h"

namespace qz::cli {

namespace {

std::string Dashed(const Option& o) { return "--" + std::string(o.name); }

// Counts the insertions, deletions and substitutions that turn a into b, keeping a single row of
// the usual table. "rendr" to "render" gives 1.
size_t EditDistance(std::string_view a, std::string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    // The value up and to the left is overwritten as the row is updated in place, so it is carried
    // along in diagonal.
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

// " (did you mean --render?)" for a near miss, else "".
std::string Suggestion(std::span<const Option> table, std::string_view name) {
  const Option* best = nullptr;
  // Starting at 3 allows at most two edits. The distance must also be below the length of the
  // option's name, or a two-letter name would be suggested for any other two letters. On a tie the
  // earlier table entry wins.
  size_t bestDistance = 3;
  for (const Option& o : table) {
    const size_t d = EditDistance(name, o.name);
    if (d < bestDistance && d < o.name.size()) {
      best = &o;
      bestDistance = d;
    }
  }
  return best ? " (did you mean " + Dashed(*best) + "?)" : "";
}

// "--render" or "--render or --export" or "--render, --export or --movie".
std::string ModeList(std::span<const Option> table, unsigned modes) {
  std::vector<std::string> names;
  for (const Option& o : table)
    if (o.mode != 0 && (o.mode & modes) != 0) names.push_back(Dashed(o));
  std::string s;
  for (size_t k = 0; k < names.size(); ++k) {
    if (k > 0) s += k + 1 == names.size() ? " or " : ", ";
    s += names[k];
  }
  return s;
}

}  // namespace

bool Parsed::Has(std::string_view name) const {
  return std::any_of(given.begin(), given.end(), [&](const Given& g) { return g.option->name == name; });
}

const std::string* Parsed::Value(std::string_view name) const {
  // Searching from the back makes the last occurrence of a repeatable option count. The pointer
  // refers into given and holds only while that is unchanged.
  for (auto it = given.rbegin(); it != given.rend(); ++it)
    if (it->option->name == name) return &it->value;
  return nullptr;
}

std::vector<std::string> Parsed::Values(std::string_view name) const {
  std::vector<std::string> values;
  for (const Given& g : given)
    if (g.option->name == name) values.push_back(g.value);
  return values;
}

bool Parse(std::span<const Option> table, const std::vector<std::string>& args, unsigned defaultMode,
           Parsed& out, std::string& error) {
  out = Parsed{};
  out.mode = defaultMode;
  bool optionsEnded = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    // A lone "-" is a positional, but "-5" is looked up as an option unless "--" came before it.
    if (optionsEnded || a.size() < 2 || a[0] != '-') {
      out.positionals.push_back(a);
      continue;
    }
    if (a == "--") {
      optionsEnded = true;
      continue;
    }
    const Option* option = nullptr;
    std::string shown;  // the option as the user wrote it, for messages
    std::string value;
    bool inlineValue = false;
    if (a[1] == '-') {
      const size_t eq = a.find('=');
      // The first '=' ends the name, so "--out=a=b" gives the name "out" and the value "a=b".
      const std::string_view name = std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      shown = "--" + std::string(name);
      for (const Option& o : table)
        if (o.name == name) option = &o;
      if (!option) {
        error = "unknown option '" + shown + "'" + Suggestion(table, name);
        return false;
      }
      if (eq != std::string::npos) {
        inlineValue = true;
        value = a.substr(eq + 1);
      }
    } else {
      shown = a;
      // Short options are neither bundled nor joined to a value: "-ab" matches nothing and is
      // reported as unknown.
      if (a.size() == 2)
        for (const Option& o : table)
          if (o.shortName != 0 && o.shortName == a[1]) option = &o;
      if (!option) {
        error = "unknown option '" + a + "'";
        return false;
      }
    }

    // An empty value text in the table marks an option that takes none.
    if (option->value.empty()) {
      if (inlineValue) {
        error = shown + " takes no value";
        return false;
      }
    } else if (!inlineValue) {
      // A following option is not taken as the value: "--render --export x"
      // is a forgotten folder, not a folder named "--export".
      if (i + 1 >= args.size() ||
          (!option->optionsValue && args[i + 1].size() > 2 && args[i + 1].compare(0, 2, "--") == 0)) {
        error = shown + " needs a value: " + shown + " " + std::string(option->value);
        return false;
      }
      // Advancing i keeps the value from being parsed again as an argument. Values such as "-5"
      // and "--" do get here, as only longer words starting with "--" are refused above.
      value = args[++i];
    }

    // This runs before the option is recorded, so Has sees earlier occurrences only. It compares
    // long names, so a short and a long spelling count as the same option.
    if (!option->repeatable && out.Has(option->name)) {
      error = Dashed(*option) + " is given twice";
      return false;
    }
    if (option->mode != 0) {
      if (out.modeOption && out.modeOption != option) {
        error = Dashed(*out.modeOption) + " and " + Dashed(*option) + " cannot be used together";
        return false;
      }
      out.modeOption = option;
      out.mode = option->mode;
    }
    out.given.push_back(Given{option, std::move(value)});
  }

  // This check has to wait for the end of the arguments, because the option that sets the mode may
  // come after those that depend on it.
  for (const Given& g : out.given) {
    const Option& o = *g.option;
    // modes is a bit mask and 0 means no restriction. With modes 6, mode 2 passes (6 & 2 = 2) and
    // mode 1 is refused (6 & 1 = 0).
    if (o.mode != 0 || o.modes == 0 || (o.modes & out.mode) != 0) continue;
    // The list is empty when no option in the table selects a fitting mode, so the messages have a
    // wording without it.
    const std::string home = ModeList(table, o.modes);
    if (out.modeOption)
      error = Dashed(o) + " does not go with " + Dashed(*out.modeOption) + (home.empty() ? "" : " (only with " + home + ")");
    else
      error = Dashed(o) + (home.empty() ? " is not used here" : " needs " + home);
    return false;
  }
  return true;
}

std::string OptionsHelp(std::span<const Option> table) {
  std::vector<std::string> heads;
  size_t width = 0;
  for (const Option& o : table) {
    std::string head = "  ";
    if (o.shortName != 0) head += std::string("-") + o.shortName + ", ";
    head += Dashed(o);
    if (!o.value.empty()) head += " " + std::string(o.value);
    width = std::max(width, head.size());
    heads.push_back(std::move(head));
  }
  std::string text;
  for (size_t k = 0; k < heads.size(); ++k) {
    text += heads[k];
    // The help texts line up two columns after the longest head: with width 20, a head of 8
    // characters gets 14 spaces.
    text.append(width + 2 - heads[k].size(), ' ');
    text += table[k].help;
    text += '\n';
  }
  return text;
}

namespace {

// A leading "+" is allowed, as the shell's tools allow it, but not "+-5".
bool SkipPlus(const char*& b, const char* e) {
  // std::from_chars accepts a leading minus but no plus, so the plus is removed first.
  if (b != e && *b == '+') {
    ++b;
    if (b != e && (*b == '+' || *b == '-')) return false;
  }
  return b != e;
}

}  // namespace

bool ParseInteger(std::string_view text, long long& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (!SkipPlus(b, e)) return false;
  const auto r = std::from_chars(b, e, value);
  // The whole text must be used up: "12x" stops at the x and fails, though value may already hold
  // 12. Callers should use value only after true.
  return r.ec == std::errc() && r.ptr == e;
}

bool ParseReal(std::string_view text, double& value) {
  const char* b = text.data();
  const char* e = b + text.size();
  if (!SkipPlus(b, e)) return false;
  const auto r = std::from_chars(b, e, value, std::chars_format::general);
  // std::from_chars also reads "inf" and "nan", which isfinite turns away.
  return r.ec == std::errc() && r.ptr == e && std::isfinite(value);
}

std::span<const Option> ToolOptions() {
  // Static storage keeps the returned span, and the option pointers in a Parsed, valid after the
  // call.
  static constexpr Option kOptions[] = {
      {.name = "help", .shortName = 'h', .help = "print this help and exit"},
      {.name = "version", .help = "print the version and exit"},
  };
  return kOptions;
}

std::string ToolUsage(std::string_view synopsis) {
  return std::string(synopsis) + "\nOptions:\n" + OptionsHelp(ToolOptions());
}

// The result is an exit code for the caller to return, 2 for a usage error and 0 after help or
// version; no value means carry on. Positionals are left for the caller to check.
std::optional<int> ParseToolArgs(const char* program, const std::string& usage, int argc, char** argv, Parsed& out) {
  std::string error;
  if (!Parse(ToolOptions(), std::vector<std::string>(argv + 1, argv + argc), 1, out, error)) {
    std::fprintf(stderr, "%s: %s\n%s", program, error.c_str(), usage.c_str());
    return 2;
  }
  if (out.Has("help")) {
    std::fputs(usage.c_str(), stdout);
    return 0;
  }
  if (out.Has("version")) {
    std::printf("%s (Orbvue) %s\n", program, QZ_VERSION);
    return 0;
  }
  return std::nullopt;
}

}  // namespace qz::cli
