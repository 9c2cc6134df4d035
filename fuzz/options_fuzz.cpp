// libFuzzer target: a qzconv command line and its input, as
// "ARGUMENTS\0CONTENT": the words before the first NUL byte (split at blanks
// and line breaks) are the options, the rest is the input file. The option
// maps and pair lists (--elements, --colors, --radii, --cutoff) read back
// the same from what they give; the command line is taken or refused with a
// reason; the conversion ends with status 0, 1 or 2 and whatever it wrote
// opens with the slots, bonds, colours and legend its options ask for.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "appearance.h"
#include "bytesink.h"
#include "convert.h"
#include "forwarding_sink.h"
#include "trajectory.h"

namespace {

// Used as the input buffer size for every run, so content longer than 97 bytes cannot fit in the
// buffer at once.
constexpr size_t kBuffer = 97;
constexpr uint64_t kMemoryBudget = uint64_t{64} << 20;

// Aborting, rather than returning a failure, makes libFuzzer keep the input that broke the rule;
// unlike assert, it also works with NDEBUG defined.
void Check(bool ok, const char* what) {
  if (!ok) {
    std::fprintf(stderr, "options_fuzz: invariant violated: %s\n", what);
    std::abort();
  }
}

// 17 significant digits bring any finite double back exactly. The stream's default of 6 would turn
// 0.1234567 into 0.123457, and the exact comparisons of radii and cut-offs would fail.
std::string Text(double v) {
  std::ostringstream s;
  s.precision(17);
  s << v;
  return s.str();
}

// Each map the parsers take gives back, written out again, the same map.
void CheckMapsReadBack(std::string_view value) {
  std::string error;
  std::vector<std::pair<std::string, std::string>> elements, again;
  if (qzconv::ParseElementMap(value, elements, error)) {
    std::string text;
    for (const auto& [k, v] : elements) text += (text.empty() ? "" : ",") + k + "=" + v;
    // The parse must stand left of the &&, since it fills the vector compared on the right. Vector
    // equality also covers the order of the pairs and any repeated key.
    Check(qzconv::ParseElementMap(text, again, error) && again == elements, "--elements reads back");
  } else {
    Check(!error.empty(), "a refused --elements says why");
  }
  std::vector<std::pair<std::string, int>> colors, colorsAgain;
  if (qzconv::ParseColorMap(value, colors, error)) {
    std::string text;
    for (const auto& [k, v] : colors) {
      Check(v >= 0 && v <= 15, "colour codes 0 to 15");
      text += (text.empty() ? "" : ",") + k + "=" + std::to_string(v);
    }
    Check(qzconv::ParseColorMap(text, colorsAgain, error) && colorsAgain == colors, "--colors reads back");
  } else {
    Check(!error.empty(), "a refused --colors says why");
  }
  std::vector<std::pair<std::string, double>> radii, radiiAgain;
  if (qzconv::ParseRadiusMap(value, radii, error)) {
    std::string text;
    for (const auto& [k, v] : radii) {
      Check(v >= 0, "sizes of 0 or more");
      // Text rather than std::to_string, whose six fixed decimals would turn 0.0000001 into
      // 0.000000.
      text += (text.empty() ? "" : ",") + k + "=" + Text(v);
    }
    Check(qzconv::ParseRadiusMap(text, radiiAgain, error) && radiiAgain == radii, "--radii reads back");
  } else {
    Check(!error.empty(), "a refused --radii says why");
  }
  std::vector<qzconv::CutoffItem> cutoffs, cutoffsAgain;
  if (qzconv::ParseCutoffList(value, cutoffs, error)) {
    std::string text;
    for (const auto& c : cutoffs) {
      Check(c.cutoff >= 0 && !c.a.empty() && !c.b.empty(), "cut-offs of 0 or more between two named kinds");
      text += (text.empty() ? "" : ",") + c.a + "-" + c.b + "=" + Text(c.cutoff);
    }
    // The sizes are compared first, so the loop below never indexes past cutoffsAgain; a failed
    // parse leaves same false and the loop does not run.
    bool same = qzconv::ParseCutoffList(text, cutoffsAgain, error) && cutoffsAgain.size() == cutoffs.size();
    for (size_t k = 0; same && k < cutoffs.size(); ++k)
      same = cutoffsAgain[k].a == cutoffs[k].a && cutoffsAgain[k].b == cutoffs[k].b &&
             cutoffsAgain[k].cutoff == cutoffs[k].cutoff;
    Check(same, "--cutoff reads back");
  } else {
    Check(!error.empty(), "a refused --cutoff says why");
  }
}

}  // namespace

