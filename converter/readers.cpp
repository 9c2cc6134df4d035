// What the readers share: the limits' refusals, the end of the input inside
// a frame, and the sentences of a frame that cannot be read.

#include <cstdarg>
#include <cstdio>

#include "readers.h"

namespace qzconv {

// The first pass writes into a 512-byte stack buffer and learns the full length n. A text of up to
// 511 characters is taken from there; a longer one is formatted a second time into a string of the
// right size.
std::string Format(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char small[512];
  // vsnprintf uses up the list it is given, so the first pass works on a copy and leaves ap intact
  // for the second.
  va_list copy;
  va_copy(copy, ap);
  const int n = std::vsnprintf(small, sizeof small, fmt, copy);
  va_end(copy);
  std::string s;
  // On a formatting error the bare format string stands in, so the message still says something.
  if (n < 0) {
    s = fmt;
  } else if (static_cast<size_t>(n) < sizeof small) {
    s.assign(small, static_cast<size_t>(n));
  } else {
    // The extra byte is for the terminating NUL that vsnprintf writes; the second resize takes it
    // off again.
    s.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(s.data(), s.size(), fmt, ap);
    s.resize(static_cast<size_t>(n));
  }
  va_end(ap);
  return s;
}

// The scanner stops the same way at a read error and at the real end, so only its readError()
// tells the two apart.
FrameStatus EndedInFrame(const Scanner& scanner, const std::string& inputName, FrameResult& r) {
  if (!scanner.readError().empty()) {
    r.message = Format("error reading %s: %s", inputName.c_str(), scanner.readError().c_str());
    r.afterScenes = false;
    return FrameStatus::Failed;
  }
  return FrameStatus::Unfinished;
}

bool CheckLimits(uint64_t n1, uint64_t n2, const double box[3], const ReaderOptions& o, std::string& error) {
  const uint64_t maxAtoms = MaxAtoms(o.format32);
  if (n1 + n2 > maxAtoms) {
    error = Format("%s: %llu atoms exceed %llu, the most a %s trajectory can hold%s", o.inputName.c_str(),
                   static_cast<unsigned long long>(n1 + n2), static_cast<unsigned long long>(maxAtoms),
                   VariantName(o.format32), o.format32 ? "" : "; --format 32 holds more");
    return false;
  }
  for (int a = 0; a < 3; ++a) {
    const double L = box[a];
    // Written as a negated range so that a NaN edge, which fails every comparison, is refused too.
    if (!(L > 0 && L <= MaxBoxLength(o.format32))) {
      error = Format("%s: the box edge along %s, %.17g%s, must be %s", o.inputName.c_str(), kAxisNames[a], L,
                     o.scaled ? " after --scale" : "", EdgeRange(L, o.format32).c_str());
      return false;
    }
  }
  return true;
}

// The edge only decides on the hint: 700 in format 01 gets it, while -1 or NaN does not, as a
// larger limit would not help.
std::string EdgeRange(double edge, bool format32) {
  return Format("above 0 and at most %s%s", format32 ? "42949672" : "655.34",
                edge > MaxBoxLength(format32) && !format32 ? "; --format 32 allows larger boxes" : "");
}

FrameStatus FrameReader::Fail(FrameResult& r, const std::string& what, uint64_t line) const {
  r.message = Format("%s, line %llu%s: %s", o_.inputName.c_str(),
                     static_cast<unsigned long long>(line != 0 ? line : sc_.line()), Where().c_str(), what.c_str());
  return FrameStatus::Failed;
}

// Goes through WrongToken, so a bad token with nothing but space behind it, such as "1e" cut off
// by a run still writing, gives Unfinished instead of Failed.
FrameStatus FrameReader::NotANumber(FrameResult& r, std::string_view token, const char* what) {
  return WrongToken(r, token, [&](const std::string& shown) {
    return Format("%s must be a number, not '%s'", what, shown.c_str());
  });
}

FrameStatus FrameReader::FrameStart(FrameResult& r, std::string_view& token) {
  if (sc_.NextWithin(token, kMaxGapBytes)) return FrameStatus::Frame;
  if (sc_.spaceExceeded())
    return Fail(r, Format("more than %llu bytes of white space where a frame should begin",
                          static_cast<unsigned long long>(kMaxGapBytes)));
  // Ended is reached only with a read error set, so it returns Failed here.
  return sc_.readError().empty() ? FrameStatus::End : Ended(r);
}

// Takes the count as its token, so one too large for 64 bits can still be shown.
std::string FrameReader::TooManyAtoms(const char* what, std::string_view token) const {
  return Format("%s %s exceeds %llu, the most a %s trajectory can hold", what, Printable(token).c_str(),
                static_cast<unsigned long long>(MaxAtoms(o_.format32)), VariantName(o_.format32));
}

std::string FrameReader::FirstFrameFault(FrameStatus st, const FrameResult& r, const char* container) const {
  if (st == FrameStatus::Failed) return r.message;
  if (st == FrameStatus::End) return Format("%s: no frame in the %s", o_.inputName.c_str(), container);
  return Format("%s: the input ends inside its first frame", o_.inputName.c_str());
}

bool FrameReader::CountFits(uint64_t count, std::string& error) const {
  if (count <= MaxAtoms(o_.format32)) return true;
  // Unit edges pass either variant's box check, leaving the atom count as the only thing
  // CheckLimits can refuse.
  const double box[3] = {1, 1, 1};
  CheckLimits(count, 0, box, o_, error);
  return false;
}

std::string FrameReader::Unstorable(int axis, uint64_t atom, double v) const {
  return Format("the %s coordinate of atom %llu, %.17g, %s", kAxisNames[axis], static_cast<unsigned long long>(atom), v,
                wrap_.Refusal(axis));
}

}  // namespace qzconv
