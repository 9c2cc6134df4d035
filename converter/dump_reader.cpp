// LAMMPS text dumps ("dump atom" and "dump custom"), orthogonal boxes, any
// column order. Every frame's atoms are put in the order of the first frame:
// group-1 atoms by id, then group-2 atoms by id. An `element` column (dump_modify
// element) names each type's element; without a `type` column its distinct
// elements are the types, numbered 1, 2, ... in order of first appearance.

#include <algorithm>
#include <numeric>
#include <unordered_map>
#include <unordered_set>

#include "elements.h"

#include "readers.h"

namespace qzconv {

namespace {

// The words of an item line such as "BOX BOUNDS pp pp pp", at most `max`.
int SplitWords(std::string_view line, std::string_view* words, int max) {
  int n = 0;
  size_t p = 0;
  while (n < max) {
    while (p < line.size() && (line[p] == ' ' || line[p] == '\t' || line[p] == '\r')) ++p;
    if (p == line.size()) break;
    size_t e = p;
    while (e < line.size() && line[e] != ' ' && line[e] != '\t' && line[e] != '\r') ++e;
    words[n++] = line.substr(p, e - p);
    p = e;
  }
  return n;
}

// The meaning of a column of the ATOMS section.
enum Role : uint8_t { kOther, kId, kType, kElement, kCoordX, kCoordY, kCoordZ };

constexpr int kMaxColumns = 256;

struct Head {
  bool hasTimestep = false, hasCount = false, hasBox = false;
  int64_t timestep = 0;
  uint64_t atoms = 0;
  double lo[3] = {0, 0, 0}, hi[3] = {0, 0, 0};
  // Per axis: BOX BOUNDS says pp (or says nothing, as old dumps do).
  bool periodic[3] = {true, true, true};
  int columns = 0;
  bool hasType = false, hasElement = false;
  Role role[kMaxColumns] = {};
  bool fractional = false;  // xs ys zs or xsu ysu zsu
  const char* style = "";
};

// Each type's element, as the first atom of the type names it.
using TypeElements = std::unordered_map<uint64_t, std::string>;

class DumpReader : public FrameReader {
 public:
  DumpReader(Scanner& scanner, const ReaderOptions& o) : FrameReader(scanner, o) {}

  bool Begin(InputFacts& facts, std::string& error) override;
  FrameStatus Next(bool keep, const SceneTarget& target, FrameResult& r) override { return ReadFrame(keep, target, r); }

 private:
  // Next, built twice (see QZCONV_ROUNDING_CLONES).
  QZCONV_ROUNDING_CLONES FrameStatus ReadFrame(bool keep, const SceneTarget& target, FrameResult& r);

  std::string Where() const override {
    return head_.hasTimestep ? Format(" (TIMESTEP %lld)", static_cast<long long>(head_.timestep)) : std::string();
  }
  // A fault of the first frame found once it is read, without a line.
  std::string AtTimestep(int64_t timestep, const std::string& what) const {
    return Format("%s (TIMESTEP %lld): %s", o_.inputName.c_str(), static_cast<long long>(timestep), what.c_str());
  }

  // Begin, step by step. The first frame's items, and its count checked.
  bool ReadFirstHead(std::string& error);
  // Its atoms: ids and positions kept for its scene, each atom's type.
  bool ReadFirstAtoms(std::vector<uint64_t>& types, TypeElements& typeElement, std::string& error);
  // Group 1: the types --group1 names, else the lowest type present.
  bool ChooseGroup1(const std::vector<uint64_t>& types, std::string& error);
  // Each atom's slot (group 1 first, each group by id) and the way from an
  // id to its slot; an id given twice is refused.
  bool PlaceAtoms(const std::vector<uint64_t>& types, std::string& error);
  // The box after --scale within the variant's limits, the faces with
  // images, the wrap.
  bool StateBox(InputFacts& facts, std::string& error);
  // The kinds of atoms and each slot's kind.
  void StateKinds(const std::vector<uint64_t>& types, const TypeElements& typeElement, InputFacts& facts);
  // The times, from the first two frames' TIMESTEPs (the second frame's
  // items are read here).
  void StateTimes(InputFacts& facts);
  // The standard output line, and the warnings the first frame gets.
  void Summarise(const std::vector<uint64_t>& types, InputFacts& facts);

