/*
 * Reads the option values that set elements, colours, ball sizes and bond cut-offs, and works out
 * what they mean for the kinds of atoms in an input. The four parsers share one splitter of
 * "KEY=VALUE" items and differ in how they check keys and read values. PlanKinds takes the parsed
 * lists and settles the elements first, because labels, colours, sizes and cut-offs all look at
 * them. When automatic bonds lack an element it only sets a flag, and TakeSceneCutoffs later fills
 * both cut-off tables from measured distances. CutoffText turns the input-unit table back into
 * option text.
 */
#include "appearance.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <unordered_map>

#include "legend.h"
#include "options.h"
#include "scanner.h"

namespace qzconv {

namespace {

// Strips blanks and tabs only, so a line break stays part of the text. The result is a view into
// the same characters, not a copy.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// "KEY=VALUE,KEY=VALUE" into trimmed pairs; keys are not empty and not
// repeated (by `same`).
template <class Same>
bool SplitMap(std::string_view text, std::vector<std::pair<std::string_view, std::string_view>>& items,
              std::string& error, Same same) {
  // The pairs are views into `text` and hold only as long as its characters do; the parsers copy
  // what they keep into strings.
  items.clear();
  size_t p = 0;
  // One pass per item; the last is the one with no comma after it. A trailing comma, as in "1=O,",
  // leads to one more pass over an empty rest and is refused, and so is an empty `text`.
  for (;;) {
    const size_t comma = text.find(',', p);
    const std::string_view item = Trim(text.substr(p, comma == std::string_view::npos ? std::string_view::npos : comma - p));
    // The first '=' splits the item, so "A=B=C" gives the key "A" and the value "B=C".
    const size_t eq = item.find('=');
    if (item.empty()) {
      error = "an empty item";
      return false;
    }
    if (eq == std::string_view::npos) {
      error = "'" + Printable(item) + "' has no '='";
      return false;
    }
    const std::string_view key = Trim(item.substr(0, eq)), value = Trim(item.substr(eq + 1));
    if (key.empty()) {
      error = "'" + Printable(item) + "' names nothing before its '='";
      return false;
    }
    if (value.empty()) {
      error = "'" + Printable(item) + "' has no value after its '='";
      return false;
    }
    // Compared through `same` because equal keys need not be equal text: for cut-offs "O-H" and
    // "H-O" are one key.
    for (const auto& [k, v] : items) {
      if (same(k, key)) {
        error = "'" + Printable(key) + "' is given twice";
        return false;
      }
    }
    items.emplace_back(key, value);
    if (comma == std::string_view::npos) return true;
    p = comma + 1;
  }
}

bool SameKey(std::string_view a, std::string_view b) { return a == b; }

// A length of 0 or more, as --scale takes numbers.
bool ReadLength(std::string_view text, double& value) { return qz::cli::ParseReal(text, value) && value >= 0; }

// The pair "A-B" of a cut-off: split at its first '-'.
bool SplitPair(std::string_view key, std::string_view& a, std::string_view& b) {
  // With more than one dash the rest goes to the second name: "A-B-C" gives "A" and "B-C". A kind
  // whose own name holds a '-' therefore cannot come first in a pair.
  const size_t dash = key.find('-');
  if (dash == std::string_view::npos) return false;
  a = Trim(key.substr(0, dash));
  b = Trim(key.substr(dash + 1));
  return !a.empty() && !b.empty();
}

// Pairs are equal in either order. A key that is no pair is compared as plain text, which leaves
// ParseCutoffList to report its shape. Spelling is all that counts here: "1-2" and "O-H" differ
// even when they mean the same kinds.
bool SamePair(std::string_view x, std::string_view y) {
  std::string_view xa, xb, ya, yb;
  if (!SplitPair(x, xa, xb) || !SplitPair(y, ya, yb)) return x == y;
  return (xa == ya && xb == yb) || (xa == yb && xb == ya);
}

// Does an option's key name this kind: by its name, or by its element?
bool Names(std::string_view key, const AtomType& kind, const Element* element) {
  // The exact name is tried first. The null test below matters: a key that is no element also
  // looks up as null, and would otherwise match every kind without an element.
  if (key == kind.name) return true;
  return element != nullptr && FindElement(key, true) == element;
}

// The shortest text that reads back as exactly this number.
std::string Shortest(double v) {
  // The shortest round-trip form of a double takes at most 24 characters, so 32 are enough.
  // to_chars writes no terminating zero, hence the string built from two pointers.
  char buf[32];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  return std::string(buf, r.ptr);
}

}  // namespace

bool ParseElementMap(std::string_view text, std::vector<std::pair<std::string, std::string>>& out,
                     std::string& error) {
  std::vector<std::pair<std::string_view, std::string_view>> items;
  if (!SplitMap(text, items, error, SameKey)) return false;
  // Cleared only once the list has split, so a malformed list leaves `out` as it was. A bad value
  // further on leaves the items before it, so `out` counts only when the result is true.
  out.clear();
  for (const auto& [key, value] : items) {
    const Element* e = FindElement(value, true);
    if (e == nullptr) {
      error = "'" + Printable(value) + "' is not an element symbol";
      return false;
    }
    // Stores the symbol as the element table spells it, not as it was typed, since PlanKinds looks
    // it up again with the other flag.
    out.emplace_back(std::string(key), e->symbol);
  }
  return true;
}

bool ParseColorMap(std::string_view text, std::vector<std::pair<std::string, int>>& out, std::string& error) {
  std::vector<std::pair<std::string_view, std::string_view>> items;
  if (!SplitMap(text, items, error, SameKey)) return false;
  out.clear();
  for (const auto& [key, value] : items) {
    long long code = -1;
    // PlanKinds uses the code as an index into tables of 16 without checking it again, so this
    // range must hold here.
    if (!qz::cli::ParseInteger(value, code) || code < 0 || code > 15) {
      error = "'" + Printable(value) + "' is not a colour code from 0 to 15";
      return false;
    }
    out.emplace_back(std::string(key), static_cast<int>(code));
  }
  return true;
}

bool ParseRadiusMap(std::string_view text, std::vector<std::pair<std::string, double>>& out, std::string& error) {
  std::vector<std::pair<std::string_view, std::string_view>> items;
  if (!SplitMap(text, items, error, SameKey)) return false;
  out.clear();
  for (const auto& [key, value] : items) {
    double r = 0;
    if (!ReadLength(value, r)) {
      error = "'" + Printable(value) + "' is not a size of 0 or more";
      return false;
    }
    out.emplace_back(std::string(key), r);
  }
  return true;
}

bool ParseCutoffList(std::string_view text, std::vector<CutoffItem>& out, std::string& error) {
  std::vector<std::pair<std::string_view, std::string_view>> items;
  if (!SplitMap(text, items, error, SamePair)) return false;
  out.clear();
  for (const auto& [key, value] : items) {
    CutoffItem item;
    std::string_view a, b;
    // SplitMap only made sure that the key is not empty and not repeated; "12=1.5" and "O-=1" are
    // caught here.
    if (!SplitPair(key, a, b)) {
      error = "'" + Printable(key) + "' is not a pair of types like 1-2 or O-H";
      return false;
    }
    if (!ReadLength(value, item.cutoff)) {
      error = "'" + Printable(value) + "' is not a distance of 0 or more";
      return false;
    }
    item.a = a;
    item.b = b;
    out.push_back(std::move(item));
  }
  return true;
}

KindPlan PlanKinds(const std::vector<AtomType>& kinds, bool elementsNamed, const AppearanceOptions& o, bool scaled,
                   double scale) {
  KindPlan plan;
  const size_t n = kinds.size();
  // The factor from the input's units to the trajectory's.
  const double unit = scaled ? scale : 1.0;

  // Elements: the input's own, else --elements (a dump that names its
  // elements keeps them).
  plan.element.assign(n, nullptr);
  for (size_t k = 0; k < n; ++k) plan.element[k] = FindElement(kinds[k].element, false);
  // The option is dropped as a whole here, so its keys are not checked against the kinds either.
  if (!o.elements.empty() && elementsNamed) {
    plan.warnings.push_back("--elements is not used: the dump names the elements itself (its element column)");
  } else {
    for (const auto& [key, symbol] : o.elements) {
      bool found = false;
      // No break after a match: kinds that share a name all get the element. Only names are
      // compared, as the elements are what is being set.
      for (size_t k = 0; k < n; ++k) {
        if (key != kinds[k].name) continue;
        plan.element[k] = FindElement(symbol, false);
        found = true;
      }
      if (!found) plan.warnings.push_back("--elements names '" + Printable(key) + "', which no atom of the first frame is");
    }
  }
  plan.label.resize(n);
  // Two types that are both oxygen get the same label, which keeps the shared-colour warning below
  // from firing for them.
  for (size_t k = 0; k < n; ++k) plan.label[k] = plan.element[k] ? plan.element[k]->symbol : kinds[k].label;

  // Colours: the ones asked for; then each element the sheet's colour
  // nearest its own among those left (one element, one colour); then the
  // other kinds the colours left in a fixed order.
  if (o.color == ColorMode::Type) {
    std::vector<int> color(n, -1);
    bool taken[16] = {};
    // Later items win. With "O=1,2=4" and type 2 an oxygen, type 2 first gets 1 and then 4; both
    // codes stay marked as taken.
    for (const auto& [key, code] : o.colors) {
      bool found = false;
      for (size_t k = 0; k < n; ++k) {
        if (!Names(key, kinds[k], plan.element[k])) continue;
        color[k] = code;
        taken[code] = true;
        found = true;
      }
      if (!found) plan.warnings.push_back("--colors names '" + Printable(key) + "', which no atom of the first frame is");
    }
    std::unordered_map<const Element*, int> ofElement;
    for (size_t k = 0; k < n; ++k) {
      const Element* e = plan.element[k];
      if (color[k] >= 0 || e == nullptr) continue;
      // The first kind of an element picks the colour and the others reuse it. Kinds coloured by
      // request were skipped above and are not in this map: with "1=4" and types 1 and 3 both
      // oxygen, type 3 gets a colour chosen for the element, not 4.
      const auto [it, added] = ofElement.emplace(e, -1);
      if (added) it->second = NearestSheetColor(e->r, e->g, e->b, taken);
      color[k] = it->second;
      taken[color[k]] = true;
    }
    // Where the search in kKindColorOrder resumes. With codes 1 and 3 taken, the first kind steps
    // over them to code 4 and `next` becomes 3, so the following kind starts at code 2.
    size_t next = 0;
    for (size_t k = 0; k < n; ++k) {
      if (color[k] >= 0) continue;
      int code = -1;
      for (size_t step = 0; step < 16 && code < 0; ++step) {
        const int c = kKindColorOrder[(next + step) % 16];
        if (!taken[c]) {
          code = c;
          next = (next + step + 1) % 16;
        }
      }
      if (code < 0) code = kKindColorOrder[next++ % 16];  // more kinds than colours: they share
      color[k] = code;
      taken[code] = true;
    }
    plan.color.assign(color.begin(), color.end());
    // Kinds that differ but look alike: one warning is enough.
    int first[16];
    // For each colour, the first kind that has it; -1 while no kind does.
    std::fill(first, first + 16, -1);
    for (size_t k = 0; k < n; ++k) {
      int& j = first[color[k]];
      if (j < 0) {
        j = static_cast<int>(k);
      } else if (plan.label[static_cast<size_t>(j)] != plan.label[k]) {
        plan.warnings.push_back("'" + Printable(plan.label[static_cast<size_t>(j)]) + "' and '" +
                                Printable(plan.label[k]) + "' share colour " + std::to_string(color[k]) +
                                (o.colors.empty() ? " (there are more kinds of atoms than 16 colours)" : ""));
        break;
      }
    }
  }

  // Ball sizes: the ones asked for, else the element's, else 1.
  if (o.radius == RadiusMode::Type) {
    // The fallback of 1 is already in trajectory units and is not scaled; the elements' sizes and
    // the requested ones are multiplied by `unit`.
    plan.radius.assign(n, 1.0);
    for (size_t k = 0; k < n; ++k)
      if (plan.element[k]) plan.radius[k] = DisplayRadius(*plan.element[k]) * unit;
    for (const auto& [key, r] : o.radii) {
      bool found = false;
      for (size_t k = 0; k < n; ++k) {
        if (!Names(key, kinds[k], plan.element[k])) continue;
        plan.radius[k] = r * unit;
        found = true;
      }
      if (!found) plan.warnings.push_back("--radii names '" + Printable(key) + "', which no atom of the first frame is");
    }
  }

  // Cut-offs: a table of every pair of kinds.
  if (o.bonds != BondMode::Auto && o.bonds != BondMode::Cutoff) return plan;
  if (n > kMaxPairKinds) {
    plan.error = Format("%s takes at most %d kinds of atoms; the first frame has %zu",
                        o.bonds == BondMode::Auto ? "--bonds auto" : "--cutoff", kMaxPairKinds, n);
    return plan;
  }
  // The limit above keeps this cast in range and bounds the tables, which grow with the square of
  // the count.
  const int types = static_cast<int>(n);
  plan.inputCutoffs = PairCutoffs(types);
  if (o.bonds == BondMode::Cutoff) {
    // An item applies only when both of its names match some kind. Each name may match several,
    // and then every combination is set. Later items overwrite: with types 1 and 2 being O and H,
    // "1-2=1.2,O-H=1.25" leaves 1.25.
    for (const CutoffItem& item : o.cutoffs) {
      bool foundA = false, foundB = false;
      for (int a = 0; a < types; ++a) foundA = foundA || Names(item.a, kinds[a], plan.element[a]);
      for (int b = 0; b < types; ++b) foundB = foundB || Names(item.b, kinds[b], plan.element[b]);
      if (!foundA || !foundB) {
        plan.warnings.push_back("--cutoff names '" + Printable(!foundA ? item.a : item.b) +
                                "', which no atom of the first frame is");
        continue;
      }
      // Covers both orders, because "H-O" with oxygen as kind 0 calls Set(1, 0) while the loop at
      // the end reads Get(0, 1). Set must therefore take a pair either way round.
      for (int a = 0; a < types; ++a)
        for (int b = 0; b < types; ++b)
          if (Names(item.a, kinds[a], plan.element[a]) && Names(item.b, kinds[b], plan.element[b]))
            plan.inputCutoffs.Set(a, b, item.cutoff);
    }
  } else {
    // One kind without an element is enough to leave the whole table to the first scene; the two
    // sources are not mixed.
    bool all = true;
    for (const Element* e : plan.element) all = all && e != nullptr;
    plan.cutoffsFromScene = !all;
    // Radii are in picometres and cut-offs in angstroms: for H-H, (31 + 31 + 40) / 100.0 = 1.02.
    if (all) {
      for (int a = 0; a < types; ++a)
        for (int b = a; b < types; ++b)
          plan.inputCutoffs.Set(a, b,
                                (plan.element[a]->covalentPm + plan.element[b]->covalentPm + kCovalentTolerancePm) /
                                    100.0);
    }
  }
  // Derived from the input-unit table, so the two agree pair by pair. When the cut-offs come from
  // the scene, TakeSceneCutoffs replaces both.
  plan.cutoffs = PairCutoffs(types);
  for (int a = 0; a < types; ++a)
    for (int b = a; b < types; ++b) plan.cutoffs.Set(a, b, plan.inputCutoffs.Get(a, b) * unit);
  return plan;
}

void TakeSceneCutoffs(const PairCutoffs& found, bool scaled, double scale, KindPlan& plan) {
  const int types = found.types();
  const double unit = scaled ? scale : 1.0;
  // Fresh tables, so a pair skipped below keeps nothing from PlanKinds.
  plan.inputCutoffs = PairCutoffs(types);
  plan.cutoffs = PairCutoffs(types);
  for (int a = 0; a < types; ++a) {
    for (int b = a; b < types; ++b) {
      const double c = found.Get(a, b) / unit;
      // Written as a negation so that NaN is skipped too, not only zero and negative values.
      if (!(c > 0) || !std::isfinite(c)) continue;
      char text[32];
      // The number goes through text so that the value in use is the very one its printed form
      // parses to. A found 2.46912 with a scale of 2 gives 1.23456, then "1.235", and the
      // trajectory's cut-off becomes 2.47.
      std::snprintf(text, sizeof text, "%.4g", c);
      double rounded = 0;
      if (!qz::cli::ParseReal(text, rounded)) continue;
      plan.inputCutoffs.Set(a, b, rounded);
      plan.cutoffs.Set(a, b, rounded * unit);
    }
  }
}

std::string CutoffText(const std::vector<AtomType>& kinds, const KindPlan& plan, bool* writable) {
  // With no kinds at all this is false, so the loop below cannot turn an empty list into "by
  // element".
  bool byElement = !kinds.empty();
  for (const Element* e : plan.element) byElement = byElement && e != nullptr;
  // A name --cutoff can take: printable, without blanks and without the
  // list's own ',', '-' and '='.
  if (writable) {
    *writable = true;
    // Names matter only when they are what gets printed. Bytes outside ASCII fail one of the first
    // two tests, whether char is signed or not.
    for (size_t k = 0; k < kinds.size() && !byElement; ++k)
      for (char c : kinds[k].name)
        if (c <= ' ' || c > '~' || c == ',' || c == '-' || c == '=') *writable = false;
  }
  std::vector<std::string> items;
  const int types = plan.inputCutoffs.types();
  for (int a = 0; a < types; ++a) {
    for (int b = a; b < types; ++b) {
      const double c = plan.inputCutoffs.Get(a, b);
      if (!(c > 0)) continue;
      const std::string item = (byElement ? std::string(plan.element[a]->symbol) : Printable(kinds[a].name)) + "-" +
                               (byElement ? std::string(plan.element[b]->symbol) : Printable(kinds[b].name)) + "=" +
                               Shortest(c);
      bool seen = false;
      for (const std::string& s : items) seen = seen || s == item;
      if (!seen) items.push_back(item);
    }
  }
  std::string text;
  for (const std::string& s : items) text += (text.empty() ? "" : ",") + s;
  return text;
}

std::string LegendText(const std::array<std::string, 16>& labels, const std::array<bool, 16>& used,
                       const std::string& timeUnit) {
  qz::Legend legend;
  legend.labels = labels;
  legend.named = used;
  legend.timeUnit = timeUnit;
  return qz::FormatLegend(legend);
}

std::string LammpsTimeUnit(std::string_view style) {
  // The time unit of each style of LAMMPS's units command.
  static constexpr std::pair<std::string_view, std::string_view> kStyles[] = {
      {"lj", "tau"}, {"real", "fs"},     {"metal", "ps"},    {"si", "s"},
      {"cgs", "s"},  {"electron", "fs"}, {"micro", "\u00b5s"}, {"nano", "ns"}};
  // The match is exact and case counts: "LJ" gives the empty string, as any unknown style does.
  for (const auto& [name, unit] : kStyles)
    if (style == name) return std::string(unit);
  return "";
}

}  // namespace qzconv
