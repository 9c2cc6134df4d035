/*
 * Checks how an input's kind is told from its first bytes, plain or compressed. SniffInput and
 * CompressionOf get bytes already in memory, while SniffFile gets a path, so its inputs are first
 * written to disk by TempFile, which removes them again. The tests run tables of inputs with their
 * expected answers. Where a compressed file has to be long, LongDump supplies text that stays
 * large after packing.
 */
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "gzip_text.h"
#include "zstd_text.h"

#include "input_kind.h"
#include "trajectory.h"

namespace {

using qz::InputKind;
using qz::testing::Gzip;
using qz::testing::Zstd;
using qz::testing::ZstdSkippable;
using qz::testing::ZstdStored;

TEST(InputKind, TellsTheKindsApart) {
  struct Case {
    std::string head;
    InputKind kind;
  };
  const std::string magic01(qz::kMagic01), magic32(qz::kMagic32);
  // Heads that contain zero bytes are built with an explicit length, since a string made from a
  // bare literal would end at the first zero. The literal before CORD is split in one row because
  // C is a hex digit and would be read as part of the escape \x54. Several refused rows are an
  // accepted one less a byte or with one changed: the TRR head passes with 24 bytes and not with
  // 23.
  const Case cases[] = {
      {magic01 + std::string(80, '\0'), InputKind::Trajectory},
      {magic32, InputKind::Trajectory},
      {magic01.substr(0, 31), InputKind::Unknown},  // cut inside the magic
      {"0 409 1639 100\n41.8264 41.8264 41.8264\n0 0.2695\n2.614 2.614 0.000\n", InputKind::Text},
      {"7\n1\n1\n1\n10 10 10\n0 1\n-1.5e-3 +2.5 .5\n", InputKind::Text},  // one number a line
      {"ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\n", InputKind::LammpsDump},
      {"  ITEM: TIMESTEP\r\n100\r\n", InputKind::LammpsDump},
      {"3\nwater, frame 0\nO 0.0 0.0 0.0\nH 0.96 0.0 0.0\nH -0.24 0.93 0.0\n", InputKind::Xyz},
      {"2\n\nAr 1 2 3\nAr 4 5 6\n", InputKind::Xyz},  // empty comment line
      {"2\ncomment\n* 2 3 4\n", InputKind::Unknown},     // no element
      {"2\n Atoms. Timestep: 0\n1 2 3 4\n", InputKind::Xyz},  // LAMMPS's dump xyz: type numbers as elements
      {"1\nProperties=pos:R:3:species:S:1\n1.5 2 3 O\n", InputKind::Xyz},  // extended XYZ, species last
      {"3 atoms\nO 0 0 0\n", InputKind::Unknown},
      {"hello world\n", InputKind::Unknown},
      {"12\n", InputKind::Unknown},                      // one number tells nothing
      {"1.5 2 3\n", InputKind::Unknown},                 // the text's first number is whole
      {"0 1 0 1 10 10 10 0 1 nan\n", InputKind::Unknown},
      {"", InputKind::Unknown},
      {std::string("BM\x36\x00\x00\x00", 6), InputKind::Unknown},
      // Binary trajectories by their magic numbers (GROMACS's are big-endian).
      {std::string("\0\0\x07\xcb\0\0\x01\x08", 8), InputKind::Xtc},
      {std::string("\0\0\x07\xcb", 4), InputKind::Unknown},  // too short to tell
      {std::string("\0\0\x07\xc9\0\0\0\x0d\0\0\0\x0cGMX_trn_file", 24), InputKind::Trr},
      {std::string("\0\0\x07\xc9\0\0\0\x0d\0\0\0\x0cGMX_trn_fil", 23), InputKind::Unknown},
      {std::string("\x54\0\0\0CORD", 8), InputKind::Dcd},
      {std::string("\0\0\0\x54" "CORD", 8), InputKind::Dcd},
      {std::string("\x54\0\0\0\0\0\0\0CORD", 12), InputKind::Dcd},  // 8-byte record markers
      {std::string("\x54\0\0\0CORE", 8), InputKind::Unknown},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::SniffInput(c.head), c.kind) << c.head;
}

TEST(InputKind, ALastNumberCutByTheWindowIsNotJudged) {
  std::string head = "0 2 0 5\n10 10 10\n0 1\n";
  while (head.size() < qz::kSniffBytes) head += "1.25 2.5 -3.75\n";
  // The loop can overshoot by up to 14 bytes, as each line adds 15. The head is trimmed to exactly
  // the window's size, so that its last number counts as possibly cut.
  head.resize(qz::kSniffBytes);
  head.back() = 'e';  // "1.25e" cut before its exponent
  EXPECT_EQ(qz::SniffInput(head), InputKind::Text);
  head[100] = 'x';  // but a bad token inside the window is
  EXPECT_EQ(qz::SniffInput(head), InputKind::Unknown);
}

TEST(InputKind, NamesForMessages) {
  // The names bring their own article where they need one, so a message can put them straight into
  // a sentence.
  EXPECT_STREQ(qz::InputKindName(InputKind::LammpsDump), "a LAMMPS dump");
  EXPECT_STREQ(qz::InputKindName(InputKind::Xyz), "an XYZ file");
  EXPECT_STREQ(qz::InputKindName(InputKind::Text), "simulation text output");
}

// A file of its own for one test, removed at the end.
class TempFile {
 public:
  // The process id keeps test programs running at the same time apart, and the counter keeps apart
  // the files of one process, which can exist together.
  explicit TempFile(const std::string& bytes)
      : path_((std::filesystem::temp_directory_path() /
               ("input_kind_test_" + std::to_string(::getpid()) + "_" + std::to_string(counter_++)))
                  .string()) {
    // The unnamed stream is closed at the end of this statement, so all bytes are in the file
    // before the test opens it.
    std::ofstream(path_, std::ios::binary) << bytes;
  }
  ~TempFile() { std::remove(path_.c_str()); }
  const std::string& path() const { return path_; }

