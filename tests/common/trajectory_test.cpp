/*
 * Checks the trajectory reader and the header and record encoders against bytes laid down
 * independently by TrajectoryBytes. A FileBuilder writes magic, counts and eight doubles in its
 * constructor; a test then appends the radius table and after it the scenes, in that order, since
 * bytes are only appended. The result reaches Trajectory through a memory source, or through a
 * real file where truncation or offsets past 2 GiB matter. What is read is compared with values
 * computed from scene and atom numbers. The tests share one piece of state, the counter partsRun,
 * which is read as a difference.
 */
#include "trajectory.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "byteio.h"
#include "trajectory_bytes.h"

namespace {

using qz::AtomRecord;
using qz::BondRecord;
using qz::Trajectory;
using qz::TrajectoryError;

// Builds trajectory bytes of either variant.
struct FileBuilder : qztest::TrajectoryBytes {
  int64_t molType = 0, molTotal = 0, bondTotal = 0, sceneCount = 0;
  std::vector<double> radius;

  // Writes 32 bytes of magic, four counts of 2 or 4 bytes and 64 bytes of doubles: 104 bytes for
  // format 01, 112 for format 32. Radii and scenes do not follow by themselves, so a test can stop
  // here and have a truncated file.
  FileBuilder(bool f01, int64_t type, int64_t total, int64_t bondSlots, int64_t scenes)
      : TrajectoryBytes(f01), molType(type), molTotal(total), bondTotal(bondSlots), sceneCount(scenes) {
    Counts(type, total, bondSlots, scenes);
    // All eight values differ, so a field read from its neighbour's place gives a wrong number.
    // The third is YMin (-2.5), the sixth ZMax (3.5), the last two StartTime and SceneTime.
    const double fields[8] = {-1.5, 1.5, -2.5, 2.5, -3.5, 3.5, 10.0, 0.25};
    for (double f : fields) Double(f);
  }
  // Must come before the first Scene. The reader expects MolTotal entries when MolType is 0 and
  // MolType entries otherwise; the values cycle 1, 2, 3, so entry 1 is 2.0.
  void Radii(int64_t n) {
    for (int64_t i = 0; i < n; ++i) Double(1.0 + static_cast<double>(i % 3));
  }
  // A scene whose atom k of scene s is at (s, k, -k) with colour k % 16.
  void Scene(int s, int64_t atoms, int64_t bonds) {
    // Format 01 keeps only the low 16 bits of each coordinate, so atom 60000 is read back with Y =
    // 60000 - 65536 = -5536.
    for (int64_t k = 0; k < atoms; ++k) Atom(static_cast<uint8_t>(k % 16), s, static_cast<int32_t>(k), static_cast<int32_t>(-k));
    // The code is the low byte of k, so k = 300 gets 44. Atom numbers are not held within the
    // scene: 20 bonds over 10 atoms name atoms up to 21.
    for (int64_t k = 0; k < bonds; ++k) Bond(static_cast<uint8_t>(k), static_cast<uint32_t>(k + 1), static_cast<uint32_t>(k + 2));
  }
  // Opens a copy of the bytes, so the builder may change or go away while the trajectory stays
  // open.
  bool Open(Trajectory& t) const {
    auto copy = std::make_shared<std::vector<uint8_t>>(bytes);
    // MemorySource is given just a pointer and a size; this subclass adds shared ownership, so the
    // vector lives as long as the source object.
    struct Owned : qz::MemorySource {
      std::shared_ptr<std::vector<uint8_t>> keep;
      // The base is initialised before the member, so data() and size() are taken from b before it
      // is moved into keep.
      explicit Owned(std::shared_ptr<std::vector<uint8_t>> b) : qz::MemorySource(b->data(), b->size()), keep(std::move(b)) {}
    };
    return t.Open(std::make_unique<Owned>(copy));
  }
};

// Three counts for the header and the sizes the reader must derive. With molType 0 the atoms are
// molTotal; otherwise they are molType * molTotal, as 3 * 100 = 300.
struct LayoutCase {
  bool format01;
  int64_t molType, molTotal, bondTotal;
  int64_t atomTotal, radiusCount, headerBytes, sceneBytes;
};

// An atom takes 1 + 3 * 2 = 7 bytes in format 01 and 1 + 3 * 4 = 13 in format 32, a bond slot 5
// and 9. The header size includes the radius table: 104 + 3 * 8 = 128.
TEST(TrajectoryLayout, CountsGiveHeaderAndSceneSizes) {
  const LayoutCase cases[] = {
      {true, 0, 10, 20, 10, 10, 104 + 80, 7 * 10 + 5 * 20},
      {true, 3, 100, 0, 300, 3, 128, 7 * 300},
      {false, 0, 10, 20, 10, 10, 112 + 80, 13 * 10 + 9 * 20},
      {false, 3, 100, 7, 300, 3, 136, 13 * 300 + 9 * 7},
  };
  for (const auto& c : cases) {
    FileBuilder f(c.format01, c.molType, c.molTotal, c.bondTotal, 2);
    f.Radii(c.radiusCount);
    for (int s = 0; s < 2; ++s) f.Scene(s, c.atomTotal, c.bondTotal);
    Trajectory t;
    ASSERT_TRUE(f.Open(t)) << t.message();
    EXPECT_EQ(t.Format01(), c.format01);
    EXPECT_EQ(t.AtomTotal(), c.atomTotal);
    EXPECT_EQ(static_cast<int64_t>(t.RadiusTable().size()), c.radiusCount);
    EXPECT_EQ(t.HeaderBytes(), c.headerBytes);
    EXPECT_EQ(t.SceneBytes(), c.sceneBytes);
    EXPECT_EQ(t.SceneCount(), 2);
    EXPECT_EQ(t.RadiusTable()[1], 2.0);
    EXPECT_EQ(t.header().YMin, -2.5);
    EXPECT_EQ(t.header().ZMax, 3.5);
    EXPECT_EQ(t.header().StartTime, 10.0);
    EXPECT_EQ(t.header().SceneTime, 0.25);

    std::vector<AtomRecord> atoms(c.atomTotal);
    std::vector<BondRecord> bonds(c.bondTotal);
    // Scene 1 rather than 0, so that the scene offset matters: with 10 atoms the last one must be
    // (1, 9, -9), and X would be 0 if scene 0 were read.
    ASSERT_TRUE(t.ReadScene(1, atoms.data(), bonds.data()));
    EXPECT_EQ(atoms.back().X, 1);
    EXPECT_EQ(atoms.back().Y, c.atomTotal - 1);
    EXPECT_EQ(atoms.back().Z, -(c.atomTotal - 1));
    EXPECT_EQ(atoms.back().ColorCode, (c.atomTotal - 1) % 16);
    if (c.bondTotal > 0) {
      EXPECT_EQ(bonds.back().BondCode, c.bondTotal - 1);
      EXPECT_EQ(bonds.back().Atom2, c.bondTotal + 1);
    }
    // One atom looked up alone is the scene's record; nothing beyond the scene.
    for (int s = 0; s < 2; ++s) {
      ASSERT_TRUE(t.ReadScene(s, atoms.data(), bonds.data()));
      for (int32_t i = 0; i < c.atomTotal; ++i) {
        AtomRecord one{};
        ASSERT_TRUE(t.ReadAtom(s, i, one)) << s << " " << i;
        EXPECT_TRUE(one.ColorCode == atoms[i].ColorCode && one.X == atoms[i].X && one.Y == atoms[i].Y &&
                    one.Z == atoms[i].Z)
            << c.format01 << " scene " << s << " atom " << i;
      }
    }
    // One step outside each range. Without bond slots, atom atomTotal of scene 0 would fall on the
    // first atom of scene 1, so the index itself has to be refused.
    AtomRecord one{};
    EXPECT_FALSE(t.ReadAtom(0, c.atomTotal, one));
    EXPECT_FALSE(t.ReadAtom(0, -1, one));
    EXPECT_FALSE(t.ReadAtom(2, 0, one));
    EXPECT_FALSE(t.ReadAtom(-1, 0, one));
  }
}

// The usable count is the smaller of the announced scenes and the complete ones. A format 01 scene
// here has 4 * 7 + 2 * 5 = 38 bytes: 3 scenes and 100 bytes more would hold 5, yet only the 3
// announced count.
TEST(TrajectoryLayout, UsableScenesFollowTheFileLength) {
  struct Case {
    bool format01;
    int announced;
    int written;
    int extraBytes;  // bytes of a further scene (or garbage behind the last one)
    int expected;
  };
  const Case cases[] = {
      {true, 100, 40, 10, 40},   // ends 10 bytes into scene 40
      {false, 100, 40, 10, 40},
      {true, 3, 3, 100, 3},      // bytes after the last announced scene are ignored
      {true, 5, 0, 6, 0},        // not even one complete scene
      {true, 0, 0, 0, 0},
  };
  for (const auto& c : cases) {
    FileBuilder f(c.format01, 0, 4, 2, c.announced);
    f.Radii(4);
    for (int s = 0; s < c.written; ++s) f.Scene(s, 4, 2);
    f.bytes.insert(f.bytes.end(), static_cast<size_t>(c.extraBytes), 0x5a);
    Trajectory t;
    ASSERT_TRUE(f.Open(t)) << t.message();
    EXPECT_EQ(t.SceneCount(), c.expected) << c.announced << " " << c.written;
    // The header keeps the announced number even where SceneCount() gives fewer.
    EXPECT_EQ(t.header().SceneCount, c.announced);
  }
}

TEST(TrajectoryRead, Format01IsWidenedWithTheRightSigns) {
  FileBuilder f(true, 0, 2, 2, 1);
  f.Radii(2);
  f.Atom(7, -32768, 32767, -1);
  f.Atom(15, 0, -2, 300);
  f.Bond(0x80, 65535, 1);
  f.Bond(0x7B, 40000, 2);
  Trajectory t;
  ASSERT_TRUE(f.Open(t));
  AtomRecord atoms[2];
  BondRecord bonds[2];
  ASSERT_TRUE(t.ReadScene(0, atoms, bonds));
  EXPECT_EQ(atoms[0].ColorCode, 7);
  EXPECT_EQ(atoms[0].X, -32768);
  EXPECT_EQ(atoms[0].Y, 32767);
  EXPECT_EQ(atoms[0].Z, -1);
  EXPECT_EQ(atoms[1].Z, 300);
  EXPECT_EQ(bonds[0].Atom1, 65535);  // zero-extended, not -1
  EXPECT_EQ(bonds[1].Atom1, 40000);
  // The high four bits of a code are the colour group and the low four the thickness step: 0x7B
  // splits into 7 and 11.
  EXPECT_EQ(qz::BondColorGroup(bonds[0].BondCode), 8);
  EXPECT_EQ(qz::BondThicknessStep(bonds[0].BondCode), 0);
  EXPECT_EQ(qz::BondColorGroup(bonds[1].BondCode), 7);
  EXPECT_EQ(qz::BondThicknessStep(bonds[1].BondCode), 11);
}

// A reader that narrowed 70000 to 16 bits would see 4464 atoms.
TEST(TrajectoryRead, Format32CountsOf65536AndUpAreKept) {
  FileBuilder f(false, 0, 70000, 0, 1);
  f.Radii(70000);
  f.Scene(0, 70000, 0);
  Trajectory t;
  ASSERT_TRUE(f.Open(t));
  std::vector<AtomRecord> atoms(t.AtomTotal());
  ASSERT_TRUE(t.ReadScene(0, atoms.data(), nullptr));
  EXPECT_EQ(atoms[69999].Y, 69999);
  EXPECT_EQ(atoms[69999].Z, -69999);
}

// Runs the parts on threads of their own, last part first.
std::atomic<int> partsRun{0};
// Calls fn(ctx, p) once for each part. The threads use ctx, so all of them must be joined before
// this returns.
void RunOnThreads(int parts, void (*fn)(void*, int), void* ctx) {
  std::vector<std::thread> threads;
  for (int p = parts - 1; p >= 0; --p) threads.emplace_back(fn, ctx, p);
  for (std::thread& t : threads) t.join();
  partsRun += parts;
}

// b must be at least as long as a, because the lengths are compared after the elements.
bool SameRecords(const std::vector<AtomRecord>& a, const std::vector<AtomRecord>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].ColorCode != b[i].ColorCode || a[i].X != b[i].X || a[i].Y != b[i].Y || a[i].Z != b[i].Z) return false;
  return a.size() == b.size();
}

