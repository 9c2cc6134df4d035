#include "worker.h"

#include <sched.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>

namespace orbvue {

namespace {

// A frame posts its passes one after another with little in between. Each
// side looks for the other for this long before it sleeps: a sleeping
// thread takes tens of microseconds to wake on a virtual machine, and the
// worker came too late for most of a short pass. The poll does not yield:
// on a busy machine a yield handed the core to other processes and the
// frame ran on one thread. With one processor to run on nobody polls.
// bench/HISTORY.md (2026-12-15, evening): the 30,000-atom frame 4.3 -> 3.8 ms.
constexpr auto kSpin = std::chrono::microseconds(100);

inline void Relax() {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_ia32_pause();
#endif
}

// Polls `ready` until it holds or kSpin has passed.
template <class F>
bool SpinFor(F&& ready) {
  if (!TwoProcessors()) return ready();
  const auto end = std::chrono::steady_clock::now() + kSpin;
  for (int i = 1;; ++i) {
    if (ready()) return true;
    Relax();
    if (i % 64 == 0 && std::chrono::steady_clock::now() >= end) return false;
  }
}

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
    auto finished = [&] { return done_.load(std::memory_order_acquire) == parts; };
    if (SpinFor(finished)) return;
    std::unique_lock<std::mutex> lock(mutex_);
    finished_.wait(lock, finished);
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
    uint64_t seen = 0;  // the last batch taken, as the state word holds it
    for (;;) {
      uint64_t posted = 0;
      if (SpinFor([&] { return (posted = state_.load(std::memory_order_acquire) >> 32) != seen; })) {
        seen = posted;
        Take(seen);
        continue;
      }
      {
        std::unique_lock<std::mutex> lock(mutex_);
        wake_.wait(lock, [&] { return quit_ || (posted_ & 0xffffffffu) != seen; });
        if (quit_) return;
        seen = posted_ & 0xffffffffu;
      }
      Take(seen);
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

thread_local bool tSerial = false;

}  // namespace

bool TwoProcessors() {
  static const bool two = [] {
    cpu_set_t set;
    CPU_ZERO(&set);
    return sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) >= 2
                                                       : std::thread::hardware_concurrency() >= 2;
  }();
  return two;
}

bool PartsRunHereAlone() { return tSerial || !TwoProcessors(); }

SerialParts::SerialParts() : was_(tSerial) { tSerial = true; }
SerialParts::~SerialParts() { tSerial = was_; }

void RunParts(int parts, void (*fn)(void* ctx, int part), void* ctx) {
  if (tSerial) {
    for (int part = 0; part < parts; ++part) fn(ctx, part);
    return;
  }
  static Worker worker;
  worker.Run(parts > 0xffff ? 0xffff : parts, fn, ctx);
}

}  // namespace orbvue
