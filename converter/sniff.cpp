#include "sniff.h"

#include <charconv>
#include <cstddef>

namespace qzconv {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\v' || c == '\f' || c == '\n'; }

bool IsNumber(std::string_view t) {
  if (!t.empty() && t[0] == '+') t.remove_prefix(1);
  if (t.empty()) return false;
  double v = 0;
  const auto r = std::from_chars(t.data(), t.data() + t.size(), v, std::chars_format::general);
  return r.ptr == t.data() + t.size() && (r.ec == std::errc() || r.ec == std::errc::result_out_of_range);
}

bool IsUnsigned(std::string_view t) {
  if (t.empty()) return false;
  for (char c : t)
    if (c < '0' || c > '9') return false;
  return true;
}

// Splits a line into its first few words.
struct Words {
  std::string_view w[4];
  int count = 0;  // capped at 4
  explicit Words(std::string_view line) {
    size_t p = 0;
    while (count < 4) {
      while (p < line.size() && IsSpace(line[p])) ++p;
      if (p == line.size()) break;
      size_t e = p;
      while (e < line.size() && !IsSpace(line[e])) ++e;
      w[count++] = line.substr(p, e - p);
      p = e;
    }
  }
};

// Line k (0-based) of head, when head holds all of it.
bool Line(std::string_view head, int k, std::string_view& line) {
  size_t p = 0;
  for (int i = 0; i < k; ++i) {
    const size_t nl = head.find('\n', p);
    if (nl == std::string_view::npos) return false;
    p = nl + 1;
  }
  const size_t nl = head.find('\n', p);
  if (nl == std::string_view::npos) {
    if (p == head.size()) return false;
    line = head.substr(p);  // may be cut by the end of head
  } else {
    line = head.substr(p, nl - p);
  }
  return true;
}

bool AllNumbers(std::string_view line) {
  size_t p = 0;
  for (;;) {
    while (p < line.size() && IsSpace(line[p])) ++p;
    if (p == line.size()) return true;
    size_t e = p;
    while (e < line.size() && !IsSpace(line[e])) ++e;
    if (!IsNumber(line.substr(p, e - p))) return false;
    p = e;
  }
}

bool LooksXyz(std::string_view head) {
  std::string_view l1, l2, l3;
  if (!Line(head, 0, l1) || !Line(head, 1, l2) || !Line(head, 2, l3)) return false;
  const Words first(l1);
  if (first.count != 1 || !IsUnsigned(first.w[0])) return false;
  const Words atom(l3);
  if (atom.count < 4) return false;
  // The text input's second line holds numbers only; an XYZ comment line
  // (or a symbol opening the atom line) tells them apart.
  return !IsNumber(atom.w[0]) || !AllNumbers(l2);
}

}  // namespace

InputKind SniffInput(std::string_view head) {
  if (head.size() >= 2 && static_cast<unsigned char>(head[0]) == 0x1f && static_cast<unsigned char>(head[1]) == 0x8b)
    return InputKind::Gzip;
  if (head.substr(0, 7) == "QZ-01 /" || head.substr(0, 7) == "QZ-32 /") return InputKind::Trajectory;
  size_t p = 0;
  while (p < head.size() && IsSpace(head[p])) ++p;
  if (p == head.size()) return InputKind::Text;
  size_t e = p;
  while (e < head.size() && !IsSpace(head[e])) ++e;
  const std::string_view first = head.substr(p, e - p);
  if (first == "ITEM:") return InputKind::LammpsDump;
  if (LooksXyz(head)) return InputKind::Xyz;
  // A first token cut by the end of head is judged by what there is of it.
  if (IsNumber(first) || (e == head.size() && IsNumber(first.substr(0, first.size() - 1)))) return InputKind::Text;
  return InputKind::Unknown;
}

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Text: return "text input";
    case InputKind::LammpsDump: return "LAMMPS dump";
    case InputKind::Xyz: return "XYZ file";
    case InputKind::Trajectory: return "trajectory";
    case InputKind::Gzip: return "gzip file";
    case InputKind::Unknown: break;
  }
  return "unknown input";
}

}  // namespace qzconv
