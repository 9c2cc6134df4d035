#include "worker.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orbvue {

namespace {

// The batch being run is one word: its number, its part count and the next
// part to take. A thread takes a part by advancing the word; a worker still
// looking at an earlier batch finds another number there and takes nothing.
class Worker {
 public:
  Worker() : thread_([this] { Loop(); }) {}
  ~Worker() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      quit_ = true;
    }
    wake_.notify_one();
    thread_.join();
  }

  void Run(int parts, void (*fn)(void*, int), void* ctx) {
    if (parts <= 0) return;
    std::lock_guard<std::mutex> one(callers_);
    if (parts == 1) {
      fn(ctx, 0);
      return;
    }
    fn_ = fn;
    ctx_ = ctx;
    done_.store(0, std::memory_order_relaxed);
    const uint64_t batch = ++batch_;
    state_.store(Pack(batch, static_cast<uint32_t>(parts), 0), std::memory_order_release);
    {
      std::lock_guard<std::mutex> lock(mutex_);
      posted_ = batch;
    }
    wake_.notify_one();
    Take(batch);
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, [&] { return done_.load(std::memory_order_acquire) == parts; });
  }

 private:
  static uint64_t Pack(uint64_t batch, uint32_t parts, uint32_t next) {
    return (batch << 32) | (uint64_t{parts} << 16) | next;
  }

  void Take(uint64_t batch) {
    uint64_t s = state_.load(std::memory_order_acquire);
    for (;;) {
      const uint32_t parts = static_cast<uint32_t>(s >> 16) & 0xffff, next = static_cast<uint32_t>(s) & 0xffff;
      if ((s >> 32) != (batch & 0xffffffffu) || next >= parts) return;
      if (!state_.compare_exchange_weak(s, s + 1, std::memory_order_acq_rel, std::memory_order_acquire)) continue;
      fn_(ctx_, static_cast<int>(next));
      if (done_.fetch_add(1, std::memory_order_acq_rel) + 1 == static_cast<int>(parts)) {
        std::lock_guard<std::mutex> lock(mutex_);
        finished_.notify_all();
      }
      s = state_.load(std::memory_order_acquire);
    }
  }

  void Loop() {
    uint64_t seen = 0;
    for (;;) {
      uint64_t batch;
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || posted_ != seen; });
        if (quit_) return;
        seen = batch = posted_;
      }
      Take(batch);
    }
  }

  std::mutex callers_;  // one batch at a time
  std::mutex mutex_;
  std::condition_variable wake_, finished_;
  uint64_t posted_ = 0;  // under mutex_
  bool quit_ = false;    // under mutex_
  uint64_t batch_ = 0;   // under callers_
  void (*fn_)(void*, int) = nullptr;
  void* ctx_ = nullptr;
  std::atomic<uint64_t> state_{0};
  std::atomic<int> done_{0};
  std::thread thread_;  // last: starts once the rest is ready
};

}  // namespace

void RunParts(int parts, void (*fn)(void* ctx, int part), void* ctx) {
  static Worker worker;
  worker.Run(parts > 0xffff ? 0xffff : parts, fn, ctx);
}

}  // namespace orbvue
