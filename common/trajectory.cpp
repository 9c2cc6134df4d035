/*
 * Turns the bytes of either file variant into one set of wide records, and headers back into
 * bytes. Opening checks the magic, the counts and the radius table in that order and derives the
 * header size, scene size and scene count, from which later reads compute their offsets. ReadScene
 * checks the scene number and hands record ranges to ReadRange, which decodes them block by block
 * into the caller's arrays; ReadAtom fetches one record directly. A failed opening drops the
 * source, and without a source these reads return false.
 */
#include "trajectory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <limits>

#include "huge_pages.h"

namespace qz {

namespace {

// Owns the descriptor and closes it when destroyed. pread takes its own offset and moves no shared
// file position, so the parts of a scene can read through one source at the same time.
class FileSource : public ByteSource {
 public:
  FileSource(int fd, int64_t size) : fd_(fd), size_(size) {}
  ~FileSource() override { ::close(fd_); }
  int64_t Size() const override { return size_; }
  bool ReadAt(int64_t offset, void* buffer, size_t n) override {
    auto* p = static_cast<uint8_t*>(buffer);
    while (n > 0) {
      ssize_t got = ::pread(fd_, p, n, static_cast<off_t>(offset));
      if (got < 0 && errno == EINTR) continue;
      // Zero means the file ended before n bytes were delivered, for example because it was
      // shortened after opening. The start of the buffer may be filled by then.
      if (got <= 0) return false;
      p += got;
      offset += got;
      n -= static_cast<size_t>(got);
    }
    return true;
  }

 private:
  int fd_;
  int64_t size_;
};

}  // namespace

bool MemorySource::ReadAt(int64_t offset, void* buffer, size_t n) {
  // The length is compared with the bytes left, because offset + n could wrap. Of 10 bytes, a read
  // of 3 at offset 8 fails, as only 2 are left. The offset is tested first so that the subtraction
  // cannot go below zero.
  if (offset < 0 || static_cast<uint64_t>(offset) > size_ || n > size_ - static_cast<size_t>(offset))
    return false;
  if (n > 0) std::memcpy(buffer, data_ + offset, n);
  return true;
}

TrajectoryHeader DecodeHeader(const uint8_t* b, bool format01) {
  TrajectoryHeader h;
  h.Format01 = format01;
  const uint8_t* p = b + kMagicBytes;
  if (format01) {
    // Counts are unsigned 16-bit: zero-extended.
    h.MolType = GetU16(p);
    h.MolTotal = GetU16(p + 2);
    h.BondTotal = GetU16(p + 4);
    h.SceneCount = GetU16(p + 6);
    p += 8;
  } else {
    h.MolType = GetI32(p);
    h.MolTotal = GetI32(p + 4);
    h.BondTotal = GetI32(p + 8);
    h.SceneCount = GetI32(p + 12);
    p += 16;
  }
  // File order of the doubles, the same in both variants. They start at byte 40 in format 01 and
  // at byte 48 in format 32.
  double* fields[] = {&h.XMin, &h.XMax, &h.YMin, &h.YMax, &h.ZMin,
                      &h.ZMax, &h.StartTime, &h.SceneTime};
  for (double* f : fields) {
    *f = GetF64(p);
    p += 8;
  }
  return h;
}

void EncodeHeader01(const TrajectoryHeader& h, uint8_t out[kHeaderBytes01]) {
  std::memcpy(out, kMagic01.data(), kMagicBytes);
  uint8_t* p = out + kMagicBytes;
  // The casts keep only the low 16 bits: a count of 65536 would be written as 0, so the range must
  // be checked before the call.
  PutU16(p, static_cast<uint16_t>(h.MolType));
  PutU16(p + 2, static_cast<uint16_t>(h.MolTotal));
  PutU16(p + 4, static_cast<uint16_t>(h.BondTotal));
  PutU16(p + 6, static_cast<uint16_t>(h.SceneCount));
  p += 8;
  const double fields[] = {h.XMin, h.XMax, h.YMin, h.YMax, h.ZMin, h.ZMax, h.StartTime, h.SceneTime};
  for (double f : fields) {
    PutF64(p, f);
    p += 8;
  }
}

void EncodeHeader32(const TrajectoryHeader& h, uint8_t out[kHeaderBytes32]) {
  std::memcpy(out, kMagic32.data(), kMagicBytes);
  uint8_t* p = out + kMagicBytes;
  PutI32(p, h.MolType);
  PutI32(p + 4, h.MolTotal);
  PutI32(p + 8, h.BondTotal);
  PutI32(p + 12, h.SceneCount);
  p += 16;
  const double fields[] = {h.XMin, h.XMax, h.YMin, h.YMax, h.ZMin, h.ZMax, h.StartTime, h.SceneTime};
  for (double f : fields) {
    PutF64(p, f);
    p += 8;
  }
}

// The buffer has room for the larger variant; for format 01 its last 8 bytes stay untouched.
int64_t EncodeHeader(const TrajectoryHeader& h, uint8_t out[kHeaderBytes32]) {
  if (h.Format01) {
    EncodeHeader01(h, out);
    return kHeaderBytes01;
  }
  EncodeHeader32(h, out);
  return kHeaderBytes32;
}

// Resetting the source is what makes IsOpen() false. The buffers are swapped with empty ones
// because clear() alone would keep their memory. The result is always false, so that Open can
// return it directly.
bool Trajectory::Fail(TrajectoryError e, std::string msg) {
  source_.reset();
  radius_.clear();
  radius_.shrink_to_fit();
  for (HugeVector<uint8_t>& b : sceneBuf_) HugeVector<uint8_t>().swap(b);
  error_ = e;
  message_ = std::move(msg);
  return false;
}

// Both forms of Open start here, so no size, count or message of an earlier file outlives the next
// attempt.
void Trajectory::Close() {
  source_.reset();
  header_ = TrajectoryHeader{};
  atomTotal_ = 0;
  sceneCount_ = 0;
  headerBytes_ = 0;
  sceneBytes_ = 0;
  radius_.clear();
  radius_.shrink_to_fit();
  for (HugeVector<uint8_t>& b : sceneBuf_) HugeVector<uint8_t>().swap(b);
  error_ = TrajectoryError::None;
  message_.clear();
}

bool Trajectory::Open(const std::string& path) {
  Close();
  // Without O_NONBLOCK, opening a named pipe waits for a writer, for ever if
  // none comes; the file is checked to be a plain one before any read.
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0)
    return Fail(TrajectoryError::CannotOpen, "Cannot open " + path + ": " + std::strerror(errno));
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return Fail(TrajectoryError::CannotOpen, "Cannot read " + path + ": not a regular file");
  }
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  // The descriptor now belongs to the source, which closes it if the checks that follow fail. The
  // size is fixed here: scenes appended later are not seen until the file is opened again.
  return Open(std::make_unique<FileSource>(fd, static_cast<int64_t>(st.st_size)));
}

