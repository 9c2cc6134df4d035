/*
 * Converts a legend between its text and a Legend, and looks for one next to a trajectory.
 * ReadLegendBeside derives the path, reads at most kLegendLimit bytes and passes them to
 * ParseLegend, which is strict: one bad line rejects the whole text.
 */
#include "legend.h"

#include "plain_file.h"

namespace qz {

namespace {

// "0" to "15", no sign, no leading zero: the codes exactly as written.
bool ParseCode(std::string_view s, size_t& code) {
  if (s.empty() || s.size() > 2 || (s.size() == 2 && s[0] == '0')) return false;
  size_t value = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    value = value * 10 + static_cast<size_t>(c - '0');
  }
  if (value > 15) return false;
  code = value;
  return true;
}

}  // namespace

bool ParseLegend(std::string_view text, Legend& legend) {
  // Parsing fills a local copy, so a rejected text leaves the caller's legend untouched. Empty
  // text is accepted and gives an empty legend.
  Legend read;
  bool unitSeen = false;
  size_t at = 0;
  while (at < text.size()) {
    const size_t end = text.find('\n', at);
    if (end == std::string_view::npos) return false;  // qzconv ends every line
    const std::string_view line = text.substr(at, end - at);
    at = end + 1;
    const size_t tab = line.find('\t');
    if (tab == std::string_view::npos) return false;
    const std::string_view key = line.substr(0, tab);
    const std::string_view value = line.substr(tab + 1);
    size_t code = 0;
    if (key == kLegendTimeUnitKey) {
      // An empty unit is refused because an empty timeUnit means that none was given.
      if (unitSeen || value.empty()) return false;
      unitSeen = true;
      read.timeUnit = value;
    } else if (ParseCode(key, code) && !read.named[code]) {
      read.named[code] = true;
      read.labels[code] = value;
    } else {
      return false;
    }
  }
  legend = std::move(read);
  return true;
}

std::string FormatLegend(const Legend& legend) {
  std::string text;
  // named decides, not the label: a named code with an empty label still gets its line.
  for (size_t code = 0; code < 16; ++code)
    if (legend.named[code]) text += std::to_string(code) + "\t" + legend.labels[code] + "\n";
  if (!legend.timeUnit.empty()) text += std::string(kLegendTimeUnitKey) + "\t" + legend.timeUnit + "\n";
  return text;
}

LegendFound ReadLegendBeside(const std::string& trajectory, Legend& legend) {
  std::string path = LegendPath(trajectory);
  // A trajectory itself called "run.legend" would map to its own path, so "run.legend.legend" is
  // read instead.
  if (path == trajectory) path += ".legend";
  std::string text;
  switch (ReadPlainFile(path, kLegendLimit, text)) {
    case PlainFileResult::NotPlain:
      return LegendFound::None;
    case PlainFileResult::Read:
      return ParseLegend(text, legend) ? LegendFound::Read : LegendFound::Invalid;
    case PlainFileResult::Cut:
    case PlainFileResult::CannotRead:
      break;
  }
  return LegendFound::Invalid;
}

}  // namespace qz