  // Reads a frame's items up to and including the ATOMS line.
  FrameStatus ReadHead(Head& h, FrameResult& r);
  // Reads one atom line: id, type and position. Without a type column the
  // type is the number of the line's element (see ElementNumber).
  FrameStatus ReadAtom(FrameResult& r, uint64_t& id, uint64_t& type, double v[3]);
  // The number of an element of a dump without types: 1, 2, ... in order of
  // first appearance.
  uint64_t ElementNumber(std::string_view element);
  // A type as messages name it: its number, or its element.
  std::string TypeName(uint64_t type) const;
  bool InGroup1(uint64_t type) const {
    if (!group1Set_.empty()) return group1Set_.count(type) != 0;
    for (uint64_t t : group1_)
      if (t == type) return true;
    return false;
  }
  int64_t SlotOf(uint64_t id) const {
    if (!dense_.empty()) return id < dense_.size() ? dense_[id] : -1;
    const auto it = std::lower_bound(sortedIds_.begin(), sortedIds_.end(), id);
    if (it == sortedIds_.end() || *it != id) return -1;
    return sortedSlots_[static_cast<size_t>(it - sortedIds_.begin())];
  }

  Head head_;
  // The first frame has no type column: its elements are the types.
  bool elementTypes_ = false;
  std::string element_;  // the element column of the atom line last read
  std::vector<std::string> elementNames_;  // by number - 1
  std::unordered_map<std::string, uint64_t, NameHash, std::equal_to<>> elementNumber_;
  // Per slot: the type of the first frame (a type-dependent run refuses a change).
  std::vector<uint64_t> slotType_;
  double firstExtent_[3] = {0, 0, 0};
  uint64_t n_ = 0, n1_ = 0;
  std::vector<uint64_t> group1_;
  // The same as a hash set when the list is long (thousands of types): a
  // look-up for every atom of every frame.
  std::unordered_set<uint64_t> group1Set_;
  // id -> slot: a table when the ids are dense enough, else a sorted list.
  std::vector<int32_t> dense_;
  std::vector<uint64_t> sortedIds_;
  std::vector<int32_t> sortedSlots_;
  std::vector<uint32_t> seen_;  // per slot: the last frame that had it
  uint32_t frame_ = 0;          // frames read, the first being 1
  // The first frame, held until it is handed out.
  std::vector<int32_t> firstSlot_;
  std::vector<double> firstXyz_;
  std::vector<uint64_t> firstIds_;
  bool boxWarned_ = false;
  std::vector<std::string> pendingWarnings_;
  int64_t firstTimestep_ = 0;
  // The second frame's items, read ahead for its TIMESTEP: how that went.
  FrameStatus secondHead_ = FrameStatus::End;
  FrameResult secondResult_;
};

FrameStatus DumpReader::ReadHead(Head& h, FrameResult& r) {
  h = Head{};
  std::string_view token;
  bool first = true;
  for (;;) {
    if (first) {
      if (const FrameStatus st = FrameStart(r, token); st != FrameStatus::Frame) return st;
    } else if (!sc_.Next(token)) {
      return Ended(r);
    }
    if (token != "ITEM:") {
      const std::string shown = Printable(token);
      const bool cutItem = std::string_view("ITEM:").substr(0, token.size()) == token;
      if (sc_.OnlySpaceLeft() && cutItem) return Ended(r);
      return Fail(r, Format("expected an ITEM: line, not '%s'", shown.c_str()));
    }
    first = false;
    std::string_view line;
    bool cut = false;
    if (!sc_.RestOfLine(line, cut)) return Ended(r);
    std::string_view w[kMaxColumns + 2];
    const int nw = SplitWords(line, w, kMaxColumns + 2);
    if (nw == 0) return Fail(r, "an ITEM: line without a name");

    if (w[0] == "TIMESTEP") {
      uint64_t ts = 0;
      if (!sc_.Next(token)) return Ended(r);
      const UnsignedRead read = ReadUnsigned(token, ts);
      if (read == UnsignedRead::TooLarge || (read == UnsignedRead::Ok && ts > static_cast<uint64_t>(INT64_MAX)))
        return Fail(r, Format("the TIMESTEP %s exceeds %lld, the largest qzconv reads", Printable(token).c_str(),
                              static_cast<long long>(INT64_MAX)));
      if (read != UnsignedRead::Ok) return NotANumber(r, token, "the TIMESTEP");
      h.timestep = static_cast<int64_t>(ts);
      h.hasTimestep = true;
      head_.timestep = h.timestep;
      head_.hasTimestep = true;
    } else if (nw >= 3 && w[0] == "NUMBER" && w[1] == "OF" && w[2] == "ATOMS") {
      if (!sc_.Next(token)) return Ended(r);
      const UnsignedRead read = ReadUnsigned(token, h.atoms);
      if (read == UnsignedRead::TooLarge) return Fail(r, TooManyAtoms("NUMBER OF ATOMS", token));
      if (read != UnsignedRead::Ok) return NotANumber(r, token, "the number of atoms");
      h.hasCount = true;
    } else if (nw >= 2 && w[0] == "BOX" && w[1] == "BOUNDS") {
      for (int k = 2; k < nw; ++k)
        if (w[k] == "xy" || w[k] == "xz" || w[k] == "yz" || w[k] == "abc" || w[k] == "origin")
          return Fail(r, "the box is triclinic (BOX BOUNDS with xy xz yz); only orthogonal boxes can be converted");
      // One flag pair per axis, lower and upper face: p periodic, f fixed,
      // s and m shrink-wrapped. Only pp has images across the faces; flags
      // that name none of f, s, m are taken as before, periodic.
      if (nw >= 5)
        for (int a = 0; a < 3; ++a) h.periodic[a] = w[2 + a].find_first_of("fsm") == std::string_view::npos;
      for (int a = 0; a < 3; ++a) {
        for (int k = 0; k < 2; ++k) {
          if (!sc_.Next(token)) return Ended(r);
          double v = 0;
          if (!ParseReal(token, v)) return NotANumber(r, token, "a box bound");
          (k == 0 ? h.lo : h.hi)[a] = v;
        }
      }
      h.hasBox = true;
    } else if (w[0] == "ATOMS") {
      if (cut || nw > kMaxColumns + 1) return Fail(r, Format("more than %d columns", kMaxColumns));
      h.columns = nw - 1;
      // The first full set of coordinates in this order of preference.
      static constexpr const char* kStyles[4][3] = {
          {"x", "y", "z"}, {"xu", "yu", "zu"}, {"xs", "ys", "zs"}, {"xsu", "ysu", "zsu"}};
      int found[4][3];
      for (auto& f : found) f[0] = f[1] = f[2] = -1;
      int idCol = -1, typeCol = -1, elementCol = -1;
      for (int c = 0; c < h.columns; ++c) {
        const std::string_view name = w[c + 1];
        if (name == "id" && idCol < 0) idCol = c;
        if (name == "type" && typeCol < 0) typeCol = c;
        if (name == "element" && elementCol < 0) elementCol = c;
        for (int s = 0; s < 4; ++s)
          for (int a = 0; a < 3; ++a)
            if (name == kStyles[s][a] && found[s][a] < 0) found[s][a] = c;
      }
      int style = -1;
      for (int s = 0; s < 4 && style < 0; ++s)
        if (found[s][0] >= 0 && found[s][1] >= 0 && found[s][2] >= 0) style = s;
      std::string missing;
      if (idCol < 0) missing += " id";
      if (typeCol < 0 && elementCol < 0) missing += " type or element";
      if (style < 0) missing += " and one of x y z, xu yu zu, xs ys zs or xsu ysu zsu";
      if (!missing.empty()) return Fail(r, "the ATOMS line lacks the column(s)" + missing);
      std::fill(h.role, h.role + kMaxColumns, kOther);
      h.role[idCol] = kId;
      if (typeCol >= 0) h.role[typeCol] = kType;
      if (elementCol >= 0) h.role[elementCol] = kElement;
      h.hasType = typeCol >= 0;
      h.hasElement = elementCol >= 0;
      for (int a = 0; a < 3; ++a) h.role[found[style][a]] = static_cast<Role>(kCoordX + a);
      h.fractional = style >= 2;
      h.style = kStyles[style][0];
      if (!h.hasTimestep || !h.hasCount || !h.hasBox)
        return Fail(r, "the frame lacks its TIMESTEP, NUMBER OF ATOMS or BOX BOUNDS before ATOMS");
      return FrameStatus::Frame;
    } else if (w[0] == "UNITS" || w[0] == "TIME") {
      // dump_modify units / time: a value line, not needed here.
      if (!sc_.RestOfLine(line, cut)) return Ended(r);
    } else {
      const size_t start = line.find_first_not_of(" \t");
      return Fail(r, Format("unknown item 'ITEM: %s'", Printable(line.substr(start)).c_str()));
    }
  }
}

FrameStatus DumpReader::ReadAtom(FrameResult& r, uint64_t& id, uint64_t& type, double v[3]) {
  std::string_view token;
  uint64_t line = 0;
  for (int c = 0; c < head_.columns; ++c) {
    const Role role = head_.role[c];
    // A coordinate is mostly a plain decimal, read in one pass.
    const bool read = role >= kCoordX && sc_.NextPlainReal(v[role - kCoordX], token);
    if (!read && !sc_.Next(token)) return Ended(r);
    if (c == 0) {
      line = sc_.line();
    } else if (sc_.line() != line) {
      return Fail(r, Format("an atom line with %d columns; the ATOMS line names %d", c, head_.columns));
    }
    if (read) continue;
    switch (role) {
      case kOther:
        break;
      case kElement:
        // Reading on may move the scanner's buffer: keep a copy.
        element_.assign(token.data(), token.size());
        break;
      case kId:
      case kType: {
        const UnsignedRead read = ReadUnsigned(token, role == kId ? id : type);
        if (read == UnsignedRead::TooLarge)
          return Fail(r, Format("atom %s %s does not fit in 64 bits (at most 18446744073709551615)",
                                role == kId ? "id" : "type", Printable(token).c_str()));
        if (read != UnsignedRead::Ok) return NotANumber(r, token, role == kId ? "an atom id" : "an atom type");
        break;
      }
      default:
        if (!ParseReal(token, v[role - kCoordX])) return NotANumber(r, token, "a coordinate");
        break;
    }
  }
  std::string_view rest;
  bool cut = false;
  if (sc_.RestOfLine(rest, cut) && !IsBlank(rest))
    return Fail(r, Format("an atom line with more than the %d columns the ATOMS line names", head_.columns));
  if (head_.fractional) {
    for (int a = 0; a < 3; ++a) v[a] = v[a] * (head_.hi[a] - head_.lo[a]) + head_.lo[a];
  }
  if (elementTypes_) type = ElementNumber(element_);
  return FrameStatus::Frame;
}

uint64_t DumpReader::ElementNumber(std::string_view element) {
  const auto it = elementNumber_.find(element);
  if (it != elementNumber_.end()) return it->second;
  elementNames_.emplace_back(element);
  elementNumber_.emplace(elementNames_.back(), elementNames_.size());
  return elementNames_.size();
}

std::string DumpReader::TypeName(uint64_t type) const {
  if (elementTypes_ && type >= 1 && type <= elementNames_.size()) return Printable(elementNames_[type - 1]);
  return std::to_string(type);
}

bool DumpReader::Begin(InputFacts& facts, std::string& error) {
  std::vector<uint64_t> types;  // each atom's, in the order of the file
  TypeElements typeElement;
  if (!ReadFirstHead(error) || !ReadFirstAtoms(types, typeElement, error) || !ChooseGroup1(types, error) ||
      !PlaceAtoms(types, error) || !StateBox(facts, error))
    return false;
  StateKinds(types, typeElement, facts);
  StateTimes(facts);
  Summarise(types, facts);
  return true;
}

bool DumpReader::ReadFirstHead(std::string& error) {
  FrameResult r;
  const FrameStatus st = ReadHead(head_, r);
  if (st != FrameStatus::Frame) {
    error = FirstFrameFault(st, r, "dump");
    return false;
  }
  if (head_.atoms == 0) {
    error = AtTimestep(head_.timestep,
                       "the first frame has no atoms (NUMBER OF ATOMS 0); a trajectory needs at least one");
    return false;
  }
  // The count alone must not make us allocate: the atoms are held as they come.
  if (!CountFits(head_.atoms, error)) return false;
  n_ = head_.atoms;
  elementTypes_ = !head_.hasType;
  return true;
}

bool DumpReader::ReadFirstAtoms(std::vector<uint64_t>& types, TypeElements& typeElement, std::string& error) {
  FrameResult r;
  for (uint64_t k = 0; k < n_; ++k) {
    uint64_t id = 0, type = 0;
    double v[3] = {0, 0, 0};
    const FrameStatus a = ReadAtom(r, id, type, v);
    if (a != FrameStatus::Frame) {
      error = FirstFrameFault(a, r, "dump");
      return false;
    }
    if (head_.hasType && head_.hasElement) {
      // Only a run by kinds uses the elements: the others read such a dump as before.
      const auto [it, added] = typeElement.emplace(type, element_);
      if (!added && it->second != element_ && o_.fixedTypes) {
        Fail(r, Format("atom %llu of type %llu is %s, an atom before it of that type %s; the element column must "
                       "name one element per type",
                       static_cast<unsigned long long>(id), static_cast<unsigned long long>(type),
                       Printable(element_).c_str(), Printable(it->second).c_str()));
        error = r.message;
        return false;
      }
    }
    firstIds_.push_back(id);
    types.push_back(type);
    firstXyz_.insert(firstXyz_.end(), v, v + 3);
  }
  return true;
}

bool DumpReader::ChooseGroup1(const std::vector<uint64_t>& types, std::string& error) {
  if (o_.group1.empty()) {
    if (n_ > 0) group1_.push_back(*std::min_element(types.begin(), types.end()));
  } else if (elementTypes_) {
    // Without a type column the elements are the types.
    for (const std::string& g : o_.group1) group1_.push_back(ElementNumber(g));
  } else {
    for (const std::string& g : o_.group1) {
      uint64_t t = 0;
      if (ReadUnsigned(g, t) == UnsignedRead::TooLarge) {
        error = Format("--group1 names type %s, larger than any type can be (at most 18446744073709551615)",
                       Printable(g).c_str());
        return false;
      }
      if (!ParseUnsigned(g, t)) {
        error = Format("--group1 for a LAMMPS dump takes atom type numbers (like 1,3), not '%s'", Printable(g).c_str());
        return false;
      }
      group1_.push_back(t);
    }
  }
  if (group1_.size() > 8) group1Set_.insert(group1_.begin(), group1_.end());
  return true;
}

bool DumpReader::PlaceAtoms(const std::vector<uint64_t>& types, std::string& error) {
  std::vector<uint8_t> in1(n_);
  n1_ = 0;
  for (size_t k = 0; k < n_; ++k) {
    in1[k] = InGroup1(types[k]) ? 1 : 0;
    n1_ += in1[k];
  }
  std::vector<size_t> order(n_);
  std::iota(order.begin(), order.end(), size_t{0});
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) {
    if (in1[a] != in1[b]) return in1[a] > in1[b];
    return firstIds_[a] < firstIds_[b];
  });
  firstSlot_.assign(n_, 0);
  for (size_t k = 0; k < order.size(); ++k) firstSlot_[order[k]] = static_cast<int32_t>(k);