bool Trajectory::Open(std::unique_ptr<ByteSource> source) {
  Close();
  source_ = std::move(source);
  const int64_t length = source_->Size();

  uint8_t head[kHeaderBytes32];
  if (length < static_cast<int64_t>(kMagicBytes) || !source_->ReadAt(0, head, kMagicBytes))
    return Fail(TrajectoryError::NotQZ, "This file is not QZ file!");
  bool format01;
  if (std::memcmp(head, kMagic01.data(), kMagicBytes) == 0)
    format01 = true;
  else if (std::memcmp(head, kMagic32.data(), kMagicBytes) == 0)
    format01 = false;
  else
    return Fail(TrajectoryError::NotQZ, "This file is not QZ file!");

  const int64_t fixed = format01 ? kHeaderBytes01 : kHeaderBytes32;
  // The rest goes right behind the magic already in the buffer, since DecodeHeader expects the
  // fixed part in one piece.
  if (length < fixed || !source_->ReadAt(kMagicBytes, head + kMagicBytes, fixed - kMagicBytes))
    return Fail(TrajectoryError::Truncated, "The file ends inside its header.");
  header_ = DecodeHeader(head, format01);

  const TrajectoryHeader& h = header_;
  if (h.MolType < 0 || h.MolTotal < 0 || h.BondTotal < 0 || h.SceneCount < 0)
    return Fail(TrajectoryError::BadCounts, "The file's header holds negative counts.");

  // 64-bit arithmetic: the products of two 32-bit counts must not wrap.
  const int64_t atoms = h.MolType != 0 ? int64_t{h.MolType} * h.MolTotal : int64_t{h.MolTotal};
  // MolType 3 with MolTotal 100 gives 300 atoms sharing 3 radii; MolType 0 with MolTotal 100 gives
  // 100 atoms with a radius each.
  const int64_t radiusCount = h.MolType != 0 ? h.MolType : h.MolTotal;
  constexpr int64_t kMax32 = std::numeric_limits<int32_t>::max();
  // Atoms and bonds of one scene are indexed together by 32-bit numbers.
  if (atoms + h.BondTotal > kMax32)
    return Fail(TrajectoryError::BadCounts, "The file's header announces more records per scene than can be addressed.");
  // Lossless: no count is negative and the sum with the bonds has just passed the 32-bit limit.
  atomTotal_ = static_cast<int32_t>(atoms);
  headerBytes_ = fixed + 8 * radiusCount;
  sceneBytes_ = format01 ? kAtomBytes01 * atoms + kBondBytes01 * h.BondTotal
                         : kAtomBytes32 * atoms + kBondBytes32 * h.BondTotal;

  // Tested before the table is allocated, so a short file that announces a huge table costs no
  // memory.
  if (length < headerBytes_)
    return Fail(TrajectoryError::Truncated, "The file ends inside its radius table.");
  ReserveHuge(radius_, static_cast<size_t>(radiusCount));
  radius_.resize(static_cast<size_t>(radiusCount));
  if (radiusCount > 0 && !source_->ReadAt(fixed, radius_.data(), 8 * static_cast<size_t>(radiusCount)))
    return Fail(TrajectoryError::CannotOpen, "The file's radius table cannot be read.");
  // The table was read as raw bytes; put each double in host order.
  for (double& r : radius_) r = GetF64(reinterpret_cast<const uint8_t*>(&r));

  // Only complete scenes count; a division keeps the product from overflowing.
  if (sceneBytes_ == 0) {
    // Scenes without atoms and bonds take no bytes, so the file length cannot tell how many are
    // there, and the division below needs a non-zero size.
    sceneCount_ = 0;
  } else {
    // With a 128-byte header, 3100-byte scenes and a length of 10000, 9872 / 3100 gives 3 scenes,
    // even if 5 are announced.
    const int64_t complete = (length - headerBytes_) / sceneBytes_;
    sceneCount_ = static_cast<int32_t>(complete < h.SceneCount ? complete : h.SceneCount);
  }
  error_ = TrajectoryError::None;
  message_.clear();
  return true;
}

