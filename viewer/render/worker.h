// A second thread for the drawing: one small worker that lives as long as the
// process, so no thread is started per frame. Work is handed out as numbered
// parts; the calling thread and the worker each take the next part not yet
// taken, so the result never depends on which thread ran a part, and a busy
// or missing second core only makes a frame slower.
#pragma once

#include <utility>

namespace orbvue {

// Runs fn(ctx, part) for part = 0 .. parts - 1 on the calling thread and the
// worker, and returns when every part is done. Parts must not depend on one
// another. Calls from several threads at once are run one after the other.
void RunParts(int parts, void (*fn)(void* ctx, int part), void* ctx);

// Whether this process may run on two processors or more.
bool TwoProcessors();

// Whether RunParts on this thread has no second processor to give parts to:
// work split for two threads is then only overhead.
bool PartsRunHereAlone();

// While one of these lives, RunParts on its thread runs every part there,
// in order, and leaves the worker alone: for threads that each draw frames
// of their own.
class SerialParts {
 public:
  SerialParts();
  ~SerialParts();
  SerialParts(const SerialParts&) = delete;
  SerialParts& operator=(const SerialParts&) = delete;

 private:
  bool was_;
};

template <class F>
void ForParts(int parts, F&& f) {
  RunParts(
      parts, [](void* ctx, int part) { (*static_cast<std::remove_reference_t<F>*>(ctx))(part); },
      const_cast<void*>(static_cast<const void*>(&f)));
}

}  // namespace orbvue