  const auto twice = [&](uint64_t id) {
    error = AtTimestep(head_.timestep, Format("atom id %llu appears twice", static_cast<unsigned long long>(id)));
    return false;
  };
  uint64_t maxId = 0;
  for (uint64_t id : firstIds_) maxId = std::max(maxId, id);
  if (maxId <= 4 * n_ + 1024) {
    dense_.assign(maxId + 1, -1);
    for (size_t k = 0; k < n_; ++k) {
      if (dense_[firstIds_[k]] >= 0) return twice(firstIds_[k]);
      dense_[firstIds_[k]] = firstSlot_[k];
    }
  } else {
    std::vector<size_t> byId(n_);
    std::iota(byId.begin(), byId.end(), size_t{0});
    std::sort(byId.begin(), byId.end(), [&](size_t a, size_t b) { return firstIds_[a] < firstIds_[b]; });
    sortedIds_.resize(n_);
    sortedSlots_.resize(n_);
    for (size_t k = 0; k < n_; ++k) {
      sortedIds_[k] = firstIds_[byId[k]];
      sortedSlots_[k] = firstSlot_[byId[k]];
      if (k > 0 && sortedIds_[k] == sortedIds_[k - 1]) return twice(sortedIds_[k]);
    }
  }
  seen_.assign(n_, 0);
  return true;
}

