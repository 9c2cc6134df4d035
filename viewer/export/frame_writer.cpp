#include "frame_writer.h"

#include <libdeflate.h>

#include <QBuffer>
#include <QByteArray>
#include <QImageWriter>

#include <algorithm>
#include <cstring>

#include "bmp.h"
#include "byteio.h"
#include "huge_pages.h"
#include "pixel_rows.h"

namespace orbvue {

namespace {

// A chunk at `at`: length, type, the `size` bytes of data already in place
// after them, CRC. Returns the end of the chunk.
uint8_t* PutChunk(uint8_t* at, const char type[4], size_t size) {
  for (int b = 0; b < 4; ++b) at[b] = static_cast<uint8_t>(size >> (24 - 8 * b));
  std::memcpy(at + 4, type, 4);
  const uint32_t crc = libdeflate_crc32(0, at + 4, size + 4);
  uint8_t* end = at + 8 + size;
  for (int b = 0; b < 4; ++b) end[b] = static_cast<uint8_t>(crc >> (24 - 8 * b));
  return end + 4;
}

}  // namespace

PngEncoder::PngEncoder(int level) : compressor_(libdeflate_alloc_compressor(std::clamp(level, 0, 9))) {}

PngEncoder::~PngEncoder() {
  if (compressor_) libdeflate_free_compressor(compressor_);
}

namespace {

// A buffer of at least `size` bytes, kept when large enough.
void Room(qz::HugeArray<uint8_t>& buffer, size_t& have, size_t size) {
  if (have >= size) return;
  buffer = qz::NewHugeArray<uint8_t>(size);
  have = size;
}

}  // namespace

std::span<const uint8_t> PngEncoder::Encode(const QImage& source) {
  const QImage picture = source.format() == QImage::Format_RGB32 ? source : source.convertToFormat(QImage::Format_RGB32);
  const uint32_t w = static_cast<uint32_t>(picture.width()), h = static_cast<uint32_t>(picture.height());
  const size_t row = 1 + size_t{w} * 3;
  const size_t rawBytes = row * h;
  Room(raw_, rawSize_, rawBytes);
  for (uint32_t y = 0; y < h; ++y) {
    const auto* src = reinterpret_cast<const uint32_t*>(picture.constScanLine(static_cast<int>(y)));
    uint8_t* dst = raw_.get() + row * y;
    *dst++ = 0;  // no filter
    PackRow<true>(src, dst, w);
  }
  // The stream is compressed into its place in the file: signature, IHDR,
  // IDAT's length and type before it; IDAT's CRC and IEND after.
  constexpr size_t kBefore = 8 + 25 + 8, kAfter = 4 + 12;
  const size_t bound = libdeflate_zlib_compress_bound(compressor_, rawBytes);
  Room(file_, fileSize_, kBefore + bound + kAfter);
  uint8_t* const file = file_.get();
  const size_t zsize = libdeflate_zlib_compress(compressor_, raw_.get(), rawBytes, file + kBefore, bound);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  std::memcpy(file, kSignature, 8);
  uint8_t* ihdr = file + 8 + 8;
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 4; ++b) ihdr[4 * k + b] = static_cast<uint8_t>((k == 0 ? w : h) >> (24 - 8 * b));
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  ihdr[10] = ihdr[11] = ihdr[12] = 0;
  uint8_t* at = PutChunk(file + 8, "IHDR", 13);
  at = PutChunk(at, "IDAT", zsize);
  at = PutChunk(at, "IEND", 0);
  return {file, static_cast<size_t>(at - file)};
}

bool WritePng(const QImage& picture, const std::string& path, int level, std::string& error) {
  PngEncoder encoder(level);
  const std::span<const uint8_t> bytes = encoder.Encode(picture);
  return WriteFileBytes(path, bytes.data(), bytes.size(), error);
}

bool WriteAlphaPng(const QImage& picture, const std::string& path, int level, std::string& error) {
  // Encoded in memory: the toolkit's writer, given the file, would leave a
  // truncated picture under the name on a full disk and say "Unknown error".
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  QImageWriter writer(&buffer, "png");
  writer.setQuality((9 - std::clamp(level, 0, 9)) * 10);  // Qt's PNG writer: compression 9 - quality / 10
  if (!writer.write(picture)) {
    error = "Cannot write " + path + ": " + writer.errorString().toStdString();
    return false;
  }
  return WriteFileBytes(path, bytes.constData(), static_cast<size_t>(bytes.size()), error);
}

FrameWriter::FrameWriter(Format format, int pngLevel, int threads) : format_(format), level_(pngLevel) {
  threads = std::max(threads, 1);
  // One picture waiting per writer: bench/HISTORY.md (2026-12-16, later), three
  // in flight gave 543 against 551 ms; not kept.
  limit_ = static_cast<size_t>(threads) + 1;
  for (int t = 0; t < threads; ++t) threads_.emplace_back([this, t] { Loop(t); });
}

FrameWriter::~FrameWriter() {
  {
    std::unique_lock<std::mutex> lock(mutex_);
    room_.wait(lock, [&] { return inFlight_ == 0; });
    quit_ = true;
  }
  work_.notify_all();
  for (std::thread& t : threads_) t.join();
}

bool FrameWriter::Submit(QImage& picture, const std::string& path) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return inFlight_ < limit_ || !error_.empty(); });
  if (!error_.empty()) return false;
  QImage next;
  if (!spare_.empty()) {
    next = std::move(spare_.back());
    spare_.pop_back();
  }
  queue_.push_back({std::move(picture), path});
  picture = std::move(next);
  ++inFlight_;
  lock.unlock();
  work_.notify_one();
  return true;
}

bool FrameWriter::Finish(std::string& error) {
  std::unique_lock<std::mutex> lock(mutex_);
  room_.wait(lock, [&] { return inFlight_ == 0; });
  error = error_;
  return error_.empty();
}

int64_t FrameWriter::Written() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return written_;
}

void FrameWriter::Loop(int) {
  PngEncoder png(level_);
  std::vector<uint8_t> bmp;
  for (;;) {
    Job job;
    {
      std::unique_lock<std::mutex> lock(mutex_);
      work_.wait(lock, [&] { return quit_ || !queue_.empty(); });
      if (queue_.empty()) return;
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    std::string error;
    bool ok;
    {
      bool skip;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        skip = !error_.empty();  // after a failure the rest is dropped
      }
      if (skip) {
        ok = true;
      } else if (format_ == Format::Bmp) {
        ok = WriteBmp24(job.picture, job.path, error, bmp);
      } else {
        const std::span<const uint8_t> bytes = png.Encode(job.picture);
        ok = WriteFileBytes(job.path, bytes.data(), bytes.size(), error);
      }
    }
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!ok && error_.empty()) error_ = error;
      if (ok && error_.empty()) ++written_;
      spare_.push_back(std::move(job.picture));
      --inFlight_;
    }
    room_.notify_all();
  }
}

}  // namespace orbvue
