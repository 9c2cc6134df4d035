#include "input_kind.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <zlib.h>
#include <zstd.h>

#include <cctype>
#include <cerrno>
#include <optional>
#include <vector>

#include "trajectory.h"

namespace qz {

namespace {

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; }

std::string_view Trim(std::string_view s) {
  while (!s.empty() && IsSpace(s.front())) s.remove_prefix(1);
  while (!s.empty() && IsSpace(s.back())) s.remove_suffix(1);
  return s;
}

// The next line of `text` (without its end), advancing `text` past it.
std::string_view NextLine(std::string_view& text) {
  const size_t end = text.find('\n');
  std::string_view line = text.substr(0, end);
  text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

// The next white-space separated token, advancing `text` past it.
std::string_view NextToken(std::string_view& text) {
  size_t b = 0;
  while (b < text.size() && IsSpace(text[b])) ++b;
  size_t e = b;
  while (e < text.size() && !IsSpace(text[e])) ++e;
  const std::string_view token = text.substr(b, e - b);
  text.remove_prefix(e);
  return token;
}

bool IsWholeNumber(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s)
    if (c < '0' || c > '9') return false;
  return true;
}

// A decimal number as simulations print them: sign, digits, point, exponent.
bool IsNumber(std::string_view s) {
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) s.remove_prefix(1);
  bool digits = false, point = false;
  size_t i = 0;
  for (; i < s.size(); ++i) {
    const char c = s[i];
    if (c >= '0' && c <= '9') {
      digits = true;
    } else if (c == '.' && !point) {
      point = true;
    } else {
      break;
    }
  }
  if (!digits) return false;
  if (i == s.size()) return true;
  if (s[i] != 'e' && s[i] != 'E') return false;
  std::string_view exponent = s.substr(i + 1);
  if (!exponent.empty() && (exponent.front() == '+' || exponent.front() == '-')) exponent.remove_prefix(1);
  return IsWholeNumber(exponent);
}

bool LooksLikeDump(std::string_view head) {
  std::string_view rest = head;
  const std::string_view first = Trim(NextLine(rest));
  return first.substr(0, 5) == "ITEM:";
}

// An extended XYZ comment line: its columns may come in any order.
bool ExtendedXyzComment(std::string_view comment) {
  std::string lower(comment);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return lower.find("lattice=") != std::string::npos || lower.find("properties=") != std::string::npos;
}

// "N", a comment, then "Element x y z ..." lines. LAMMPS's "dump xyz" puts
// type numbers where the elements go: a number there counts when the comment
// line holds words, which the text input's second line never does.
bool LooksLikeXyz(std::string_view head) {
  std::string_view rest = head;
  if (!IsWholeNumber(Trim(NextLine(rest)))) return false;
  std::string_view comment = NextLine(rest);
  if (rest.empty()) return false;
  if (ExtendedXyzComment(comment)) return true;
  std::string_view atom = NextLine(rest);
  const std::string_view element = NextToken(atom);
  if (element.empty()) return false;
  if (!std::isalpha(static_cast<unsigned char>(element.front()))) {
    if (!IsWholeNumber(element)) return false;
    bool words = false;
    for (std::string_view t = NextToken(comment); !t.empty(); t = NextToken(comment)) words = words || !IsNumber(t);
    if (!words) return false;
  }
  for (int k = 0; k < 3; ++k)
    if (!IsNumber(NextToken(atom))) return false;
  return true;
}

// Only numbers, the first of them whole. A token cut by the end of `head`
// may be incomplete, so the last one is not judged.
bool LooksLikeText(std::string_view head, bool complete) {
  std::string_view rest = head;
  std::string_view token = NextToken(rest);
  if (!IsWholeNumber(token)) return false;
  int numbers = 1;
  for (;;) {
    token = NextToken(rest);
    if (token.empty()) break;
    const bool last = rest.empty() && !complete;
    if (!last && !IsNumber(token)) return false;
    ++numbers;
  }
  return numbers >= 2;
}

uint32_t BigEndian32(std::string_view s) {
  uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(s[i]);
  return v;
}

// The binary trajectories by their magic numbers. A DCD file opens with
// the length of its first record, 84, in either byte order and in 4 or 8
// bytes, then "CORD".
InputKind SniffBinary(std::string_view head) {
  if (head.size() < 8) return InputKind::Unknown;
  const uint32_t first = BigEndian32(head);
  if (first == 1995) return InputKind::Xtc;
  if (first == 1993 && head.size() >= 24 && head.substr(12, 12) == "GMX_trn_file") return InputKind::Trr;
  static constexpr std::string_view kMarks[] = {
      std::string_view("\x54\0\0\0CORD", 8), std::string_view("\0\0\0\x54" "CORD", 8),
      std::string_view("\x54\0\0\0\0\0\0\0CORD", 12), std::string_view("\0\0\0\0\0\0\0\x54" "CORD", 12)};
  for (std::string_view m : kMarks)
    if (head.substr(0, m.size()) == m) return InputKind::Dcd;
  return InputKind::Unknown;
}

}  // namespace

