// XYZ and extended XYZ files: per frame an atom count, a comment line (in
// extended XYZ it carries Lattice="...", Properties=... and pbc="..."), then
// one line per atom, "symbol x y z" and perhaps more columns. Atoms keep
// their order in the file, group-1 species first. The species are the kinds
// of atoms, in order of first appearance; those spelled as element symbols
// are those elements.

#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "elements.h"
#include "readers.h"

namespace qzconv {

namespace {

bool SameWord(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

// What an extended XYZ comment line says about the frame.
struct Comment {
  bool hasLattice = false;
  double lattice[9] = {};
  bool latticeNumbers = true;  // the nine entries read as numbers
  bool hasProperties = false;
  std::string_view properties;
  bool hasPbc = false;
  bool pbcRead = true;  // three of T and F
  bool pbc[3] = {true, true, true};
};

// "T", "True", "1" or "F", "False", "0", in any case.
bool ReadTruth(std::string_view word, bool& value) {
  for (const char* yes : {"t", "true", "1"})
    if (SameWord(word, yes)) return value = true, true;
  for (const char* no : {"f", "false", "0"})
    if (SameWord(word, no)) return value = false, true;
  return false;
}

// key=value pairs; values may be quoted ("...") or braced ({...}); keys are
// matched without regard to case. Anything else on the line is ignored.
void ReadComment(std::string_view line, Comment& c) {
  size_t p = 0;
  while (p < line.size()) {
    while (p < line.size() && IsBlank(line[p])) ++p;
    const size_t k0 = p;
    while (p < line.size() && !IsBlank(line[p]) && line[p] != '=') ++p;
    const std::string_view key = line.substr(k0, p - k0);
    if (p >= line.size() || line[p] != '=') {
      if (p == k0) ++p;  // a stray character
      continue;
    }
    ++p;  // '='
    std::string_view value;
    if (p < line.size() && (line[p] == '"' || line[p] == '{')) {
      const char close = line[p] == '"' ? '"' : '}';
      const size_t v0 = ++p;
      while (p < line.size() && line[p] != close) ++p;
      value = line.substr(v0, p - v0);
      if (p < line.size()) ++p;
    } else {
      const size_t v0 = p;
      while (p < line.size() && !IsBlank(line[p])) ++p;
      value = line.substr(v0, p - v0);
    }
    if (SameWord(key, "Lattice")) {
      c.hasLattice = true;
      c.latticeNumbers = true;
      int n = 0;
      size_t q = 0;
      while (q < value.size()) {
        while (q < value.size() && (IsBlank(value[q]) || value[q] == ',')) ++q;
        if (q == value.size()) break;
        size_t e = q;
        while (e < value.size() && !IsBlank(value[e]) && value[e] != ',') ++e;
        if (n < 9 && !ParseReal(value.substr(q, e - q), c.lattice[n])) c.latticeNumbers = false;
        ++n;
        q = e;
      }
      if (n != 9) c.latticeNumbers = false;
    } else if (SameWord(key, "Properties")) {
      c.hasProperties = true;
      c.properties = value;
    } else if (SameWord(key, "pbc")) {
      c.hasPbc = true;
      c.pbcRead = true;
      int n = 0;
      size_t q = 0;
      while (q < value.size()) {
        while (q < value.size() && (IsBlank(value[q]) || value[q] == ',')) ++q;
        if (q == value.size()) break;
        size_t e = q;
        while (e < value.size() && !IsBlank(value[e]) && value[e] != ',') ++e;
        if (n >= 3 || !ReadTruth(value.substr(q, e - q), c.pbc[n])) c.pbcRead = false;
        ++n;
        q = e;
      }
      if (n != 3) c.pbcRead = false;
    }
  }
}

class XyzReader : public FrameReader {
 public:
  XyzReader(Scanner& scanner, const ReaderOptions& o) : FrameReader(scanner, o) {}

  bool Begin(InputFacts& facts, std::string& error) override;
  FrameStatus Next(bool keep, const SceneTarget& target, FrameResult& r) override { return ReadFrame(keep, target, r); }

 private:
  // Next, built twice (see QZCONV_ROUNDING_CLONES).
  QZCONV_ROUNDING_CLONES FrameStatus ReadFrame(bool keep, const SceneTarget& target, FrameResult& r);

  std::string Where() const override { return Format(" (frame %lld)", static_cast<long long>(frame_)); }

  // Begin, step by step. The first frame's count and comment lines.
  bool ReadFirstHead(Comment& comment, std::string& error);
  // The atom lines' columns, from Properties= (else species x y z).
  bool ReadColumns(const Comment& comment, std::string& error);
  // The box from Lattice= (or --box), the faces from pbc=, the count checked.
  bool ReadCell(const Comment& comment, std::string& error);
  // The atoms: species by first appearance, positions kept for the scene.
  bool ReadFirstAtoms(std::string& error);
  // Group 1: the species --group1 names, else the first; each atom's slot.
  void ChooseGroup1();
  // The box within the variant's limits, the kinds, the times, the summary.
  bool StateFacts(const Comment& comment, InputFacts& facts, std::string& error);
  // The count and comment lines of a frame.
  FrameStatus ReadHead(FrameResult& r, uint64_t& count, Comment& comment);
  // One atom line: its species and position.
  FrameStatus ReadAtom(FrameResult& r, std::string_view& species, double v[3]);
  bool InGroup1(std::string_view species) const { return group1Set_.find(species) != group1Set_.end(); }

  int64_t frame_ = -1;  // the frame being read, from 0
  uint64_t n_ = 0, n1_ = 0;
  // Columns of the atom lines.
  int speciesCol_ = 0, posCol_ = 1, columns_ = 4;
  std::vector<std::string> group1_;
  std::unordered_set<std::string, NameHash, std::equal_to<>> group1Set_;
  // Per atom of the file order: its slot, and its species as an index into
  // species_ (each later frame must name the same).
  std::vector<int32_t> slot_;
  std::vector<uint32_t> speciesOf_;
  std::vector<std::string> species_;
  // species_ by name: a file may name as many species as atoms.
  std::unordered_map<std::string, uint32_t, NameHash, std::equal_to<>> speciesIndex_;
  std::vector<double> firstXyz_;  // the first frame, until handed out
  double lattice_[9] = {};
  bool hasLattice_ = false;
  bool latticeWarned_ = false;
  std::string line_;  // the comment line being parsed, copied out of the scanner
  uint64_t countLine_ = 0;
  std::string speciesToken_;
  std::vector<std::string> pendingWarnings_;
};

FrameStatus XyzReader::ReadHead(FrameResult& r, uint64_t& count, Comment& comment) {
  std::string_view token;
  if (const FrameStatus st = FrameStart(r, token); st != FrameStatus::Frame) return st;
  const UnsignedRead read = ReadUnsigned(token, count);
  if (read == UnsignedRead::TooLarge) return Fail(r, TooManyAtoms("the atom count", token));
  if (read != UnsignedRead::Ok) {
    return WrongToken(r, token, [](const std::string& shown) {
      return Format("expected the atom count of a frame, not '%s'", shown.c_str());
    });
  }
  countLine_ = sc_.line();
  std::string_view rest;
  bool cut = false;
  if (!sc_.RestOfLine(rest, cut)) return Ended(r);  // the count line's end
  if (!sc_.RestOfLine(rest, cut)) return Ended(r);  // the comment line
  if (cut)
    return Fail(r, Format("the comment line is longer than %llu bytes, the most qzconv reads",
                          static_cast<unsigned long long>(sc_.capacity())));
  line_.assign(rest.data(), rest.size());
  comment = Comment{};
  ReadComment(line_, comment);
  return FrameStatus::Frame;
}

FrameStatus XyzReader::ReadAtom(FrameResult& r, std::string_view& species, double v[3]) {
  std::string_view token;
  uint64_t line = 0;
  for (int c = 0; c < columns_; ++c) {
    // A coordinate is mostly a plain decimal, read in one pass.
    const bool position = c >= posCol_ && c < posCol_ + 3;
    const bool read = position && sc_.NextPlainReal(v[c - posCol_], token);
    if (!read && !sc_.Next(token)) return Ended(r);
    if (c == 0) {
      line = sc_.line();
    } else if (sc_.line() != line) {
      return Fail(r, Format("an atom line with %d columns; %d are needed", c, columns_));
    }
    if (c == speciesCol_) {
      // Reading on may move the scanner's buffer: keep a copy.
      speciesToken_.assign(token.data(), token.size());
    } else if (position && !read) {
      if (!ParseReal(token, v[c - posCol_])) return NotANumber(r, token, "a coordinate");
    }
  }
  species = speciesToken_;
  // Further columns (velocities, forces, charges) are not needed.
  std::string_view rest;
  bool cut = false;
  sc_.RestOfLine(rest, cut);
  return FrameStatus::Frame;
}

bool XyzReader::Begin(InputFacts& facts, std::string& error) {
  frame_ = 0;
  Comment comment;
  if (!ReadFirstHead(comment, error) || !ReadColumns(comment, error) || !ReadCell(comment, error) ||
      !ReadFirstAtoms(error))
    return false;
  ChooseGroup1();
  if (!StateFacts(comment, facts, error)) return false;
  frame_ = -1;
  return true;
}

bool XyzReader::ReadFirstHead(Comment& comment, std::string& error) {
  FrameResult r;
  uint64_t count = 0;
  const FrameStatus st = ReadHead(r, count, comment);
  if (st != FrameStatus::Frame) {
    error = FirstFrameFault(st, r, "file");
    return false;
  }
  n_ = count;
  return true;
}

bool XyzReader::ReadColumns(const Comment& comment, std::string& error) {
  if (!comment.hasProperties) return true;
  // name:type:columns triples, e.g. species:S:1:pos:R:3:forces:R:3
  int col = 0, species = -1, pos = -1, fields = 0;
  std::string_view p = comment.properties;
  std::string_view name;
  bool ok = true;
  while (ok) {
    const size_t colon = p.find(':');
    const std::string_view field = p.substr(0, colon);
    switch (fields % 3) {
      case 0: name = field; break;
      case 1: break;  // the type of the column's values
      default: {
        uint64_t width = 0;
        if (!ParseUnsigned(field, width) || width > 1000) {
          ok = false;
          break;
        }
        if (SameWord(name, "species") && width == 1 && species < 0) species = col;
        if (SameWord(name, "pos") && width == 3 && pos < 0) pos = col;
        col += static_cast<int>(width);
      }
    }
    ++fields;
    if (colon == std::string_view::npos) break;
    p.remove_prefix(colon + 1);
  }
  if (!ok || fields % 3 != 0 || species < 0 || pos < 0) {
    error = Format("%s, line 2: Properties=%s does not name a species column and a pos column of three",
                   o_.inputName.c_str(), Printable(comment.properties).c_str());
    return false;
  }
  speciesCol_ = species;
  posCol_ = pos;
  columns_ = std::max(species + 1, pos + 3);
  return true;
}

bool XyzReader::ReadCell(const Comment& comment, std::string& error) {
  if (comment.hasLattice) {
    if (!comment.latticeNumbers) {
      error = Format("%s, line 2: Lattice= must hold nine numbers", o_.inputName.c_str());
      return false;
    }
    const double* m = comment.lattice;
    if (m[1] != 0 || m[2] != 0 || m[3] != 0 || m[5] != 0 || m[6] != 0 || m[7] != 0) {
      error = Format("%s, line 2: the Lattice has off-diagonal entries (a cell that is not orthogonal); "
                     "only orthogonal boxes can be converted",
                     o_.inputName.c_str());
      return false;
    }
    hasLattice_ = true;
    std::copy(m, m + 9, lattice_);
  } else if (!o_.boxGiven) {
    error = Format("%s: no box: the comment line has no Lattice=\"...\"; give the box with --box LX,LY,LZ",
                   o_.inputName.c_str());
    return false;
  }
  if (comment.hasPbc && !comment.pbcRead) {
    error = Format("%s, line 2: pbc= must hold three of T and F, like pbc=\"T T F\"", o_.inputName.c_str());
    return false;
  }
  if (!CountFits(n_, error)) return false;
  if (n_ == 0) {
    error = Format("%s, line %llu: the first frame has no atoms (its count is 0); a trajectory needs at least one",
                   o_.inputName.c_str(), static_cast<unsigned long long>(countLine_));
    return false;
  }
  return true;
}

bool XyzReader::ReadFirstAtoms(std::string& error) {
  FrameResult r;
  for (uint64_t k = 0; k < n_; ++k) {
    std::string_view sp;
    double v[3] = {0, 0, 0};
    const FrameStatus st = ReadAtom(r, sp, v);
    if (st != FrameStatus::Frame) {
      error = FirstFrameFault(st, r, "file");
      return false;
    }
    auto it = speciesIndex_.find(sp);
    if (it == speciesIndex_.end()) {
      it = speciesIndex_.emplace(std::string(sp), static_cast<uint32_t>(species_.size())).first;
      species_.emplace_back(sp);
    }
    speciesOf_.push_back(it->second);
    firstXyz_.insert(firstXyz_.end(), v, v + 3);
  }
  return true;
}

void XyzReader::ChooseGroup1() {
  if (o_.group1.empty()) {
    group1_.push_back(species_[0]);
  } else {
    group1_ = o_.group1;
    for (const std::string& g : group1_)
      if (speciesIndex_.find(g) == speciesIndex_.end())
        pendingWarnings_.push_back(Format("--group1 names '%s', which no atom of the first frame is", Printable(g).c_str()));
  }
  group1Set_.insert(group1_.begin(), group1_.end());
  std::vector<bool> speciesIn1(species_.size());
  for (size_t s = 0; s < species_.size(); ++s) speciesIn1[s] = InGroup1(species_[s]);
  n1_ = 0;
  for (uint32_t s : speciesOf_) n1_ += speciesIn1[s] ? 1 : 0;
  slot_.resize(n_);
  int32_t next1 = 0, next2 = static_cast<int32_t>(n1_);
  for (uint64_t k = 0; k < n_; ++k) slot_[k] = speciesIn1[speciesOf_[k]] ? next1++ : next2++;
}

bool XyzReader::StateFacts(const Comment& comment, InputFacts& facts, std::string& error) {
  double box[3], centre[3];
  for (int a = 0; a < 3; ++a) {
    const double raw = hasLattice_ ? lattice_[4 * a] : o_.box[a];
    box[a] = o_.scaled ? raw * o_.scale : raw;
    centre[a] = raw / 2;  // the cell spans 0 to its edge
  }
  if (!CheckLimits(n1_, n_ - n1_, box, o_, error)) return false;
  if (hasLattice_ && o_.boxGiven)
    pendingWarnings_.push_back("--box is not used: the file gives its Lattice");
  for (int a = 0; a < 3; ++a) facts.box[a] = box[a];
  facts.n1 = n1_;
  facts.n2 = n_ - n1_;
  facts.announced = -1;
  facts.t0 = 0;
  facts.dt = o_.dtGiven ? o_.dt : 1.0;
  for (int a = 0; a < 3; ++a) facts.periodic[a] = !comment.hasPbc || comment.pbc[a];
  for (const std::string& sp : species_) {
    AtomType at;
    at.name = sp;
    at.label = Printable(sp);
    if (const Element* e = FindElement(sp, false)) at.element = e->symbol;
    facts.types.push_back(std::move(at));
  }
  facts.atomType.assign(n_, 0);
  for (uint64_t k = 0; k < n_; ++k) facts.atomType[static_cast<size_t>(slot_[k])] = static_cast<int32_t>(speciesOf_[k]);
  std::string names;
  for (const std::string& g : group1_) names += (names.empty() ? "" : ",") + Printable(g);
  facts.summary = Format("XYZ file: %llu atoms; group 1: %llu of %s; group 2: %llu\n",
                         static_cast<unsigned long long>(n_), static_cast<unsigned long long>(n1_), names.c_str(),
                         static_cast<unsigned long long>(n_ - n1_));
  wrap_.Set(facts.box, o_, facts.periodic, centre);
  return true;
}

FrameStatus XyzReader::ReadFrame(bool keep, const SceneTarget& target, FrameResult& r) {
  int32_t* axes[3] = {target.x, target.y, target.z};
  ++frame_;
  r.timestep = frame_;
  r.warnings.swap(pendingWarnings_);
  if (frame_ == 0) {
    if (keep) {
      for (uint64_t k = 0; k < n_; ++k)
        for (int a = 0; a < 3; ++a)
          if (!wrap_.Store(firstXyz_[3 * k + a], a, axes[a][slot_[k]]))
            return Fail(r, Unstorable(a, k + 1, firstXyz_[3 * k + a]));
    }
    std::vector<double>().swap(firstXyz_);
    return FrameStatus::Frame;
  }

  uint64_t count = 0;
  Comment comment;
  const FrameStatus st = ReadHead(r, count, comment);
  if (st != FrameStatus::Frame) return st;
  if (count != n_)
    return Fail(r,
                Format("the frame has %llu atoms, the first frame %llu; the atoms must stay the same",
                       static_cast<unsigned long long>(count), static_cast<unsigned long long>(n_)),
                countLine_);
  if (hasLattice_ && !latticeWarned_ &&
      (!comment.hasLattice || !comment.latticeNumbers || !std::equal(lattice_, lattice_ + 9, comment.lattice))) {
    r.warnings.push_back(Format("the Lattice changes in frame %lld; the trajectory keeps the first frame's box",
                                static_cast<long long>(frame_)));
    latticeWarned_ = true;
  }
  for (uint64_t k = 0; k < n_; ++k) {
    std::string_view sp;
    double v[3] = {0, 0, 0};
    const FrameStatus a = ReadAtom(r, sp, v);
    if (a != FrameStatus::Frame) return a;
    const std::string& expected = species_[speciesOf_[k]];
    if (sp != expected)
      return Fail(r, Format("atom %llu is %s here but %s in the first frame; the atoms must stay the same",
                            static_cast<unsigned long long>(k + 1), Printable(sp).c_str(), Printable(expected).c_str()));
    if (keep) {
      for (int c = 0; c < 3; ++c)
        if (!wrap_.Store(v[c], c, axes[c][slot_[k]])) return Fail(r, Unstorable(c, k + 1, v[c]));
    }
  }
  return FrameStatus::Frame;
}

}  // namespace

std::unique_ptr<SceneReader> MakeXyzReader(Scanner& scanner, const ReaderOptions& options) {
  return std::make_unique<XyzReader>(scanner, options);
}

}  // namespace qzconv