// The input passes through stages that can each end the run: map checks on every word, the command
// line, the conversion, then a reading of the bytes it wrote. The options parsed into o also
// decide what is expected of the output.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  const size_t nul = all.find('\0');
  // Without a NUL, nul is npos: the whole input becomes options and the content is empty.
  const std::string_view line = all.substr(0, nul);
  // (A copy: never a view without a buffer behind it.)
  const std::string content(nul == std::string_view::npos ? std::string_view() : all.substr(nul + 1));

  std::vector<std::string> args = {"qzconv"};
  // The limit of 24 counts the program name, so at most 23 words are used and the rest of the line
  // is ignored.
  for (size_t p = 0; p < line.size() && args.size() < 24;) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\n' || line[p] == '\t')) ++p;
    size_t e = p;
    while (e < line.size() && line[e] != ' ' && line[e] != '\n' && line[e] != '\t') ++e;
    // Blanks at the end of the line leave e equal to p, and no empty argument is added.
    if (e > p) args.emplace_back(line.substr(p, e - p));
    p = e;
  }
  // Every word is tried as a value of all four options, wherever it stands, so the map parsers are
  // exercised even when the command line is refused.
  for (size_t k = 1; k < args.size(); ++k) CheckMapsReadBack(args[k]);
  args.push_back("in");
  args.push_back("out.qz");

  qzconv::ConvertOptions o;
  std::string inName, outName;
  qzconv::StringConsole parseConsole;
  const int parsed = qzconv::ReadCommandLine(args, o, inName, outName, parseConsole);
  Check(parsed == -1 || parsed == 0 || parsed == 2, "the command line goes on, or ends with 0 or 2");
  if (parsed == 2) Check(!parseConsole.err.empty(), "a wrong command line is explained");
  if (parsed != -1) return 0;
  Check(inName == "in" && outName == "out.qz", "the two file names");

  // Set after ReadCommandLine, so that these three replace whatever the words asked for and each
  // run stays small.
  o.threads = 1;
  o.memoryBudget = kMemoryBudget;
  o.inputBufferBytes = kBuffer;
  std::string legend;
  bool legendWritten = false;
  // Keeps the legend in memory. The separate flag tells a legend written empty from none written.
  o.writeLegend = [&](const std::string& text, std::string&) {
    legend = text;
    legendWritten = true;
    return true;
  };
  qzconv::MemoryInput input(content);
  qz::MemorySink sink;
  qzconv::StringConsole console;
  const int status = qzconv::Convert(
      input, "in", o, [&](std::string&) -> std::unique_ptr<qz::ByteSink> { return std::make_unique<ForwardingSink>(sink); },
      "out.qz", console);
  Check(status == 0 || status == 1 || status == 2, "status 0, 1 or 2");
  if (status != 0) Check(!console.err.empty(), "a failure is explained");

  // The cut-offs printed read back as --cutoff.
  const std::string said = "bond cut-offs: --cutoff ";
  for (size_t at = console.out.find(said); at != std::string::npos; at = console.out.find(said, at + 1)) {
    const size_t end = console.out.find('\n', at);
    std::vector<qzconv::CutoffItem> items;
    std::string error;
    // The prefix is 24 characters long: with the match at 0 and the line break at 31, the list is
    // the 31 - 0 - 24 = 7 characters of, say, "C-H=1.2".
    Check(qzconv::ParseCutoffList(console.out.substr(at + said.size(), end - at - said.size()), items, error),
          "the cut-offs printed are a --cutoff");
  }

  const std::vector<uint8_t>& bytes = sink.bytes();
  if (bytes.empty()) {
    Check(!legendWritten, "no legend without a trajectory");
    return 0;
  }
  qz::Trajectory t;
  Check(t.Open(std::make_unique<qz::MemorySource>(bytes.data(), bytes.size())), "the output opens");
  const int64_t n = t.AtomTotal();
  const qzconv::AppearanceOptions& ap = o.appearance;
  // An explicit slot count goes before the bond mode: 3 slots and 10 atoms must give 30. A
  // negative count leaves it to the mode, and for Auto and Cutoff no total is checked.
  if (ap.bondSlots >= 0) {
    Check(t.BondTotal() == ap.bondSlots * n, "K bond slots per atom");
  } else if (ap.bonds == qzconv::BondMode::Group) {
    Check(t.BondTotal() == 2 * n, "two bond slots per atom by default");
  } else if (ap.bonds == qzconv::BondMode::None) {
    Check(t.BondTotal() == 0, "no bond slots without bonds");
  }
  const bool byPair = ap.bonds == qzconv::BondMode::Auto || ap.bonds == qzconv::BondMode::Cutoff;
  std::vector<qz::AtomRecord> atoms(static_cast<size_t>(n));
  std::vector<qz::BondRecord> bonds(static_cast<size_t>(t.BondTotal()));
  // Gathers colour codes over all scenes, because the one legend is compared with the whole
  // trajectory.
  std::set<int> shown;
  for (int32_t k = 0; k < t.SceneCount(); ++k) {
    Check(t.ReadScene(k, atoms.data(), bonds.data()), "every complete scene reads");
    std::vector<int> count(static_cast<size_t>(n), 0);
    bool empty = false;
    const qz::BondRecord* last = nullptr;
    for (const qz::BondRecord& b : bonds) {
      if (b.BondCode == qz::kEmptyBond) {
        // From here on a filled slot is an error: 1-2, empty, 1-3 fails at the third slot.
        empty = true;
        continue;
      }
      Check(!empty, "bonds from the front");
      // Must come before the counting below, which uses Atom1 - 1 and Atom2 - 1 as indexes into n
      // entries.
      Check(1 <= b.Atom1 && b.Atom1 < b.Atom2 && b.Atom2 <= n, "bond atoms: 1 <= Atom1 < Atom2 <= atoms");
      if (byPair) {
        Check(b.BondCode == qzconv::kMixedBondCode, "bonds by pair have code 16");
        // Strictly ascending by Atom1, then Atom2: 1-2, 1-5, 2-3 passes, while 1-5, 1-2 or a
        // repeated 1-2 fails.
        Check(last == nullptr || last->Atom1 < b.Atom1 || (last->Atom1 == b.Atom1 && last->Atom2 < b.Atom2),
              "bonds by pair in ascending order");
      }
      // A bond counts for both its atoms: 1-2 and 1-3 give the counts 2, 1, 1. The coordination
      // colours are checked against these.
      ++count[static_cast<size_t>(b.Atom1 - 1)];
      ++count[static_cast<size_t>(b.Atom2 - 1)];
      last = &b;
    }
    for (size_t i = 0; i < atoms.size(); ++i) {
      Check(atoms[i].ColorCode <= 15, "colour codes 0 to 15");
      if (ap.color == qzconv::ColorMode::Coordination)
        Check(atoms[i].ColorCode == qzconv::CoordinationCode(count[i]), "coordination colours count every bond");
      shown.insert(atoms[i].ColorCode);
    }
  }
  // The legend: one line per code shown, ascending, "CODE<TAB>LABEL".
  Check(legendWritten == ap.WritesLegend(), "a legend exactly when asked for or outside the group colours");
  if (legendWritten) {
    std::set<int> listed;
    // Below the lowest code, so that a first line with code 0 passes the ascending test.
    int previous = -1;
    std::istringstream lines(legend);
    for (std::string entry; std::getline(lines, entry);) {
      const size_t tab = entry.find('\t');
      // Neither side of the tab may be empty, and a blank line fails because it has no tab.
      Check(tab != std::string::npos && tab > 0 && tab + 1 < entry.size(), "legend lines: CODE<TAB>LABEL");
      const int code = std::atoi(entry.substr(0, tab).c_str());
      Check(code > previous && code <= 15, "legend codes ascending, 0 to 15");
      previous = code;
      listed.insert(code);
    }
    // Fails both for a listed code that no atom has and for a shown code without a line.
    Check(listed == shown, "the legend lists exactly the codes the scenes show");
  }
  return 0;
}
