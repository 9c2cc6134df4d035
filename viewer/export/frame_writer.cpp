#include "frame_writer.h"

#include <libdeflate.h>

#include <algorithm>
#include <cstring>

#include "bmp.h"
#include "byteio.h"
#include "huge_pages.h"
#include "pixel_rows.h"

namespace orbvue {

namespace {

void PutChunk(std::vector<uint8_t>& out, const char type[4], const uint8_t* data, size_t size) {
  uint8_t len[4];
  len[0] = static_cast<uint8_t>(size >> 24);
  len[1] = static_cast<uint8_t>(size >> 16);
  len[2] = static_cast<uint8_t>(size >> 8);
  len[3] = static_cast<uint8_t>(size);
  out.insert(out.end(), len, len + 4);
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  if (size) out.insert(out.end(), data, data + size);
  const uint32_t crc = libdeflate_crc32(0, out.data() + start, size + 4);
  const uint8_t c[4] = {static_cast<uint8_t>(crc >> 24), static_cast<uint8_t>(crc >> 16),
                        static_cast<uint8_t>(crc >> 8), static_cast<uint8_t>(crc)};
  out.insert(out.end(), c, c + 4);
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

const std::vector<uint8_t>& PngEncoder::Encode(const QImage& source) {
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
  const size_t bound = libdeflate_zlib_compress_bound(compressor_, rawBytes);
  // IDAT's length and type go just before the stream, its CRC covers both.
  Room(z_, zSize_, bound + 8);
  const size_t zsize = libdeflate_zlib_compress(compressor_, raw_.get(), rawBytes, z_.get() + 8, bound);
  for (int b = 0; b < 4; ++b) z_[b] = static_cast<uint8_t>(zsize >> (24 - 8 * b));
  std::memcpy(z_.get() + 4, "IDAT", 4);
  const uint32_t crc = libdeflate_crc32(0, z_.get() + 4, zsize + 4);

  out_.clear();
  out_.reserve(8 + 25 + zsize + 12 + 12);
  static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
  out_.insert(out_.end(), kSignature, kSignature + 8);
  uint8_t ihdr[13] = {};
  const uint32_t dims[2] = {w, h};
  for (int k = 0; k < 2; ++k)
    for (int b = 0; b < 4; ++b) ihdr[4 * k + b] = static_cast<uint8_t>(dims[k] >> (24 - 8 * b));
  ihdr[8] = 8;  // bits per sample
  ihdr[9] = 2;  // RGB
  PutChunk(out_, "IHDR", ihdr, sizeof ihdr);
  out_.insert(out_.end(), z_.get(), z_.get() + 8 + zsize);
  for (int b = 0; b < 4; ++b) out_.push_back(static_cast<uint8_t>(crc >> (24 - 8 * b)));
  PutChunk(out_, "IEND", nullptr, 0);
  return out_;
}

bool WritePng(const QImage& picture, const std::string& path, int level, std::string& error) {
  PngEncoder encoder(level);
  const std::vector<uint8_t>& bytes = encoder.Encode(picture);
  return WriteFileBytes(path, bytes.data(), bytes.size(), error);
}

FrameWriter::FrameWriter(Format format, int pngLevel, int threads) : format_(format), level_(pngLevel) {
  threads = std::max(threads, 1);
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
        const std::vector<uint8_t>& bytes = png.Encode(job.picture);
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
