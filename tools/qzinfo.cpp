// qzinfo: prints a short summary of a ".qz" trajectory file: its variant,
// counts, box, times, radius table, and for the first and the last complete
// scene the number of bonds and how often each atom colour code occurs; then
// the legend beside the trajectory (what each colour code stands for), if
// there is one.
//
// Exit status: 0 when the file was read, 1 when it cannot be opened or read,
// 2 on wrong arguments.

#include <sys/stat.h>

#include <cstdint>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "input_kind.h"
#include "legend.h"
#include "options.h"
#include "trajectory.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;

constexpr const char* kUsage =
    "usage: qzinfo FILE.qz\n"
    "Prints a summary of a trajectory file: variant, counts, box, times, radii,\n"
    "the bonds and atom colour codes of its first and last complete scene, and\n"
    "the legend of the colour codes that qzconv wrote beside it (FILE.legend).\n";

// "value xcount, ..." of a histogram.
template <typename Key>
std::string Histogram(const std::map<Key, int64_t>& counts, const char* keyFormat) {
  std::string s;
  char buf[96];
  for (const auto& [key, n] : counts) {
    std::snprintf(buf, sizeof buf, keyFormat, key);
    if (!s.empty()) s += ", ";
    s += buf;
    s += " x";
    s += std::to_string(n);
  }
  return s.empty() ? "none" : s;
}

// Prints one scene's line; false when the scene cannot be read.
bool PrintScene(qz::Trajectory& t, int32_t k, std::vector<qz::AtomRecord>& atoms,
                std::vector<qz::BondRecord>& bonds) {
  if (!t.ReadScene(k, atoms.data(), bonds.data())) return false;
  const int32_t n = t.AtomTotal();
  int64_t used = 0, outOfRange = 0;
  for (const qz::BondRecord& b : bonds) {
    if (b.BondCode == qz::kEmptyBond) continue;
    ++used;
    if (!(b.Atom1 >= 1 && b.Atom1 < b.Atom2 && b.Atom2 <= n)) ++outOfRange;
  }
  std::map<int, int64_t> colours;
  for (const qz::AtomRecord& a : atoms) ++colours[a.ColorCode];

  char label[32];
  std::snprintf(label, sizeof label, "scene %d", static_cast<int>(k));
  std::printf("%-15s %lld bonds in %lld slots\n", label, static_cast<long long>(used),
              static_cast<long long>(bonds.size()));
  if (outOfRange > 0)
    std::printf("%-15s %lld bond records name atoms out of order or out of range\n", "",
                static_cast<long long>(outOfRange));
  std::printf("%-15s colour codes %s\n", "", Histogram(colours, "%d").c_str());
  return true;
}

// The legend beside the trajectory, one "CODE<TAB>LABEL" line per colour
// code, shown as "code  label" lines; nothing when there is none.
void PrintLegend(const std::string& trajectory) {
  const std::string path = qz::LegendPath(trajectory);
  // Only a plain file: opening a named pipe would wait for a writer.
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return;
  std::ifstream in(path, std::ios::binary);
  if (!in) return;
  std::printf("%-15s %s\n", "legend", path.c_str());
  std::string line;
  // A legend has at most 16 short lines: anything far longer is not one.
  for (int k = 0; k < 64 && std::getline(in, line); ++k) {
    if (line.size() > 4096) line.resize(4096);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    for (char& c : line)
      if (static_cast<unsigned char>(c) < 0x20 && c != '\t') c = '?';
    const size_t tab = line.find('\t');
    if (tab == std::string::npos)
      std::printf("%-15s %s\n", "", line.c_str());
    else
      std::printf("%-15s %2s  %s\n", "", line.substr(0, tab).c_str(), line.substr(tab + 1).c_str());
  }
}

}  // namespace

int main(int argc, char** argv) {
  const std::string usage = qz::cli::ToolUsage(kUsage);
  qz::cli::Parsed parsed;
  if (const auto status = qz::cli::ParseToolArgs("qzinfo", usage, argc, argv, parsed)) return *status;
  if (parsed.positionals.size() != 1) {
    std::fputs(usage.c_str(), stderr);
    return kExitUsage;
  }
  const std::string path = parsed.positionals[0];

  qz::Trajectory t;
  if (!t.Open(path)) {
    std::fprintf(stderr, "qzinfo: cannot read %s: %s\n", path.c_str(), t.message().c_str());
    if (t.error() == qz::TrajectoryError::NotQZ) {
      const qz::SniffedFile sniffed = qz::SniffFile(path);
      // A trajectory here was compressed: it wants unpacking, not converting.
      if (sniffed.kind == qz::InputKind::Trajectory)
        std::fprintf(stderr, "qzinfo: %s looks like a compressed trajectory: decompress it with %s first\n",
                     path.c_str(), qz::DecompressCommand(sniffed));
      else if (sniffed.kind != qz::InputKind::Unknown)
        std::fprintf(stderr, "qzinfo: %s looks like %s: convert it with qzconv first\n", path.c_str(),
                     qz::InputKindName(sniffed.kind));
    }
    return kExitFailed;
  }
  const qz::TrajectoryHeader& h = t.header();

  std::printf("%-15s %s\n", "file", path.c_str());
  std::printf("%-15s %s\n", "variant", h.Format01 ? "QZ-01 (16-bit records)" : "QZ-32 (32-bit records)");
  if (h.MolType != 0)
    std::printf("%-15s %d per scene (%d types x %d)\n", "atoms", static_cast<int>(t.AtomTotal()),
                static_cast<int>(h.MolType), static_cast<int>(h.MolTotal));
  else
    std::printf("%-15s %d per scene\n", "atoms", static_cast<int>(t.AtomTotal()));
  std::printf("%-15s %d per scene\n", "bond slots", static_cast<int>(t.BondTotal()));
  std::printf("%-15s %d announced, %d complete\n", "scenes", static_cast<int>(h.SceneCount),
              static_cast<int>(t.SceneCount()));
  std::printf("%-15s x [%.9g, %.9g]  y [%.9g, %.9g]  z [%.9g, %.9g]\n", "box", h.XMin, h.XMax, h.YMin, h.YMax,
              h.ZMin, h.ZMax);
  std::printf("%-15s %.9g\n", "start time", h.StartTime);
  std::printf("%-15s %.9g\n", "scene time", h.SceneTime);

  std::map<double, int64_t> radii;
  for (double r : t.RadiusTable()) ++radii[r];
  std::printf("%-15s %zu (%s), %zu distinct\n", "radius table", t.RadiusTable().size(),
              h.MolType != 0 ? "one per atom of a molecule" : "one per atom", radii.size());
  std::printf("%-15s %s\n", "radius values", Histogram(radii, "%.9g").c_str());

  const int32_t scenes = t.SceneCount();
  if (scenes == 0) {
    std::printf("%-15s none complete\n", "scene data");
    PrintLegend(path);
    return kExitOk;
  }
  // A complete scene lies inside the file, so these buffers are no larger
  // than the file backs.
  std::vector<qz::AtomRecord> atoms(static_cast<size_t>(t.AtomTotal()));
  std::vector<qz::BondRecord> bonds(static_cast<size_t>(t.BondTotal()));
  std::vector<int32_t> shown = {0};
  if (scenes > 1) shown.push_back(scenes - 1);
  for (int32_t k : shown) {
    if (!PrintScene(t, k, atoms, bonds)) {
      std::fprintf(stderr, "qzinfo: cannot read scene %d of %s\n", static_cast<int>(k), path.c_str());
      return kExitFailed;
    }
  }
  PrintLegend(path);
  return kExitOk;
}