bool DumpReader::StateBox(InputFacts& facts, std::string& error) {
  double box[3];
  for (int a = 0; a < 3; ++a) {
    firstExtent_[a] = head_.hi[a] - head_.lo[a];
    box[a] = o_.scaled ? firstExtent_[a] * o_.scale : firstExtent_[a];
  }
  if (!CheckLimits(n1_, n_ - n1_, box, o_, error)) return false;
  for (int a = 0; a < 3; ++a) facts.box[a] = box[a];
  facts.n1 = n1_;
  facts.n2 = n_ - n1_;
  facts.announced = -1;
  // Coordinates on an axis without images are kept relative to the first
  // frame's box centre.
  double centre[3];
  for (int a = 0; a < 3; ++a) {
    facts.periodic[a] = head_.periodic[a];
    centre[a] = head_.lo[a] + firstExtent_[a] / 2;
  }
  wrap_.Set(facts.box, o_, facts.periodic, centre);
  return true;
}

void DumpReader::StateKinds(const std::vector<uint64_t>& types, const TypeElements& typeElement, InputFacts& facts) {
  // The types present, ascending (the elements in order of first appearance
  // when they are the types).
  std::vector<uint64_t> kinds(types);
  std::sort(kinds.begin(), kinds.end());
  kinds.erase(std::unique(kinds.begin(), kinds.end()), kinds.end());
  for (uint64_t t : kinds) {
    AtomType at;
    if (elementTypes_) {
      at.name = elementNames_[t - 1];
      at.label = Printable(at.name);
    } else {
      at.name = std::to_string(t);
      at.label = "type " + at.name;
    }
    const auto named = typeElement.find(t);
    const std::string& element = elementTypes_ ? at.name : named != typeElement.end() ? named->second : std::string();
    if (const Element* e = FindElement(element, false)) at.element = e->symbol;
    facts.types.push_back(std::move(at));
  }
  facts.elementsNamed = head_.hasElement;
  slotType_.assign(n_, 0);
  facts.atomType.assign(n_, 0);
  for (size_t k = 0; k < n_; ++k) {
    slotType_[static_cast<size_t>(firstSlot_[k])] = types[k];
    facts.atomType[static_cast<size_t>(firstSlot_[k])] =
        static_cast<int32_t>(std::lower_bound(kinds.begin(), kinds.end(), types[k]) - kinds.begin());
  }
}