bool SameRecords(const std::vector<BondRecord>& a, const std::vector<BondRecord>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].BondCode != b[i].BondCode || a[i].Atom1 != b[i].Atom1 || a[i].Atom2 != b[i].Atom2) return false;
  return a.size() == b.size();
}

TEST(TrajectoryRead, ASceneReadInPartsOnThreadsIsTheWholeRead) {
  for (const bool f01 : {true, false}) {
    // Large enough to be split; counts that do not divide into the parts.
    const int64_t atoms = f01 ? 60001 : 70003, bonds = f01 ? 60007 : 30001;
    // A scene is 60001 * 7 + 60007 * 5 = 720,042 bytes in format 01 and 1,180,048 in format 32.
    FileBuilder f(f01, 0, atoms, bonds, 2);
    f.Radii(atoms);
    f.Scene(0, atoms, bonds);
    f.Scene(1, atoms, bonds);
    const std::string path = (std::filesystem::temp_directory_path() /
                              ("qz_parts_" + std::to_string(::getpid()) + (f01 ? "_01.qz" : "_32.qz")))
                                 .string();
    FILE* out = std::fopen(path.c_str(), "wb");
    ASSERT_NE(out, nullptr);
    ASSERT_EQ(std::fwrite(f.bytes.data(), 1, f.bytes.size(), out), f.bytes.size());
    std::fclose(out);
    Trajectory t;
    ASSERT_TRUE(t.Open(path)) << t.message();
    std::vector<AtomRecord> whole(atoms), parted(atoms);
    std::vector<BondRecord> wholeBonds(bonds), partedBonds(bonds);
    // When scene 0 is read, parted still holds scene 1, so a part that wrote nothing would leave X
    // = 1 behind and fail the comparison.
    for (int s : {1, 0}) {
      ASSERT_TRUE(t.ReadScene(s, whole.data(), wholeBonds.data()));
      // The counter grows over all reads, so only the difference belongs to this one.
      const int before = partsRun;
      ASSERT_TRUE(t.ReadScene(s, parted.data(), partedBonds.data(), RunOnThreads));
      EXPECT_EQ(partsRun - before, Trajectory::kReadParts);  // it was split
      EXPECT_TRUE(SameRecords(whole, parted)) << f01 << " scene " << s;
      EXPECT_TRUE(SameRecords(wholeBonds, partedBonds)) << f01 << " scene " << s;
    }
    EXPECT_EQ(parted[atoms - 1].Y, f01 ? static_cast<int16_t>(atoms - 1) : atoms - 1);
    // Cut short after the open, inside the last part's bonds: the read fails
    // as a whole, though the other parts read.
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(f.bytes.size() - 10)), 0);
    EXPECT_FALSE(t.ReadScene(1, parted.data(), partedBonds.data(), RunOnThreads));
    // Scene 0 lies wholly before the cut, so the same open trajectory must still read it.
    EXPECT_TRUE(t.ReadScene(0, parted.data(), partedBonds.data(), RunOnThreads));
    t.Close();
    std::filesystem::remove(path);
  }
}

