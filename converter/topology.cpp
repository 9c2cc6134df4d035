// Topologies of binary trajectories: atom names and elements from a GRO file
// (title, count, fixed-column atom lines) or a PDB file (ATOM and HETATM
// records of the first model).

#include <cctype>

#include "binary_readers.h"
#include "elements.h"
#include "plain_file.h"

namespace qzconv {

namespace {

// Far more than a topology of the most atoms a trajectory holds.
constexpr size_t kMaxTopologyBytes = size_t{1} << 36;

// Returns a view into the same characters, so it lives no longer than the text behind `s`; an
// all-blank field comes back empty.
std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsBlank(s.back())) s.remove_suffix(1);
  return s;
}

// Offsets are 0-based and `to` is excluded: columns 13 to 16 of a record are Columns(line, 12,
// 16). A line ending inside the field yields the part it has.
std::string_view Columns(std::string_view line, size_t from, size_t to) {
  // substr throws when `from` lies beyond the end, so a short line is answered here with an empty
  // field.
  if (from >= line.size()) return {};
  return Trim(line.substr(from, to - from));
}

// The next line of `text`, without its end.
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  const std::string_view line = text.substr(0, end);
  // Without a final newline the rest must become empty: npos + 1 wraps to 0, which would hand back
  // the same text and keep the callers' loops from ending.
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  return line;
}

// One atom record anywhere decides for PDB. Everything else goes to ReadGro, which is why its
// message about the count names both formats.
bool IsPdb(std::string_view text) {
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = NextLine(rest);
    if (line.substr(0, 6) == "ATOM  " || line.substr(0, 6) == "HETATM") return true;
  }
  return false;
}

bool ReadPdb(const std::string& path, std::string_view text, Topology& top, std::string& error) {
  uint64_t number = 0;
  for (std::string_view rest = text; !rest.empty();) {
    const std::string_view line = NextLine(rest);
    ++number;
    // The three-letter test also matches ENDMDL. An end record before the first atom is passed
    // over; after one it closes the first model, so `top` must come in empty.
    if (line.substr(0, 6) == "ENDMDL" || line.substr(0, 3) == "END") {
      if (!top.names.empty()) break;
      continue;
    }
    if (line.substr(0, 6) != "ATOM  " && line.substr(0, 6) != "HETATM") continue;
    const std::string_view name = Columns(line, 12, 16);
    if (name.empty()) {
      error = Format("%s, line %llu: an atom record without an atom name (columns 13 to 16)", path.c_str(),
                     static_cast<unsigned long long>(number));
      return false;
    }
    std::string_view element = Columns(line, 76, 78);
    top.names.emplace_back(name);
    // The element columns win when FindElement knows their text; otherwise the atom and residue
    // names decide. Each atom adds one entry to both lists, keeping their indices in step.
    top.elements.push_back(FindElement(element, true) ? std::string(element) : ElementOfName(name, Columns(line, 17, 20)));
  }
  return true;
}

bool ReadGro(const std::string& path, std::string_view text, Topology& top, std::string& error) {
  std::string_view rest = text;
  NextLine(rest);  // the title
  const std::string_view countLine = Trim(NextLine(rest));
  uint64_t count = 0;
  if (!ParseUnsigned(countLine, count)) {
    error = Format("%s, line 2: expected the atom count of a GRO file, not '%s' (a topology is a GRO or PDB file)",
                   path.c_str(), Printable(countLine).c_str());
    return false;
  }
  // The count sizes nothing in advance, so a huge one just runs into the end of the text. Lines
  // behind the last counted atom are not looked at.
  for (uint64_t k = 0; k < count; ++k) {
    if (rest.empty()) {
      error = Format("%s: the file ends after %llu of its %llu atoms", path.c_str(), static_cast<unsigned long long>(k),
                     static_cast<unsigned long long>(count));
      return false;
    }
    const std::string_view line = NextLine(rest);
    // Residue number (5), residue name (5), atom name (5), atom number (5).
    const std::string_view name = Columns(line, 10, 15);
    if (line.size() < 20 || name.empty()) {
      error = Format("%s, line %llu: an atom line without an atom name (columns 11 to 15)", path.c_str(),
                     static_cast<unsigned long long>(k + 3));
      return false;
    }
    top.names.emplace_back(name);
    top.elements.push_back(ElementOfName(name, Columns(line, 5, 10)));
  }
  return true;
}

}  // namespace

std::string ElementOfName(std::string_view name, std::string_view residue) {
  // PDB names may lead with a digit: "1HB" is a hydrogen.
  while (!name.empty() && name.front() >= '0' && name.front() <= '9') name.remove_prefix(1);
  size_t n = 0;
  while (n < name.size() && std::isalpha(static_cast<unsigned char>(name[n]))) ++n;
  const std::string_view letters = name.substr(0, n);
  if (letters.empty()) return {};
  // An ion is its own residue (NA, CL, MG): then two letters name it.
  if (letters.size() == 2 && Trim(residue) == name)
    if (const Element* e = FindElement(letters, true)) return e->symbol;
  if (const Element* e = FindElement(letters.substr(0, 1), true)) return e->symbol;
  return {};
}

bool ReadTopology(const std::string& path, Topology& top, std::string& error) {
  std::string text;
  switch (qz::ReadPlainFile(path, kMaxTopologyBytes, text)) {
    case qz::PlainFileResult::Read: break;
    case qz::PlainFileResult::Cut:
      error = Format("%s: the topology is larger than qzconv reads", path.c_str());
      return false;
    case qz::PlainFileResult::NotPlain:
      error = Format("cannot read the topology %s: no such plain file", path.c_str());
      return false;
    case qz::PlainFileResult::CannotRead:
      error = Format("cannot read the topology %s", path.c_str());
      return false;
  }
  // Cleared only once the file has been read; a parse that fails later can leave the atoms before
  // the fault in `top`.
  top = Topology{};
  const bool ok = IsPdb(text) ? ReadPdb(path, text, top, error) : ReadGro(path, text, top, error);
  // Only a GRO file with a count of 0 gets here without names, since IsPdb has already seen an
  // atom record.
  if (ok && top.names.empty()) {
    error = Format("%s: the topology names no atoms", path.c_str());
    return false;
  }
  return ok;
}

}  // namespace qzconv