 private:
  static inline int counter_ = 0;
  std::string path_;
};

// A LAMMPS dump of `atoms` atoms with numbers that do not repeat, so that it
// compresses poorly.
std::string LongDump(int atoms) {
  std::string text = "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n" + std::to_string(atoms) +
                     "\nITEM: BOX BOUNDS pp pp pp\n0 50\n0 50\n0 50\nITEM: ATOMS id type x y z\n";
  uint32_t r = 12345;
  // Unsigned arithmetic wraps at 2^32, and the fixed seed gives the same dump on every run. The
  // low bits of such a generator repeat after a few steps, so eight are shifted out. The first
  // call makes r 87628868 and returns 342300.
  auto next = [&r] { return (r = r * 1664525u + 1013904223u) >> 8; };
  for (int i = 1; i <= atoms; ++i)
    text += std::to_string(i) + " 1 " + std::to_string(next() % 50000 / 1000.0) + " " +
            std::to_string(next() % 50000 / 1000.0) + " " + std::to_string(next() % 50000 / 1000.0) + "\n";
  return text;
}

TEST(InputKind, CompressedFilesAreJudgedByWhatTheyHold) {
  const std::string dump = "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\n";
  const std::string xyz = "3\nwater, frame 0\nO 0.0 0.0 0.0\nH 0.96 0.0 0.0\nH -0.24 0.93 0.0\n";
  const std::string text = "0 2 0 1\n10 10 10\n0 1\n0 0 0\n1 1 1\n";
  const std::string longDump = Gzip(LongDump(2000));
  std::string damaged = Gzip(dump);
  // A gzip header without optional fields is 10 bytes long. The 0xff after it announces a block
  // type that deflate does not have, so decompression fails before it yields any text.
  for (size_t i = 10; i < damaged.size(); ++i) damaged[i] = static_cast<char>(0xff);  // header kept, data not
  std::string damagedZstd = Zstd(dump);
  // The four bytes of the magic are among the six kept, so the file still counts as zstd.
  for (size_t i = 6; i < damagedZstd.size(); ++i) damagedZstd[i] = static_cast<char>(0xff);
  const std::string magic01(qz::kMagic01);
  enum { None, Gz, Zst };
  struct Case {
    const char* what;
    std::string bytes;
    InputKind kind;
    int compression;
  };
  // Compression is expected even where the contents are Unknown, since it is told by the magic
  // alone. In the rows with two members or frames neither part starts with ITEM: by itself, so the
  // answer is right only if their output is joined. The cut rows demand that text decompressed
  // before the input ends is still judged.
  const Case cases[] = {
      {"dump", Gzip(dump), InputKind::LammpsDump, Gz},
      {"XYZ", Gzip(xyz), InputKind::Xyz, Gz},
      {"text", Gzip(text), InputKind::Text, Gz},
      {"trajectory", Gzip(magic01 + std::string(64, '\0')), InputKind::Trajectory, Gz},
      {"words", Gzip("just some words\n"), InputKind::Unknown, Gz},
      {"two members", Gzip("IT") + Gzip("EM: TIMESTEP\n0\n"), InputKind::LammpsDump, Gz},
      {"cut short", longDump.substr(0, longDump.size() / 3), InputKind::LammpsDump, Gz},
      {"damaged", damaged, InputKind::Unknown, Gz},
      {"gzip magic alone", "\x1f\x8b", InputKind::Unknown, Gz},
      {"empty member", Gzip(""), InputKind::Unknown, Gz},
      {"zstd dump", Zstd(dump), InputKind::LammpsDump, Zst},
      {"zstd XYZ", Zstd(xyz, 19), InputKind::Xyz, Zst},
      {"zstd text", Zstd(text, 1, false), InputKind::Text, Zst},
      {"zstd trajectory", Zstd(magic01 + std::string(64, '\0')), InputKind::Trajectory, Zst},
      {"zstd stored blocks", ZstdStored(dump), InputKind::LammpsDump, Zst},
      {"zstd words", Zstd("just some words\n"), InputKind::Unknown, Zst},
      {"zstd two frames", Zstd("IT") + ZstdStored("EM: TIMESTEP\n0\n"), InputKind::LammpsDump, Zst},
      {"zstd skippable frame first", ZstdSkippable(100) + Zstd(dump), InputKind::LammpsDump, Zst},
      {"zstd cut short", Zstd(dump) + Zstd(LongDump(2000)).substr(0, 100), InputKind::LammpsDump, Zst},
      {"zstd damaged", damagedZstd, InputKind::Unknown, Zst},
      {"zstd magic alone", "\x28\xb5\x2f\xfd", InputKind::Unknown, Zst},
      {"zstd skippable frame alone", ZstdSkippable(3), InputKind::Unknown, Zst},
      {"empty zstd frame", Zstd(""), InputKind::Unknown, Zst},
      {"plain dump", dump, InputKind::LammpsDump, None},
      {"plain XYZ", xyz, InputKind::Xyz, None},
      {"plain words", "just some words\n", InputKind::Unknown, None},
      {"empty", "", InputKind::Unknown, None},
  };
  for (const Case& c : cases) {
    const TempFile f(c.bytes);
    const qz::SniffedFile got = qz::SniffFile(f.path());
    EXPECT_EQ(got.kind, c.kind) << c.what;
    EXPECT_EQ(got.gzip, c.compression == Gz) << c.what;
    EXPECT_EQ(got.zstd, c.compression == Zst) << c.what;
    // A null command is turned into an empty string, because EXPECT_STREQ tells the two apart.
    const char* command = qz::DecompressCommand(got);
    EXPECT_STREQ(command ? command : "", c.compression == Gz ? "gunzip" : c.compression == Zst ? "zstd -d" : "")
        << c.what;
  }
  EXPECT_EQ(qz::SniffFile("/nonexistent/file").kind, InputKind::Unknown);
  EXPECT_EQ(qz::SniffFile("/").kind, InputKind::Unknown);  // a folder
}

TEST(InputKind, CompressionIsToldByTheFirstBytes) {
  struct Case {
    std::string head;
    qz::Compression compression;
  };
  // The magic is stored low byte first, so 0x184d2a50 begins with \x50. Both ends of the skippable
  // range are tried, and the values just outside it, 0x4f and 0x60.
  const Case cases[] = {
      {"\x1f\x8b", qz::Compression::Gzip},
      {"\x1f", qz::Compression::None},
      {"\x28\xb5\x2f\xfd", qz::Compression::Zstd},
      {"\x28\xb5\x2f", qz::Compression::None},  // cut inside the magic
      {"\x28\xb5\x2f\xfe", qz::Compression::None},
      {"\x50\x2a\x4d\x18", qz::Compression::Zstd},  // skippable frames: 0x184d2a50 to 5f
      {"\x5f\x2a\x4d\x18", qz::Compression::Zstd},
      {"\x60\x2a\x4d\x18", qz::Compression::None},
      {"\x4f\x2a\x4d\x18", qz::Compression::None},
      {"ITEM: TIMESTEP", qz::Compression::None},
      {"", qz::Compression::None},
  };
  for (const Case& c : cases) EXPECT_EQ(qz::CompressionOf(c.head), c.compression) << testing::PrintToString(c.head);
}

// Only the start of a compressed file is read: damage far behind it, which
// decompressing the whole file would meet, changes nothing.
TEST(InputKind, OnlyTheStartOfACompressedFileIsRead) {
  const std::string gz = Gzip(LongDump(40000));
  // 4 << 16 is 262144 bytes. If the dump packed smaller, the damage below could fall within the
  // part that is read, and the test would prove nothing.
  ASSERT_GT(gz.size(), size_t{4} << 16);  // well beyond what is looked at
  const TempFile whole(gz);
  EXPECT_EQ(qz::SniffFile(whole.path()).kind, InputKind::LammpsDump);
  std::string bad = gz;
  // The last 4096 bytes include gzip's checksum and length, so the damage begins more than 258000
  // bytes into the file.
  for (size_t i = bad.size() - 4096; i < bad.size(); ++i) bad[i] = static_cast<char>(0xff);
  const TempFile damagedAtTheEnd(bad);
  EXPECT_EQ(qz::SniffFile(damagedAtTheEnd.path()).kind, InputKind::LammpsDump);

  const std::string zst = Zstd(LongDump(40000));
  ASSERT_GT(zst.size(), size_t{4} << 16);
  std::string badZst = zst;
  for (size_t i = badZst.size() - 4096; i < badZst.size(); ++i) badZst[i] = static_cast<char>(0xff);
  const TempFile zstDamagedAtTheEnd(badZst);
  EXPECT_EQ(qz::SniffFile(zstDamagedAtTheEnd.path()).kind, InputKind::LammpsDump);
}

}  // namespace