// Two scenes are announced and one is written, so scene 1 must be refused although the header
// names it. After Close even scene 0 is gone.
TEST(TrajectoryRead, OnlyScenesInsideTheFileAreRead) {
  FileBuilder f(true, 0, 1, 1, 2);
  f.Radii(1);
  f.Scene(0, 1, 1);
  Trajectory t;
  ASSERT_TRUE(f.Open(t));
  ASSERT_EQ(t.SceneCount(), 1);
  AtomRecord a;
  BondRecord b;
  EXPECT_TRUE(t.ReadScene(0, &a, &b));
  EXPECT_FALSE(t.ReadScene(1, &a, &b));
  EXPECT_FALSE(t.ReadScene(-1, &a, &b));
  t.Close();
  EXPECT_FALSE(t.ReadScene(0, &a, &b));
}

TEST(TrajectoryOpen, RefusesFilesItCannotUse) {
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
    TrajectoryError error;
  };
  std::vector<Case> cases;
  cases.push_back({"empty", {}, TrajectoryError::NotQZ});
  {
    // This file lacks its radius table too, yet the error must be NotQZ: the magic is judged
    // first.
    FileBuilder f(true, 0, 1, 0, 1);
    f.bytes[3] = '2';  // "QZ-02"
    cases.push_back({"other magic", f.bytes, TrajectoryError::NotQZ});
  }
  {
    FileBuilder f(true, 0, 1, 0, 1);
    cases.push_back({"magic only", std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + 32), TrajectoryError::Truncated});
    // One byte less than the 104 of a format 01 header.
    cases.push_back({"short header", std::vector<uint8_t>(f.bytes.begin(), f.bytes.begin() + 103), TrajectoryError::Truncated});
    // The header is complete, but MolTotal 1 asks for 8 more bytes of radius table.
    cases.push_back({"no radius table", f.bytes, TrajectoryError::Truncated});
  }
  {
    // Negative counts need format 32, whose counts are signed; in format 01 the same -5 would be
    // read as 65531.
    FileBuilder f(false, 0, -5, 0, 1);
    cases.push_back({"negative atoms", f.bytes, TrajectoryError::BadCounts});
  }
  {
    FileBuilder f(false, 0, 5, -1, 1);
    cases.push_back({"negative bonds", f.bytes, TrajectoryError::BadCounts});
  }
  {
    FileBuilder f(false, -3, 5, 0, 1);
    cases.push_back({"negative molecule size", f.bytes, TrajectoryError::BadCounts});
  }
  {
    FileBuilder f(false, 0, 5, 0, -1);
    cases.push_back({"negative scenes", f.bytes, TrajectoryError::BadCounts});
  }
  {
    // 65535 x 65535 atoms wrap a 32-bit product.
    FileBuilder f(true, 65535, 65535, 0, 1);
    // The product is 4,294,836,225; wrapped to a signed 32-bit number it would be -131071.
    cases.push_back({"atom product overflows", f.bytes, TrajectoryError::BadCounts});
  }
  {
    // 2 * 2^30 is 2^31, one more than a signed 32-bit number holds.
    FileBuilder f(false, 2, 1 << 30, 0, 1);
    cases.push_back({"format 32 product overflows", f.bytes, TrajectoryError::BadCounts});
  }
  {
    FileBuilder f(false, 0, (1 << 30) + 5, 0, 1);  // 8 GiB of radius table behind a tiny file
    cases.push_back({"radius table larger than the file", f.bytes, TrajectoryError::Truncated});
  }
  for (const auto& c : cases) {
    Trajectory t;
    auto source = std::make_unique<qz::MemorySource>(c.bytes.data(), c.bytes.size());
    EXPECT_FALSE(t.Open(std::move(source))) << c.what;
    EXPECT_EQ(t.error(), c.error) << c.what;
    EXPECT_FALSE(t.message().empty()) << c.what;
    EXPECT_FALSE(t.IsOpen()) << c.what;
  }
}