void DumpReader::StateTimes(InputFacts& facts) {
  facts.timesteps = true;
  facts.timestepPs = o_.dtGiven ? o_.dt : 0.001;
  firstTimestep_ = head_.timestep;
  facts.t0 = static_cast<double>(firstTimestep_) * facts.timestepPs;
  // The second frame's items, up to its atoms, for the spacing of the
  // frames: its TIMESTEP tells it even when the rest of the frame is missing.
  secondHead_ = ReadHead(head_, secondResult_);
  facts.dt = head_.hasTimestep ? static_cast<double>(head_.timestep - firstTimestep_) * facts.timestepPs : 0.0;
}

void DumpReader::Summarise(const std::vector<uint64_t>& types, InputFacts& facts) {
  std::string names;
  for (uint64_t t : group1_) names += (names.empty() ? "" : ",") + TypeName(t);
  facts.summary = Format("LAMMPS dump: %llu atoms; group 1: %llu of %s%s %s; group 2: %llu\n",
                         static_cast<unsigned long long>(n_), static_cast<unsigned long long>(n1_),
                         elementTypes_ ? "element" : "type", group1_.size() == 1 ? "" : "s", names.c_str(),
                         static_cast<unsigned long long>(n_ - n1_));
  const std::unordered_set<uint64_t> present(types.begin(), types.end());
  for (uint64_t t : group1_) {
    if (present.count(t) == 0)
      pendingWarnings_.push_back(Format("--group1 names %s %s, which no atom of the first frame has",
                                        elementTypes_ ? "element" : "type", TypeName(t).c_str()));
  }
}