bool Trajectory::ReadScene(int32_t k, AtomRecord* atoms, BondRecord* bonds) { return ReadScene(k, atoms, bonds, nullptr); }

// The block buffers belong to the object, so two calls on one Trajectory must not overlap. After a
// failure the arrays may hold part of the scene.
bool Trajectory::ReadScene(int32_t k, AtomRecord* atoms, BondRecord* bonds, RunPartsFn run) {
  if (!source_ || k < 0 || k >= sceneCount_) return false;
  const int64_t atomsN = atomTotal_, bondsN = header_.BondTotal;
  // Pieces below this size are read in one go: waking another thread for
  // them costs more than it saves.
  constexpr int64_t kLeastPart = 64 << 10;
  // Splitting needs a runner and a scene of at least 4 x 64 KiB = 262144 bytes.
  const int parts = run && sceneBytes_ >= kReadParts * kLeastPart ? kReadParts : 1;
  if (parts == 1) return ReadRange(k, 0, atomsN, 0, bondsN, atoms, bonds, kReadBlock, sceneBuf_[0]);
  // Carries the arguments through the plain function pointer. It lives on this stack frame, which
  // works because run returns only when all parts are done.
  struct Job {
    Trajectory* t;
    int32_t k;
    int64_t atomsN, bondsN;
    int parts;
    AtomRecord* atoms;
    BondRecord* bonds;
    // Parts only ever clear this flag, so the success of one cannot hide the failure of another.
    std::atomic<bool> ok{true};
  } job{this, k, atomsN, bondsN, parts, atoms, bonds};
  run(parts, [](void* ctx, int part) {
    Job& j = *static_cast<Job*>(ctx);
    // The end of one part is the start of the next, so no record is skipped or written twice: 10
    // atoms split into 0-2, 2-5, 5-7 and 7-10, ends excluded.
    const int64_t a0 = j.atomsN * part / j.parts, a1 = j.atomsN * (part + 1) / j.parts;
    const int64_t b0 = j.bondsN * part / j.parts, b1 = j.bondsN * (part + 1) / j.parts;
    // Smaller blocks: the parts' buffers together take what one did.
    if (!j.t->ReadRange(j.k, a0, a1, b0, b1, j.atoms, j.bonds, kReadBlock / kReadParts, j.t->sceneBuf_[part]))
      j.ok.store(false, std::memory_order_relaxed);
  }, &job);
  return job.ok.load(std::memory_order_relaxed);
}