TEST(TrajectoryOpen, EmptyScenesOrHugeScenesGiveNoUsableScene) {
  {
    // A scene of 0 bytes leaves nothing to divide the file length by, so the count must be 0
    // whatever is announced.
    FileBuilder f(true, 0, 0, 0, 10);  // scenes of 0 bytes
    Trajectory t;
    ASSERT_TRUE(f.Open(t));
    EXPECT_EQ(t.SceneBytes(), 0);
    EXPECT_EQ(t.SceneCount(), 0);
  }
  {
    // Scenes of 22 MB announced behind a file that holds only the header.
    FileBuilder f(false, 0, 1000000, 1000000, 7);
    // The 8,000,000 bytes of radii complete the header, which is why the open succeeds.
    f.Radii(1000000);
    Trajectory t;
    ASSERT_TRUE(f.Open(t));
    EXPECT_EQ(t.SceneCount(), 0);
  }
}

TEST(TrajectoryWrite, Format01HeaderRoundTrips) {
  qz::TrajectoryHeader h;
  h.MolType = 0;
  h.MolTotal = 3;
  h.BondTotal = 6;
  h.SceneCount = 65535;
  h.XMin = -5;
  h.XMax = 5;
  h.YMin = -0.125;
  h.YMax = 0.125;
  h.ZMin = -327.67;
  h.ZMax = 327.67;
  h.StartTime = 1e-3;
  h.SceneTime = 0.5;
  std::vector<uint8_t> bytes(qz::kHeaderBytes01 + 3 * 8);
  qz::EncodeHeader01(h, bytes.data());
  EXPECT_EQ(std::memcmp(bytes.data(), "QZ-01 /Velta-Dorvanek Laboratory", 32), 0);
  // The scene count is the last of four 16-bit counts after the 32 bytes of magic, so it sits at
  // bytes 38 and 39.
  EXPECT_EQ(bytes[38], 0xff);
  EXPECT_EQ(bytes[39], 0xff);
  // The header encoder ends before the radius table; its entries are put behind it one by one.
  for (int i = 0; i < 3; ++i) qz::PutF64(bytes.data() + qz::kHeaderBytes01 + 8 * i, 1.0);
  const qz::TrajectoryHeader back = qz::DecodeHeader(bytes.data(), true);
  EXPECT_EQ(back.MolTotal, 3);
  EXPECT_EQ(back.BondTotal, 6);
  EXPECT_EQ(back.SceneCount, 65535);
  EXPECT_EQ(back.YMin, -0.125);
  EXPECT_EQ(back.ZMax, 327.67);
  EXPECT_EQ(back.StartTime, 1e-3);

  uint8_t rec[7];
  qz::EncodeAtom01(rec, 14, -2, 300, -32768);
  // Low byte first: -2 is fe ff, 300 is 0x012c and so 2c 01, and -32768 is 00 80.
  const uint8_t expectAtom[7] = {14, 0xfe, 0xff, 0x2c, 0x01, 0x00, 0x80};
  EXPECT_EQ(std::memcmp(rec, expectAtom, 7), 0);
  qz::EncodeBond01(rec, 255, 1, 0x1234);
  const uint8_t expectBond[5] = {255, 1, 0, 0x34, 0x12};
  EXPECT_EQ(std::memcmp(rec, expectBond, 5), 0);
}

