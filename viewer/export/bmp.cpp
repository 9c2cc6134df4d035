#include "bmp.h"

#include "bytesink.h"
#include "byteio.h"

namespace orbvue {

std::vector<uint8_t> EncodeBmp24(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_RGB32);
  const uint32_t w = static_cast<uint32_t>(image.width()), h = static_cast<uint32_t>(image.height());
  const uint32_t row = (w * 3 + 3) & ~3u;
  const uint32_t pixels = row * h;
  std::vector<uint8_t> out(54 + static_cast<size_t>(pixels), 0);
  uint8_t* p = out.data();
  p[0] = 'B';
  p[1] = 'M';
  qz::PutU32(p + 2, 54 + pixels);
  qz::PutU32(p + 10, 54);
  qz::PutU32(p + 14, 40);
  qz::PutI32(p + 18, static_cast<int32_t>(w));
  qz::PutI32(p + 22, static_cast<int32_t>(h));
  qz::PutU16(p + 26, 1);
  qz::PutU16(p + 28, 24);
  qz::PutU32(p + 34, pixels);
  qz::PutU32(p + 38, 3780);  // 96 dots per inch
  qz::PutU32(p + 42, 3780);
  for (uint32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(image.constScanLine(static_cast<int>(h - 1 - y)));
    uint8_t* dst = p + 54 + static_cast<size_t>(y) * row;
    for (uint32_t x = 0; x < w; ++x) {
      dst[3 * x] = static_cast<uint8_t>(src[x]);            // blue
      dst[3 * x + 1] = static_cast<uint8_t>(src[x] >> 8);   // green
      dst[3 * x + 2] = static_cast<uint8_t>(src[x] >> 16);  // red
    }
  }
  return out;
}

bool WriteFileBytes(const std::string& path, const void* data, size_t size, std::string& error) {
  std::string reason;
  auto sink = qz::FileSink::Create(path, reason);
  if (!sink) {
    error = "Cannot create " + path + ": " + reason;
    return false;
  }
  if (!sink->Write(data, size) || !sink->Finish()) {
    error = "Cannot write " + path + ": " + sink->error();
    return false;
  }
  return true;
}

bool WriteBmp24(const QImage& image, const std::string& path, std::string& error) {
  const std::vector<uint8_t> bytes = EncodeBmp24(image);
  return WriteFileBytes(path, bytes.data(), bytes.size(), error);
}

}  // namespace orbvue
