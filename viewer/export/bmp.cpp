#include "bmp.h"

#include <algorithm>
#include <cstring>

#include "byteio.h"
#include "pixel_rows.h"
#include "replace_file.h"

namespace orbvue {

namespace {

constexpr size_t kBmpHeaderBytes = 54;

void PutBmpHeader(uint8_t* p, uint32_t w, uint32_t h, uint32_t pixelBytes) {
  std::memset(p, 0, kBmpHeaderBytes);
  p[0] = 'B';
  p[1] = 'M';
  qz::PutU32(p + 2, static_cast<uint32_t>(kBmpHeaderBytes) + pixelBytes);
  qz::PutU32(p + 10, static_cast<uint32_t>(kBmpHeaderBytes));
  qz::PutU32(p + 14, 40);
  qz::PutI32(p + 18, static_cast<int32_t>(w));
  qz::PutI32(p + 22, static_cast<int32_t>(h));
  qz::PutU16(p + 26, 1);
  qz::PutU16(p + 28, 24);
  qz::PutU32(p + 34, pixelBytes);
  qz::PutU32(p + 38, 3780);  // 96 dots per inch
  qz::PutU32(p + 42, 3780);
}

}  // namespace

QImage DecodeBmp24(const uint8_t* data, size_t size) {
  constexpr size_t kFileHeader = 14;
  if (size < kFileHeader + 40 || data[0] != 'B' || data[1] != 'M') return {};
  const uint32_t offset = qz::GetU32(data + 10), info = qz::GetU32(data + 14);
  // The information headers of the first, fourth and fifth versions: the
  // later two add only masks and colour spaces, which no 24-bit file uses.
  if (info != 40 && info != 108 && info != 124) return {};
  const int32_t width = qz::GetI32(data + 18), height = qz::GetI32(data + 22);
  if (qz::GetU16(data + 26) != 1 || qz::GetU16(data + 28) != 24 || qz::GetU32(data + 30) != 0 ||
      qz::GetU32(data + 46) != 0)
    return {};
  if (width <= 0 || height == 0 || height == INT32_MIN) return {};
  // The rows start at the offset the file gives, past the headers.
  if (offset < kFileHeader + info || offset > size) return {};
  const bool bottomUp = height > 0;
  const uint64_t rows = bottomUp ? uint64_t(height) : uint64_t(-int64_t{height});
  const uint64_t stride = (uint64_t{uint32_t(width)} * 3 + 3) & ~uint64_t{3};
  if (rows > (size - offset) / stride) return {};
  QImage picture(width, static_cast<int>(rows), QImage::Format_RGB32);
  if (picture.isNull()) return {};
  for (uint64_t r = 0; r < rows; ++r) {
    const uint8_t* src = data + offset + r * stride;
    auto* dst = reinterpret_cast<uint32_t*>(picture.scanLine(static_cast<int>(bottomUp ? rows - 1 - r : r)));
    for (int32_t x = 0; x < width; ++x, src += 3)
      dst[x] = 0xff000000u | uint32_t{src[2]} << 16 | uint32_t{src[1]} << 8 | src[0];
  }
  return picture;
}

namespace {

// A picture or drawing is either written whole or not at all; an older file
// of that name stays as it was when the write fails. Something other than a
// plain file under the name (a named pipe) is refused rather than waited on.
class AtomicFile {
 public:
  AtomicFile(const std::string& path, std::string& error) : path_(path), error_(error) {}

  bool Open() { return file_.Open(path_, qz::ReplaceFile::NonPlain::Refuse) || Fail("Cannot create "); }
  bool Write(const void* data, size_t n) { return file_.Write(data, n) || Fail("Cannot write "); }
  bool Commit() { return file_.Commit() || Fail("Cannot write "); }

 private:
  bool Fail(const char* what) {
    error_ = what + path_ + ": " + file_.reason();
    return false;
  }

  std::string path_;
  std::string& error_;
  qz::ReplaceFile file_;
};

}  // namespace

bool WriteFileBytes(const std::string& path, const void* data, size_t size, std::string& error) {
  AtomicFile file(path, error);
  return file.Open() && file.Write(data, size) && file.Commit();
}

bool WriteBmp24(const QImage& source, const std::string& path, std::string& error) {
  std::vector<uint8_t> block;
  return WriteBmp24(source, path, error, block);
}

bool WriteBmp24(const QImage& source, const std::string& path, std::string& error, std::vector<uint8_t>& block) {
  // Rows are encoded a block at a time: no second copy of a large picture,
  // and a block small enough to be in the cache still when it is written.
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const uint32_t w = static_cast<uint32_t>(image.width()), h = static_cast<uint32_t>(image.height());
  const uint32_t row = (w * 3 + 3) & ~3u;
  // bench/HISTORY.md (2026-12-15, afternoon): the kernel's copy took 19 % of
  // a BMP --render's samples, 1 % in 256 KB blocks.
  const uint32_t rowsPerBlock = std::max<uint32_t>(1, (256u << 10) / std::max<uint32_t>(row, 1));
  block.resize(std::max<size_t>(kBmpHeaderBytes, static_cast<size_t>(row) * rowsPerBlock));
  AtomicFile file(path, error);
  if (!file.Open()) return false;
  PutBmpHeader(block.data(), w, h, row * h);
  if (!file.Write(block.data(), kBmpHeaderBytes)) return false;
  for (uint32_t y = 0; y < h; y += rowsPerBlock) {
    const uint32_t n = std::min(rowsPerBlock, h - y);
    for (uint32_t i = 0; i < n; ++i) {
      uint8_t* dst = block.data() + static_cast<size_t>(i) * row;
      PackRow<false>(reinterpret_cast<const uint32_t*>(image.constScanLine(static_cast<int>(h - 1 - (y + i)))), dst, w);
      for (uint32_t x = 3 * w; x < row; ++x) dst[x] = 0;  // the row's padding
    }
    if (!file.Write(block.data(), static_cast<size_t>(row) * n)) return false;
  }
  return file.Commit();
}

}  // namespace orbvue