InputKind SniffInput(std::string_view head) {
  if (head.size() >= kMagicBytes &&
      (head.substr(0, kMagicBytes) == kMagic01 || head.substr(0, kMagicBytes) == kMagic32))
    return InputKind::Trajectory;
  if (const InputKind binary = SniffBinary(head); binary != InputKind::Unknown) return binary;
  if (LooksLikeDump(head)) return InputKind::LammpsDump;
  if (LooksLikeXyz(head)) return InputKind::Xyz;
  if (LooksLikeText(head, head.size() < kSniffBytes)) return InputKind::Text;
  return InputKind::Unknown;
}

namespace {

// Up to `size` leading bytes of a plain file into `buf`; 0 when it cannot be
// read or is not a plain file.
size_t ReadPrefix(const std::string& path, char* buf, size_t size) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);  // a FIFO must not block the open
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) return 0;
  struct stat st {};
  size_t got = 0;
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    while (got < size) {
      const ssize_t n = ::read(fd, buf + got, size - got);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
  }
  ::close(fd);
  return got;
}

// Compressed bytes read for a look at the content: neither deflate nor zstd
// makes more than this of kSniffBytes of text, gzip's optional name and
// comment fields included in all but contrived files.
constexpr size_t kGzipSniffBytes = size_t{1} << 16;


// The first kSniffBytes of the content of gzip data (members one after
// another, as `cat a.gz b.gz` makes); nothing when the data is damaged before
// that much came out. Data that simply stops ends the content there.
std::optional<std::string> GunzipHead(std::string_view raw) {
  z_stream s{};
  if (inflateInit2(&s, 15 + 16) != Z_OK) return std::nullopt;
  std::string out(kSniffBytes, '\0');
  s.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(raw.data()));
  s.avail_in = static_cast<uInt>(raw.size());
  s.next_out = reinterpret_cast<Bytef*>(out.data());
  s.avail_out = static_cast<uInt>(out.size());
  bool damaged = false;
  while (s.avail_out > 0) {
    const int r = inflate(&s, Z_NO_FLUSH);
    if (r == Z_STREAM_END) {
      if (s.avail_in == 0) break;
      inflateReset(&s);  // another member follows
    } else if (r == Z_BUF_ERROR || (r == Z_OK && s.avail_in == 0)) {
      break;  // all that was read is used up
    } else if (r != Z_OK) {
      damaged = true;
      break;
    }
  }
  out.resize(out.size() - s.avail_out);
  inflateEnd(&s);
  if (damaged) return std::nullopt;
  return out;
}

// The same for zstd data (frames one after another, skippable ones passed
// over).
std::optional<std::string> UnzstdHead(std::string_view raw) {
  ZSTD_DCtx* d = ZSTD_createDCtx();
  if (!d) return std::nullopt;
  std::string out(kSniffBytes, '\0');
  ZSTD_inBuffer in{raw.data(), raw.size(), 0};
  ZSTD_outBuffer o{out.data(), out.size(), 0};
  bool damaged = false;
  while (o.pos < o.size) {
    const size_t before = o.pos, used = in.pos;
    const size_t r = ZSTD_decompressStream(d, &o, &in);
    if (ZSTD_isError(r)) {
      damaged = true;
      break;
    }
    if (o.pos == before && in.pos == used) break;  // all that was read is used up
  }
  ZSTD_freeDCtx(d);
  if (damaged) return std::nullopt;
  out.resize(o.pos);
  return out;
}

}  // namespace

Compression CompressionOf(std::string_view head) {
  const auto at = [&](size_t i) { return static_cast<unsigned char>(head[i]); };
  if (head.size() >= 2 && at(0) == 0x1f && at(1) == 0x8b) return Compression::Gzip;
  if (head.size() >= 4 && at(1) == 0xb5 && at(2) == 0x2f && at(3) == 0xfd && at(0) == 0x28) return Compression::Zstd;
  if (head.size() >= 4 && (at(0) & 0xf0) == 0x50 && at(1) == 0x2a && at(2) == 0x4d && at(3) == 0x18)
    return Compression::Zstd;
  return Compression::None;
}

SniffedFile SniffFile(const std::string& path) {
  std::vector<char> raw(kGzipSniffBytes);
  const size_t got = ReadPrefix(path, raw.data(), raw.size());
  const std::string_view head(raw.data(), got);
  const Compression compression = CompressionOf(head);
  if (compression == Compression::None)
    return {got == 0 ? InputKind::Unknown : SniffInput(head.substr(0, kSniffBytes)), false, false};
  const bool gzip = compression == Compression::Gzip;
  const std::optional<std::string> content = gzip ? GunzipHead(head) : UnzstdHead(head);
  if (!content || content->empty()) return {InputKind::Unknown, gzip, !gzip};
  return {SniffInput(*content), gzip, !gzip};
}

const char* DecompressCommand(const SniffedFile& file) {
  if (file.gzip) return "gunzip";
  if (file.zstd) return "zstd -d";
  return nullptr;
}

const char* InputKindName(InputKind kind) {
  switch (kind) {
    case InputKind::Trajectory: return "a trajectory";
    case InputKind::Text: return "simulation text output";
    case InputKind::LammpsDump: return "a LAMMPS dump";
    case InputKind::Xyz: return "an XYZ file";
    case InputKind::Xtc: return "a GROMACS XTC trajectory";
    case InputKind::Trr: return "a GROMACS TRR trajectory";
    case InputKind::Dcd: return "a DCD trajectory";
    case InputKind::Unknown: break;
  }
  return "an unknown kind of file";
}

}  // namespace qz