// Here atom counts from 0, while bonds number atoms from 1. The record is read into a local
// buffer, so the scene buffers are not touched.
bool Trajectory::ReadAtom(int32_t k, int32_t atom, AtomRecord& out) {
  if (!source_ || k < 0 || k >= sceneCount_ || atom < 0 || atom >= atomTotal_) return false;
  const bool f01 = header_.Format01;
  uint8_t p[kAtomBytes32];
  const int64_t bytes = f01 ? kAtomBytes01 : kAtomBytes32;
  if (!source_->ReadAt(headerBytes_ + int64_t{k} * sceneBytes_ + int64_t{atom} * bytes, p, static_cast<size_t>(bytes)))
    return false;
  out.ColorCode = p[0];
  out.X = f01 ? GetI16(p + 1) : GetI32(p + 1);
  out.Y = f01 ? GetI16(p + 3) : GetI32(p + 5);
  out.Z = f01 ? GetI16(p + 5) : GetI32(p + 9);
  return true;
}

// Decodes atoms and then bonds of the given half-open ranges. Records land at their scene-wide
// index, so parts fill one pair of arrays without a lock, but each needs a buffer of its own. The
// scene number is not checked here; ReadScene has done that.
bool Trajectory::ReadRange(int32_t k, int64_t atomBegin, int64_t atomEnd, int64_t bondBegin, int64_t bondEnd,
                           AtomRecord* atoms, BondRecord* bonds, int64_t blockBytes, HugeVector<uint8_t>& buffer) {
  // A usable scene lies wholly inside the file. It is read in blocks of whole
  // records, so the buffer stays small however large the scene.
  const bool f01 = header_.Format01;
  const int64_t atomBytes = f01 ? kAtomBytes01 : kAtomBytes32, bondBytes = f01 ? kBondBytes01 : kBondBytes32;
  const int64_t scene = headerBytes_ + int64_t{k} * sceneBytes_;
  // The buffer is taken once at the size of its largest block.
  const size_t block = static_cast<size_t>(std::min<int64_t>(blockBytes, sceneBytes_));
  if (buffer.capacity() < block) buffer.reserve(block);
  auto section = [&](int64_t offset, int64_t begin, int64_t end, int64_t recordBytes, auto&& decode) {
    // Rounded down to whole records, so none straddles two blocks: 1048576 / 7 gives 149796 atoms
    // of format 01.
    const int64_t perBlock = std::max<int64_t>(1, blockBytes / recordBytes);
    for (int64_t first = begin; first < end; first += perBlock) {
      const int64_t n = std::min(perBlock, end - first);
      buffer.resize(static_cast<size_t>(n * recordBytes));
      if (!source_->ReadAt(offset, buffer.data(), buffer.size())) return false;
      offset += n * recordBytes;
      const uint8_t* p = buffer.data();
      for (int64_t i = first; i < first + n; ++i, p += recordBytes) decode(i, p);
    }
    return true;
  };
  const int64_t atomAt = scene + atomBegin * atomBytes;
  // Bonds follow all atoms of the scene, not just those of this part, hence the total instead of
  // atomEnd.
  const int64_t bondAt = scene + int64_t{atomTotal_} * atomBytes + bondBegin * bondBytes;
  if (f01) {
    return section(atomAt, atomBegin, atomEnd, atomBytes,
                   [&](int64_t i, const uint8_t* p) {
                     atoms[i].ColorCode = p[0];
                     atoms[i].X = GetI16(p + 1);
                     atoms[i].Y = GetI16(p + 3);
                     atoms[i].Z = GetI16(p + 5);
                   }) &&
           section(bondAt, bondBegin, bondEnd, bondBytes, [&](int64_t i, const uint8_t* p) {
             bonds[i].BondCode = p[0];
             // Atom numbers are unsigned in format 01 and reach 65535, while its coordinates are
             // signed.
             bonds[i].Atom1 = GetU16(p + 1);
             bonds[i].Atom2 = GetU16(p + 3);
           });
  }
  // The format is tested once per call, not for each record. As above, the bonds are not read once
  // the atoms have failed.
  return section(atomAt, atomBegin, atomEnd, atomBytes,
                 [&](int64_t i, const uint8_t* p) {
                   atoms[i].ColorCode = p[0];
                   atoms[i].X = GetI32(p + 1);
                   atoms[i].Y = GetI32(p + 5);
                   atoms[i].Z = GetI32(p + 9);
                 }) &&
         section(bondAt, bondBegin, bondEnd, bondBytes, [&](int64_t i, const uint8_t* p) {
           bonds[i].BondCode = p[0];
           bonds[i].Atom1 = GetI32(p + 1);
           bonds[i].Atom2 = GetI32(p + 5);
         });
}

}  // namespace qz
