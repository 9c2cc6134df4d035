// Large arrays that are filled as soon as they are made: the kernel is asked
// to back them with 2 MiB pages where it hands those out on request
// (transparent huge pages in "madvise" mode). Each first touch of a 4 KiB
// page is a fault, and on a virtual machine a fault can cost more than
// filling the page: a million-atom trajectory takes some 20,000 of them.
// Only whole 2 MiB pages inside the array are advised, so the memory taken
// never grows beyond the array.
#pragma once

#include <sys/mman.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <new>
#include <type_traits>
#include <vector>

namespace qz {

// Below this an array gains too little to be worth the system call.
inline constexpr size_t kHugePageMinBytes = size_t{4} << 20;

inline void AdviseHugePages(void* data, size_t bytes) {
#ifdef MADV_HUGEPAGE
  if (bytes < kHugePageMinBytes) return;
  constexpr uintptr_t kHuge = uintptr_t{2} << 20;
  const uintptr_t begin = (reinterpret_cast<uintptr_t>(data) + kHuge - 1) & ~(kHuge - 1);
  const uintptr_t end = (reinterpret_cast<uintptr_t>(data) + bytes) & ~(kHuge - 1);
  // Advice only: where the kernel declines, small pages serve as before.
  if (end > begin) (void)::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
#else
  (void)data;
  (void)bytes;
#endif
}

// Gives `v` room for `n` elements, advised as above, before the caller fills
// it (assign, resize): storage already large enough is kept, smaller storage
// is let go with its elements.
template <class T>
void ReserveHuge(std::vector<T>& v, size_t n) {
  if (n * sizeof(T) < kHugePageMinBytes) return;
  if (v.capacity() < n) {
    std::vector<T>().swap(v);  // the old storage goes before the new is taken
    v.reserve(n);
  }
  AdviseHugePages(v.data(), n * sizeof(T));
}

struct FreeMemory {
  void operator()(void* p) const { std::free(p); }
};
template <class T>
using HugeArray = std::unique_ptr<T[], FreeMemory>;

// Storage for a scene's worth of records (per atom, per bond slot): from
// 512 KiB on it starts on a 2 MiB boundary and its whole 2 MiB pages are
// advised. A tail of 512 KiB or more is rounded up to a whole page (at most
// 1.5 MiB of memory for at least 128 faults saved); a smaller tail stays on
// 4 KiB pages. Smaller storage takes whole cache lines: an array one thread
// writes all the time (the bond search's candidates) must not share a line
// with what another thread reads for every number (the converter's reader).
// bench/HISTORY.md (2026-12-15, evening): the 100,000-atom export's page
// faults 4,676 -> 2,495.
inline void* AllocateHuge(size_t bytes) {
  constexpr size_t kHuge = size_t{2} << 20, kQuarter = kHuge / 4, kLine = 64;
  if (bytes < kQuarter) {
    void* p = std::aligned_alloc(kLine, bytes == 0 ? kLine : (bytes + kLine - 1) & ~(kLine - 1));
    if (!p) throw std::bad_alloc();
    return p;
  }
  if (bytes > SIZE_MAX - kHuge) throw std::bad_alloc();
  const size_t tail = bytes % kHuge;
  const size_t size = tail >= kQuarter ? bytes - tail + kHuge : bytes;
  void* p = std::aligned_alloc(kHuge, (size + kHuge - 1) & ~(kHuge - 1));
  if (!p) throw std::bad_alloc();
#ifdef MADV_HUGEPAGE
  if (const size_t whole = size & ~(kHuge - 1)) (void)::madvise(p, whole, MADV_HUGEPAGE);
#endif
  return p;
}

// `n` elements of a trivial type, not initialised, stored as above.
template <class T>
HugeArray<T> NewHugeArray(size_t n) {
  static_assert(std::is_trivially_default_constructible_v<T> && std::is_trivially_destructible_v<T>);
  if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
  return HugeArray<T>(static_cast<T*>(AllocateHuge(n * sizeof(T))));
}

template <class T>
struct HugeAllocator {
  using value_type = T;
  HugeAllocator() = default;
  template <class U>
  HugeAllocator(const HugeAllocator<U>&) noexcept {}
  T* allocate(size_t n) {
    if (n > SIZE_MAX / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(AllocateHuge(n * sizeof(T)));
  }
  void deallocate(T* p, size_t) noexcept { std::free(p); }
  template <class U>
  bool operator==(const HugeAllocator<U>&) const noexcept {
    return true;
  }
};

template <class T>
using HugeVector = std::vector<T, HugeAllocator<T>>;

}  // namespace qz