// The tests' writer is the oracle of the reader and the converter, so its
// own bytes are held to the layout, spelled out by hand; the program's
// encoders must give the same bytes.
TEST(TrajectoryBytes, FieldsSitWhereTheLayoutPutsThem) {
  struct Case {
    bool format01;
    std::vector<uint8_t> counts, atom, bond;  // after the magic; one atom and one bond record
  };
  const Case cases[] = {
      {true, {2, 0, 3, 0, 1, 0, 0xff, 0xff}, {14, 0xfe, 0xff, 0x2c, 0x01, 0x00, 0x80}, {0x21, 1, 0, 0x34, 0x12}},
      {false,
       {2, 0, 0, 0, 3, 0, 0, 0, 1, 0, 0, 0, 0xff, 0xff, 0, 0},
       {14, 0xfe, 0xff, 0xff, 0xff, 0x2c, 0x01, 0, 0, 0x00, 0x80, 0xff, 0xff},
       {0x21, 1, 0, 0, 0, 0x34, 0x12, 0, 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.format01 ? "format 01" : "format 32");
    qztest::TrajectoryBytes f(c.format01);
    f.Counts(2, 3, 1, 65535);
    f.Double(-0.125);
    // The record encoders write no header, so the last comparison starts here.
    const size_t atomAt = f.bytes.size();
    f.Atom(14, -2, 300, -32768);
    f.Bond(0x21, 1, 0x1234);
    std::vector<uint8_t> expected(c.format01 ? qz::kMagic01.begin() : qz::kMagic32.begin(),
                                  c.format01 ? qz::kMagic01.end() : qz::kMagic32.end());
    expected.insert(expected.end(), c.counts.begin(), c.counts.end());
    // -0.125 is -1 * 2^-3: sign and exponent make 0xbfc, which leaves c0 bf as the last two bytes.
    expected.insert(expected.end(), {0, 0, 0, 0, 0, 0, 0xc0, 0xbf});  // -0.125
    expected.insert(expected.end(), c.atom.begin(), c.atom.end());
    expected.insert(expected.end(), c.bond.begin(), c.bond.end());
    EXPECT_EQ(f.bytes, expected);

    std::vector<uint8_t> encoded(c.atom.size() + c.bond.size());
    if (c.format01) {
      qz::EncodeAtom01(encoded.data(), 14, -2, 300, -32768);
      qz::EncodeBond01(encoded.data() + c.atom.size(), 0x21, 1, 0x1234);
    } else {
      qz::EncodeAtom32(encoded.data(), 14, -2, 300, -32768);
      qz::EncodeBond32(encoded.data() + c.atom.size(), 0x21, 1, 0x1234);
    }
    EXPECT_EQ(std::vector<uint8_t>(f.bytes.begin() + static_cast<std::ptrdiff_t>(atomAt), f.bytes.end()), encoded);
  }
}

// A header as the converter writes it is the writer's header, field for field.
TEST(TrajectoryBytes, EncodedHeadersMatch) {
  qz::TrajectoryHeader h;
  h.MolType = 3, h.MolTotal = 40, h.BondTotal = 7, h.SceneCount = 12;
  h.XMin = -1.5, h.XMax = 2.25, h.YMin = -0.125, h.YMax = 327.67, h.ZMin = -8, h.ZMax = 8;
  h.StartTime = 1e-3, h.SceneTime = 0.5;
  for (bool f01 : {true, false}) {
    SCOPED_TRACE(f01 ? "format 01" : "format 32");
    qztest::TrajectoryBytes f(f01);
    f.Counts(h.MolType, h.MolTotal, h.BondTotal, h.SceneCount);
    for (double v : {h.XMin, h.XMax, h.YMin, h.YMax, h.ZMin, h.ZMax, h.StartTime, h.SceneTime}) f.Double(v);
    std::vector<uint8_t> encoded(static_cast<size_t>(f01 ? qz::kHeaderBytes01 : qz::kHeaderBytes32));
    h.Format01 = f01;
    if (f01)
      qz::EncodeHeader01(h, encoded.data());
    else
      qz::EncodeHeader32(h, encoded.data());
    EXPECT_EQ(f.bytes, encoded);
  }
}

// Each variant's header through the one entry that picks it: the variant's
// own bytes, its size, and the fields read back.
TEST(TrajectoryWrite, EncodeHeaderPicksTheVariantItNames) {
  for (const bool format01 : {true, false}) {
    SCOPED_TRACE(format01 ? "format 01" : "format 32");
    qz::TrajectoryHeader h;
    h.Format01 = format01;
    h.MolTotal = 40000;
    h.BondTotal = 12;
    // The largest count each variant holds: unsigned in 16 bits, signed in 32.
    h.SceneCount = format01 ? 65535 : 2147483647;
    h.XMin = -7.5;
    h.XMax = 7.5;
    h.ZMax = 1e3;
    h.StartTime = 0.25;
    h.SceneTime = 2;
    // Both buffers have the larger header's size, so bytes written beyond the 104 of format 01
    // would be seen.
    uint8_t own[qz::kHeaderBytes32] = {}, picked[qz::kHeaderBytes32] = {};
    std::memset(picked, 0xaa, sizeof picked);  // what it does not fill stays as it was
    if (format01) {
      qz::EncodeHeader01(h, own);
    } else {
      qz::EncodeHeader32(h, own);
    }
    const int64_t size = qz::EncodeHeader(h, picked);
    ASSERT_EQ(size, format01 ? qz::kHeaderBytes01 : qz::kHeaderBytes32);
    EXPECT_EQ(std::memcmp(own, picked, static_cast<size_t>(size)), 0);
    for (int64_t i = size; i < qz::kHeaderBytes32; ++i) EXPECT_EQ(picked[i], 0xaa) << i;
    const qz::TrajectoryHeader back = qz::DecodeHeader(picked, format01);
    EXPECT_EQ(back.MolTotal, h.MolTotal);
    EXPECT_EQ(back.SceneCount, h.SceneCount);
    EXPECT_EQ(back.XMin, -7.5);
    EXPECT_EQ(back.ZMax, 1e3);
    EXPECT_EQ(back.SceneTime, 2);
  }
}

class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/qztest-XXXXXX";
    // mkdtemp fills in the X's in place, so it needs a writable array; path_ keeps a copy of the
    // result.
    path_ = mkdtemp(tmpl);
  }
  ~TempDir() { std::filesystem::remove_all(path_); }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