FrameStatus DumpReader::ReadFrame(bool keep, const SceneTarget& target, FrameResult& r) {
  int32_t* axes[3] = {target.x, target.y, target.z};
  ++frame_;
  r.warnings.swap(pendingWarnings_);
  if (frame_ == 1) {
    // The first frame was read by Begin().
    r.timestep = firstTimestep_;
    if (keep) {
      for (uint64_t k = 0; k < n_; ++k) {
        for (int a = 0; a < 3; ++a) {
          if (!wrap_.Store(firstXyz_[3 * k + a], a, axes[a][firstSlot_[k]])) {
            r.message = AtTimestep(firstTimestep_, Unstorable(a, firstIds_[k], firstXyz_[3 * k + a]));
            return FrameStatus::Failed;
          }
        }
      }
    }
    std::vector<double>().swap(firstXyz_);
    std::vector<int32_t>().swap(firstSlot_);
    std::vector<uint64_t>().swap(firstIds_);
    return FrameStatus::Frame;
  }

  FrameStatus st;
  if (frame_ == 2) {
    st = secondHead_;  // read by Begin()
    r.message = secondResult_.message;
    r.afterScenes = secondResult_.afterScenes;
  } else {
    st = ReadHead(head_, r);
  }
  if (st != FrameStatus::Frame) return st;
  r.timestep = head_.timestep;
  if (head_.atoms != n_)
    return Fail(r, Format("the frame has %llu atoms, the first frame %llu; the atoms must stay the same",
                          static_cast<unsigned long long>(head_.atoms), static_cast<unsigned long long>(n_)));
  // The types are read as the first frame gave them.
  if (elementTypes_ ? !head_.hasElement : !head_.hasType)
    return Fail(r, Format("the ATOMS line lacks the column(s) %s, which the first frame has",
                          elementTypes_ ? "element" : "type"));
  if (!boxWarned_) {
    for (int a = 0; a < 3; ++a) {
      if (head_.hi[a] - head_.lo[a] != firstExtent_[a]) {
        r.warnings.push_back(Format("the box changes at TIMESTEP %lld; the trajectory keeps the first frame's box",
                                    static_cast<long long>(head_.timestep)));
        boxWarned_ = true;
        break;
      }
    }
  }
  for (uint64_t k = 0; k < n_; ++k) {
    uint64_t id = 0, type = 0;
    double v[3] = {0, 0, 0};
    const FrameStatus a = ReadAtom(r, id, type, v);
    if (a != FrameStatus::Frame) return a;
    const int64_t slot = SlotOf(id);
    if (slot < 0)
      return Fail(r, Format("atom id %llu is not in the first frame; the atoms must stay the same",
                            static_cast<unsigned long long>(id)));
    if (seen_[static_cast<size_t>(slot)] == frame_)
      return Fail(r, Format("atom id %llu appears twice", static_cast<unsigned long long>(id)));
    seen_[static_cast<size_t>(slot)] = frame_;
    if (InGroup1(type) != (static_cast<uint64_t>(slot) < n1_))
      return Fail(r, Format("atom %llu %s %s, which moves it to group %d; the groups must stay as in the first frame",
                            static_cast<unsigned long long>(id), elementTypes_ ? "is" : "has type",
                            TypeName(type).c_str(), InGroup1(type) ? 1 : 2));
    if (o_.fixedTypes && type != slotType_[static_cast<size_t>(slot)])
      return Fail(r, Format("atom %llu %s %s here and %s%s in the first frame; colours, sizes and bonds by type "
                            "need every atom to keep its type",
                            static_cast<unsigned long long>(id), elementTypes_ ? "is" : "has type",
                            TypeName(type).c_str(), elementTypes_ ? "" : "type ",
                            TypeName(slotType_[static_cast<size_t>(slot)]).c_str()));
    if (keep) {
      for (int c = 0; c < 3; ++c) {
        if (!wrap_.Store(v[c], c, axes[c][slot])) return Fail(r, Unstorable(c, id, v[c]));
      }
    }
  }
  return FrameStatus::Frame;
}

}  // namespace

std::unique_ptr<SceneReader> MakeDumpReader(Scanner& scanner, const ReaderOptions& options) {
  return std::make_unique<DumpReader>(scanner, options);
}

}  // namespace qzconv
