// Pictures written while the next one is drawn: BMP as the window saves them,
// PNG compressed with libdeflate at a chosen level, on threads of their own.
#pragma once

#include <QImage>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "huge_pages.h"

struct libdeflate_compressor;

namespace orbvue {

// PNG of an RGB32 picture: 8-bit RGB, one zlib stream, no row filter. Reuses
// its buffers from picture to picture.
class PngEncoder {
 public:
  explicit PngEncoder(int level);  // 0 (stored) .. 9
  ~PngEncoder();
  PngEncoder(const PngEncoder&) = delete;
  PngEncoder& operator=(const PngEncoder&) = delete;
  // The file's bytes, valid until the next call.
  std::span<const uint8_t> Encode(const QImage& picture);

 private:
  libdeflate_compressor* compressor_ = nullptr;
  // Rows as PNG has them, then the whole file around the compressed stream:
  // never cleared, as every byte used is written first.
  qz::HugeArray<uint8_t> raw_, file_;
  size_t rawSize_ = 0, fileSize_ = 0;
};

bool WritePng(const QImage& picture, const std::string& path, int level, std::string& error);
// The same with the picture's alpha channel (--transparent), through the
// toolkit's PNG writer into memory, then to the file whole or not at all.
bool WriteAlphaPng(const QImage& picture, const std::string& path, int level, std::string& error);

class FrameWriter {
 public:
  enum class Format { Bmp, Png };
  // `threads` writers; that many pictures plus one can be on their way.
  FrameWriter(Format format, int pngLevel, int threads);
  ~FrameWriter();  // waits for the pictures still on their way

  // Hands `picture` over to be written to `path` and gives back a picture to
  // draw the next one into (the one written some frames ago, or an empty
  // one at first). Waits while every buffer is taken. False once a write
  // has failed; Finish then says why.
  bool Submit(QImage& picture, const std::string& path);
  // Waits for every picture; false with the first error when one failed.
  bool Finish(std::string& error);
  int64_t Written() const;

 private:
  struct Job {
    QImage picture;
    std::string path;
  };
  void Loop(int thread);

  Format format_;
  int level_;
  mutable std::mutex mutex_;
  std::condition_variable work_, room_;
  std::deque<Job> queue_;
  std::vector<QImage> spare_;
  size_t inFlight_ = 0, limit_ = 1;
  bool quit_ = false;
  std::string error_;
  int64_t written_ = 0;
  std::vector<std::thread> threads_;
};

}  // namespace orbvue