TEST(TrajectoryFile, ReadsScenesBeyondTwoGibibytes) {
  // One 13-byte atom per scene; scene k of 200 million starts far past 2 GiB.
  // The file is sparse: only the header and two scenes take disk space.
  TempDir dir;
  const std::string path = dir / "big.qz";
  FileBuilder f(false, 0, 1, 0, 200000000);
  f.Radii(1);
  const int64_t header = static_cast<int64_t>(f.bytes.size());
  // Used only for its Atom method: the header bytes are cleared, which leaves one bare record of
  // 13 bytes.
  FileBuilder scene(false, 0, 0, 0, 0);
  scene.bytes.clear();
  scene.Atom(9, 123456, -7, 2000000000);
  const int32_t k = 190000000;
  // 120 + 190,000,000 * 13 = 2,470,000,120. The product is taken in 64 bits because it does not
  // fit in 32.
  const int64_t offset = header + int64_t{k} * 13;
  ASSERT_GT(offset, int64_t{1} << 31);

  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::pwrite(fd, f.bytes.data(), f.bytes.size(), 0), static_cast<ssize_t>(f.bytes.size()));
  ASSERT_EQ(::pwrite(fd, scene.bytes.data(), 13, offset), 13);
  ASSERT_EQ(::ftruncate(fd, header + int64_t{200000000} * 13 - 5), 0);  // the last scene is cut short
  ::close(fd);

  Trajectory t;
  ASSERT_TRUE(t.Open(path)) << t.message();
  EXPECT_EQ(t.SceneCount(), 199999999);
  AtomRecord a;
  ASSERT_TRUE(t.ReadScene(k, &a, nullptr));
  EXPECT_EQ(a.ColorCode, 9);
  EXPECT_EQ(a.X, 123456);
  EXPECT_EQ(a.Y, -7);
  EXPECT_EQ(a.Z, 2000000000);
  // The scene before lies in a hole of the sparse file and reads as zeros, so an offset off by one
  // scene would show.
  ASSERT_TRUE(t.ReadScene(k - 1, &a, nullptr));
  EXPECT_EQ(a.X, 0);
}

// Linux lets a directory be opened for reading and fails only at the read, so a folder is a case
// apart from a missing name; both must end in CannotOpen.
TEST(TrajectoryFile, MissingFilesAndFoldersCannotBeOpened) {
  TempDir dir;
  Trajectory t;
  EXPECT_FALSE(t.Open(dir / "missing.qz"));
  EXPECT_EQ(t.error(), TrajectoryError::CannotOpen);
  std::filesystem::create_directory(dir / "folder.qz");
  EXPECT_FALSE(t.Open(dir / "folder.qz"));
  EXPECT_EQ(t.error(), TrajectoryError::CannotOpen);
}

}  // namespace
