// The converter's fuzz targets hand Convert an output it owns while the
// bytes stay in a memory sink the target reads afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "bytesink.h"

class ForwardingSink : public qz::ByteSink {
 public:
  explicit ForwardingSink(qz::MemorySink& sink) : sink_(sink) {}
  bool Write(const void* data, size_t n) override { return sink_.Write(data, n); }
  bool WriteAt(int64_t offset, const void* data, size_t n) override { return sink_.WriteAt(offset, data, n); }
  bool Finish() override { return sink_.Finish(); }
  void Abandon() override { sink_.Abandon(); }
  const std::string& error() const override { return sink_.error(); }

 private:
  qz::MemorySink& sink_;
};
