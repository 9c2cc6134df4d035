// The XTC, TRR and DCD readers and the topologies: the fixtures GROMACS and
// MDAnalysis wrote, small files written here field by field, and cut or
// damaged files.
#include "binary_readers.h"
#include "convert.h"
#include "test_outputs.h"

#include <bit>
#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trajectory.h"

namespace {

using qzconv::BinaryFrame;
using qzconv::ByteBlocks;
using qzconv::ConvertOptions;
using qzconv::FrameResult;
using qzconv::FrameStatus;
using qzconv::MemoryInput;
using qzconv::StringConsole;
using qzconv::testing::Sink;
using qzconv::testing::TempDir;

std::string Data(const std::string& name) { return std::string(QZ_SOURCE_DIR) + "/tests/data/" + name; }

std::string ReadBytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

struct Outcome {
  int status = -1;
  std::string out, err;
  std::vector<uint8_t> bytes;
};

Outcome ConvertBytes(const std::string& bytes, const std::string& name, ConvertOptions o = {}) {
  Outcome r;
  MemoryInput in(bytes);
  StringConsole console;
  r.status = qzconv::Convert(
      in, name, o,
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> { return std::make_unique<Sink>(r.bytes, SIZE_MAX, true); },
      "out.qz", console);
  r.out = console.out;
  r.err = console.err;
  return r;
}

ConvertOptions NoBonds() {
  ConvertOptions o;
  o.appearance.bonds = qzconv::BondMode::None;
  o.reader.format32 = true;
  o.threads = 1;  // thousands of small conversions: no reading thread
  return o;
}

// Every frame of a file through one format: coordinates (angstroms) per frame.
std::vector<std::vector<float>> ReadAll(const std::string& bytes, std::unique_ptr<qzconv::BinaryFormat> format,
                                        std::vector<BinaryFrame>* frames = nullptr) {
  MemoryInput in(bytes);
  ByteBlocks blocks(in);
  FrameResult r;
  std::vector<std::vector<float>> all;
  if (format->ReadHeader(blocks, r, "in") != FrameStatus::Frame) {
    ADD_FAILURE() << r.message;
    return all;
  }
  for (int64_t k = 0;; ++k) {
    BinaryFrame f;
    const FrameStatus st = format->ReadFrame(blocks, f, r, "in", k, qzconv::kMaxAtoms32);
    if (st == FrameStatus::End) break;
    if (st != FrameStatus::Frame) {
      ADD_FAILURE() << "frame " << k << ": " << r.message;
      break;
    }
    all.push_back(f.xyz);
    if (frames) frames->push_back(f);
  }
  return all;
}

// --- Small files written field by field -----------------------------------

void PutBe(std::string& s, uint32_t v) {
  for (int k = 3; k >= 0; --k) s += static_cast<char>(v >> (8 * k));
}
void PutBeF(std::string& s, float v) { PutBe(s, std::bit_cast<uint32_t>(v)); }

// An XTC frame of at most nine atoms (plain floats), nanometres.
std::string XtcFrame(int step, float time, const float box[9], const std::vector<float>& xyz) {
  std::string s;
  const uint32_t n = static_cast<uint32_t>(xyz.size() / 3);
  PutBe(s, 1995);
  PutBe(s, n);
  PutBe(s, static_cast<uint32_t>(step));
  PutBeF(s, time);
  for (int k = 0; k < 9; ++k) PutBeF(s, box[k]);
  PutBe(s, n);
  for (float v : xyz) PutBeF(s, v);
  return s;
}

constexpr float kCube[9] = {2, 0, 0, 0, 3, 0, 0, 0, 4};

// A DCD file: either byte order, 4- or 8-byte markers, a unit cell or none.
struct DcdSpec {
  bool little = true;
  int mark = 4;
  bool cell = false;
  double cellValues[6] = {20, 90, 30, 90, 90, 40};  // A, gamma, B, beta, alpha, C
  int fixed = 0;
  int atoms = 2;
  int frames = 2;
};

std::string DcdFile(const DcdSpec& d) {
  std::string s;
  const auto put32 = [&](std::string& o, uint32_t v) {
    for (int k = 0; k < 4; ++k) o += static_cast<char>(v >> (8 * (d.little ? k : 3 - k)));
  };
  const auto put64 = [&](std::string& o, uint64_t v) {
    for (int k = 0; k < 8; ++k) o += static_cast<char>(v >> (8 * (d.little ? k : 7 - k)));
  };
  const auto record = [&](const std::string& payload) {
    if (d.mark == 4) put32(s, static_cast<uint32_t>(payload.size()));
    else put64(s, payload.size());
    s += payload;
    if (d.mark == 4) put32(s, static_cast<uint32_t>(payload.size()));
    else put64(s, payload.size());
  };
  std::string head = "CORD";
  const int32_t icntrl[20] = {d.frames, 10, 5, 0, 0, 0, 0, 0, d.fixed, 0, d.cell ? 1 : 0, 0, 0, 0, 0, 0, 0, 0, 0, 24};
  for (int k = 0; k < 20; ++k) {
    if (k == 9) put32(head, std::bit_cast<uint32_t>(2.0f / 0.04888821f));
    else put32(head, static_cast<uint32_t>(icntrl[k]));
  }
  record(head);
  std::string title;
  put32(title, 1);
  title += std::string(80, ' ');
  record(title);
  std::string count;
  put32(count, static_cast<uint32_t>(d.atoms));
  record(count);
  for (int f = 0; f < d.frames; ++f) {
    if (d.cell) {
      std::string c;
      for (double v : d.cellValues) put64(c, std::bit_cast<uint64_t>(v));
      record(c);
    }
    for (int a = 0; a < 3; ++a) {
      std::string axis;
      for (int k = 0; k < d.atoms; ++k) put32(axis, std::bit_cast<uint32_t>(static_cast<float>(f + 0.5 * k + a)));
      record(axis);
    }
  }
  return s;
}

// --- The fixtures ---------------------------------------------------------

// GROMACS wrote the XTC and the TRR from the same frames of three decimals
// (nanometres): the compressed coordinates decode to the TRR's within a
// float's rounding, atom by atom, in every frame (a run decoded in the wrong
// order or a wrong small-difference size moves atoms by far more).
TEST(XtcReader, DecodesWhatGromacsCompressedAsTheTrrHoldsIt) {
  const auto xtc = ReadAll(ReadBytes(Data("gmx_water.xtc")), qzconv::MakeXtcFormat());
  const auto trr = ReadAll(ReadBytes(Data("gmx_water.trr")), qzconv::MakeTrrFormat());
  ASSERT_EQ(xtc.size(), 6u);
  ASSERT_EQ(trr.size(), 6u);
  for (size_t f = 0; f < xtc.size(); ++f) {
    ASSERT_EQ(xtc[f].size(), 264u * 3);
    ASSERT_EQ(trr[f].size(), 264u * 3);
    for (size_t k = 0; k < xtc[f].size(); ++k)
      ASSERT_NEAR(xtc[f][k], trr[f][k], 2e-5 * std::fabs(trr[f][k]) + 1e-6) << "frame " << f << " value " << k;
  }
}

// The first frame is the GRO file's coordinates, in angstroms; the small XTC
// (six atoms, plain floats) holds the first two molecules.
TEST(XtcReader, FirstFrameIsTheGroFileInAngstroms) {
  std::vector<BinaryFrame> frames, small;
  ReadAll(ReadBytes(Data("gmx_water.xtc")), qzconv::MakeXtcFormat(), &frames);
  ReadAll(ReadBytes(Data("gmx_small.xtc")), qzconv::MakeXtcFormat(), &small);
  ASSERT_EQ(frames.size(), 6u);
  ASSERT_EQ(small.size(), 6u);
  std::istringstream gro(ReadBytes(Data("gmx_water.gro")));
  std::string line;
  std::getline(gro, line);
  std::getline(gro, line);
  for (size_t k = 0; k < 264; ++k) {
    ASSERT_TRUE(std::getline(gro, line));
    for (size_t a = 0; a < 3; ++a) {
      const double want = std::stod(line.substr(20 + 8 * a, 8)) * 10;
      ASSERT_NEAR(frames[0].xyz[3 * k + a], want, 1e-4) << "atom " << k + 1;
      if (k < 6) {
        ASSERT_NEAR(small[0].xyz[3 * k + a], want, 1e-4) << "atom " << k + 1;
      }
    }
  }
  EXPECT_DOUBLE_EQ(frames[0].box[0], 14.0);
  EXPECT_DOUBLE_EQ(frames[0].box[8], 14.0);
  EXPECT_EQ(frames[0].box[1], 0.0);
  EXPECT_DOUBLE_EQ(frames[5].time, 10.0);
  EXPECT_EQ(frames[5].step, 5000);
}

// MDAnalysis wrote the DCD files from the TRR's frames: every flavour and
// byte order reads to the very same floats.
TEST(DcdReader, EveryFlavourReadsTheFramesItWasWrittenFrom) {
  const auto trr = ReadAll(ReadBytes(Data("gmx_water.trr")), qzconv::MakeTrrFormat());
  for (const char* name : {"dcd_charmm_le.dcd", "dcd_namd_be.dcd", "dcd_nocell_le.dcd", "dcd_lammps.dcd"}) {
    SCOPED_TRACE(name);
    std::vector<BinaryFrame> frames;
    EXPECT_EQ(ReadAll(ReadBytes(Data(name)), qzconv::MakeDcdFormat(), &frames), trr);
    ASSERT_FALSE(frames.empty());
    const bool cell = std::string(name).find("nocell") == std::string::npos;
    EXPECT_EQ(frames[0].hasBox, cell);
    if (cell) {
      EXPECT_EQ(frames[0].box[4], 14.0);
    }
  }
}

// The cell's flavours: CHARMM/NAMD order in degrees or cosines, the other
// LAMMPS order, none; either byte order; 4- or 8-byte markers.
TEST(DcdReader, CellsMarkersAndByteOrders) {
  struct Case {
    const char* what;
    bool little;
    int mark;
    bool cell;
    double values[6];
    bool box;
    double edges[3];
    bool triclinic;
  };
  const Case cases[] = {
      {"degrees, little", true, 4, true, {20, 90, 30, 90, 90, 40}, true, {20, 30, 40}, false},
      {"degrees, big", false, 4, true, {20, 90, 30, 90, 90, 40}, true, {20, 30, 40}, false},
      {"cosines, 8-byte markers", true, 8, true, {20, 0, 30, 0, 0, 40}, true, {20, 30, 40}, false},
      {"cosines, big, 8-byte markers", false, 8, true, {20, 0, 30, 0, 0, 40}, true, {20, 30, 40}, false},
      {"A B C alpha beta gamma", true, 4, true, {20, 30, 40, 90, 90, 90}, true, {20, 30, 40}, false},
      {"no cell", false, 4, false, {}, false, {0, 0, 0}, false},
      {"all zero: no box", true, 4, true, {0, 0, 0, 0, 0, 0}, false, {0, 0, 0}, false},
      {"a tilted cell", true, 4, true, {20, 60, 30, 90, 90, 40}, true, {0, 0, 0}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    DcdSpec d;
    d.little = c.little;
    d.mark = c.mark;
    d.cell = c.cell;
    std::copy(c.values, c.values + 6, d.cellValues);
    std::vector<BinaryFrame> frames;
    const auto all = ReadAll(DcdFile(d), qzconv::MakeDcdFormat(), &frames);
    ASSERT_EQ(all.size(), 2u);
    // x of atom k in frame f is f + k / 2, y one more, z two more.
    EXPECT_EQ(all[1], (std::vector<float>{1, 2, 3, 1.5f, 2.5f, 3.5f}));
    EXPECT_EQ(frames[0].hasBox, c.box);
    EXPECT_EQ(frames[0].triclinic, c.triclinic);
    if (c.box && !c.triclinic) {
      EXPECT_EQ(frames[0].box[0], c.edges[0]);
      EXPECT_EQ(frames[0].box[4], c.edges[1]);
      EXPECT_EQ(frames[0].box[8], c.edges[2]);
    }
  }
}

// The header's time step (AKMA units) and steps between frames give the
// times; --dt replaces the spacing.
TEST(DcdReader, TimesComeFromTheHeaderOrDt) {
  DcdSpec d;
  d.cell = true;
  Outcome r = ConvertBytes(DcdFile(d), "in.dcd", NoBonds());
  ASSERT_EQ(r.status, 0) << r.err;
  qz::Trajectory t;
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) << t.message();
  // ISTART 10 and NSAVC 5 steps of 2 ps (as the float of 2 / 0.04888821).
  EXPECT_NEAR(t.header().StartTime, 20.0, 1e-5);
  EXPECT_NEAR(t.header().SceneTime, 10.0, 1e-5);
  ConvertOptions o = NoBonds();
  o.reader.dtGiven = true;
  o.reader.dt = 0.25;
  r = ConvertBytes(DcdFile(d), "in.dcd", o);
  ASSERT_EQ(r.status, 0) << r.err;
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) << t.message();
  EXPECT_EQ(t.header().SceneTime, 0.25);
}

// --- Conversions ----------------------------------------------------------

// Each fixture converts; the XTC's times are its frames' (2 ps apart), and
// the kinds, group 1 and elements come from the topology.
TEST(BinaryReaders, ConvertWithATopology) {
  struct Case {
    const char* file;
    const char* top;
    const char* summary;
  };
  const Case cases[] = {
      {"gmx_water.xtc", "gmx_water.gro", "XTC file: 264 atoms; group 1: 88 of OW; group 2: 176\n"},
      {"gmx_water.trr", "gmx_water.pdb", "TRR file: 264 atoms; group 1: 88 of OW; group 2: 176\n"},
      {"dcd_namd_be.dcd", "gmx_water.pdb", "DCD file: 264 atoms; group 1: 88 of OW; group 2: 176\n"},
      {"gmx_water.xtc", nullptr, "XTC file: 264 atoms; group 1: 264 of 1; group 2: 0\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    ConvertOptions o;
    o.appearance.bonds = qzconv::BondMode::Auto;
    if (c.top) o.reader.topology = Data(c.top);
    const Outcome r = ConvertBytes(ReadBytes(Data(c.file)), c.file, o);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.out.find(c.summary), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("6 scenes written"), std::string::npos) << r.out;
    // Water's elements from the names: O-H bonds, none between kinds that
    // are not elements without a topology.
    if (c.top) {
      EXPECT_NE(r.out.find("O-H="), std::string::npos) << r.out;
    }
    qz::Trajectory t;
    ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) << t.message();
    EXPECT_EQ(t.header().MolTotal, 264);
    EXPECT_EQ(t.header().SceneCount, 6);
    EXPECT_DOUBLE_EQ(t.header().XMax - t.header().XMin, 14.0);
    if (std::string(c.file).find(".dcd") == std::string::npos) {
      EXPECT_EQ(t.header().StartTime, 0);
      EXPECT_EQ(t.header().SceneTime, 2);
    }
  }
}

// A file whose frames stop inside one is a run still writing: the complete
// frames are kept. A cut anywhere never reads beyond the bytes there are.
TEST(BinaryReaders, CutFilesKeepTheirCompleteFrames) {
  for (const char* name : {"gmx_water.xtc", "gmx_water.trr", "dcd_charmm_le.dcd", "dcd_namd_be.dcd"}) {
    SCOPED_TRACE(name);
    const std::string whole = ReadBytes(Data(name));
    for (size_t cut = 0; cut < whole.size(); cut += cut < 200 ? 1 : 97) {
      const Outcome r = ConvertBytes(whole.substr(0, cut), name, NoBonds());
      ASSERT_TRUE(r.status == 0 || r.status == 1) << cut;
      if (r.status == 0) {
        EXPECT_NE(r.out.find("This calculation has not finished yet!"), std::string::npos) << cut << r.out;
      } else {
        // One sentence, the input named, nothing written.
        EXPECT_EQ(r.err.find("qzconv: "), 0u) << cut;
        EXPECT_EQ(std::count(r.err.begin(), r.err.end(), '\n'), 1) << cut << r.err;
        EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << cut << r.err;
      }
    }
  }
}

// Damaged bytes give one clear message or a conversion, never a read beyond
// the data (the sanitizer build runs this too).
TEST(BinaryReaders, DamagedBytesAreRefusedOrRead) {
  for (const char* name : {"gmx_water.xtc", "gmx_small.xtc", "gmx_water.trr", "dcd_namd_be.dcd"}) {
    SCOPED_TRACE(name);
    const std::string whole = ReadBytes(Data(name));
    const size_t span = std::min<size_t>(whole.size(), 1200);
    for (size_t at = 0; at < span; at += 7) {
      for (uint8_t flip : {uint8_t{0x01}, uint8_t{0x80}, uint8_t{0xff}}) {
        std::string bytes = whole;
        bytes[at] = static_cast<char>(bytes[at] ^ flip);
        const Outcome r = ConvertBytes(bytes, name, NoBonds());
        ASSERT_TRUE(r.status == 0 || r.status == 1) << at;
        if (r.status == 1) {
          ASSERT_EQ(r.err.rfind("qzconv: ", 0), 0u) << at << r.err;
        }
      }
    }
  }
}

// What is wrong with a file, in one sentence that names it and the frame.
TEST(BinaryReaders, FaultsAreNamed) {
  const float one[3] = {0.1f, 0.2f, 0.3f};
  const std::vector<float> atom(one, one + 3), two = {0.1f, 0.2f, 0.3f, 0.4f, 0.5f, 0.6f};
  const float tilted[9] = {2, 0, 0, 0.5f, 3, 0, 0, 0, 4};
  const float none[9] = {};
  DcdSpec withCell;
  withCell.cell = true;
  std::string badRecord = DcdFile(withCell);
  badRecord[badRecord.size() - 4] = 9;  // the last z record's closing marker
  DcdSpec fixed;
  fixed.fixed = 1;
  std::string sizes = ReadBytes(Data("gmx_water.trr"));
  sizes[24 + 4 * 7 + 3] = 1;  // x_size no longer 3 x atoms x 4
  std::string claim = ReadBytes(Data("gmx_water.xtc"));
  claim[56 + 32] = 0x7f;  // the compressed byte count of frame 0
  struct Case {
    const char* what;
    std::string bytes;
    const char* name;
    std::string top;
    const char* message;
  };
  const Case cases[] = {
      {"a frame that is no XTC frame", XtcFrame(0, 0, kCube, atom) + std::string(56, 'x'), "a.xtc", "",
       "qzconv: a.xtc, byte 68 (frame 1): expected an XTC frame (magic number 1995), not 2021161080; the 1 complete "
       "scenes before it were written\n"},
      {"atoms that change", XtcFrame(0, 0, kCube, atom) + XtcFrame(1, 1, kCube, two), "a.xtc", "",
       "qzconv: a.xtc, byte 68 (frame 1): the frame has 2 atoms, the first frame 1; the atoms must stay the same; "
       "the 1 complete scenes before it were written\n"},
      {"a tilted box", XtcFrame(0, 0, tilted, atom), "a.xtc", "",
       "qzconv: a.xtc (frame 0): the box is triclinic (not all its angles are right angles); only orthogonal boxes "
       "can be converted; nothing was written\n"},
      {"no box", XtcFrame(0, 0, none, atom), "a.xtc", "",
       "qzconv: a.xtc (frame 0): no box: the frame gives none; give the box with --box LX,LY,LZ (angstroms); "
       "nothing was written\n"},
      {"a compressed count beyond the atoms", claim, "w.xtc", "",
       "qzconv: w.xtc, byte 56 (frame 0): the compressed coordinates claim 2130707332 bytes, more than 264 atoms "
       "can take; nothing was written\n"},
      {"TRR sizes that do not fit", sizes, "w.trr", "",
       "qzconv: w.trr, byte 0 (frame 0): the sizes of the frame's parts do not fit its atom count; nothing was "
       "written\n"},
      {"a DCD record's marker", badRecord, "a.dcd", "",
       "qzconv: a.dcd, byte 300 (frame 1): the z record is not 8 bytes between its markers; the 1 complete scenes "
       "before it were written\n"},
      {"fixed atoms", DcdFile(fixed), "a.dcd", "",
       "qzconv: a.dcd, byte 8: the file has 1 fixed atoms, stored once; only files whose every frame holds every "
       "atom can be converted; nothing was written\n"},
      {"a topology of other atoms", ReadBytes(Data("gmx_small.xtc")), "s.xtc", Data("gmx_water.gro"),
       "has 264 atoms, s.xtc 6; the topology must describe the trajectory's atoms; nothing was written\n"},
      {"a time that is no number", XtcFrame(0, NAN, kCube, atom), "a.xtc", "",
       "qzconv: a.xtc (frame 0): the time of the first frames (nan ps, then 0 ps later) is not a number; nothing was "
       "written\n"},
      {"an empty file named .xtc", "", "e.xtc", "", "qzconv: e.xtc: no frame in the file; nothing was written\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ConvertOptions o = NoBonds();
    o.reader.topology = c.top;
    o.reader.boxGiven = false;
    const Outcome r = ConvertBytes(c.bytes, c.name, o);
    EXPECT_EQ(r.status, 1);
    const std::string want = c.message;
    if (c.top.empty()) {
      EXPECT_NE(r.err.find(want), std::string::npos) << r.err;
    } else {
      EXPECT_TRUE(r.err.size() >= want.size() && r.err.compare(r.err.size() - want.size(), want.size(), want) == 0)
          << r.err;
    }
  }
}

// A topology belongs to the files without atom names.
TEST(BinaryReaders, TopologyOnlyForBinaryFiles) {
  ConvertOptions o;
  o.reader.topology = Data("gmx_water.gro");
  const Outcome r = ConvertBytes("ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\n", "a.dump", o);
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "qzconv: --top does not apply to a.dump, which is a LAMMPS dump: only XTC, TRR and DCD files take a "
            "topology\n");
}

// --box stands in for a box the file does not give, and only then.
TEST(BinaryReaders, BoxOptionOnlyWhereTheFileHasNone) {
  ConvertOptions o = NoBonds();
  o.reader.boxGiven = true;
  o.reader.box[0] = o.reader.box[1] = o.reader.box[2] = 50;
  const float none[9] = {};
  Outcome r = ConvertBytes(XtcFrame(0, 0, none, {0.1f, 0.2f, 0.3f}), "a.xtc", o);
  ASSERT_EQ(r.status, 0) << r.err;
  qz::Trajectory t;
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) << t.message();
  EXPECT_EQ(t.header().XMax, 25);
  r = ConvertBytes(XtcFrame(0, 0, kCube, {0.1f, 0.2f, 0.3f}), "a.xtc", o);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_NE(r.err.find("qzconv: warning: --box is not used: the file gives its box\n"), std::string::npos) << r.err;
}

// --- Topologies -----------------------------------------------------------

TEST(Topology, GroAndPdbNameTheSameAtoms) {
  qzconv::Topology gro, pdb;
  std::string error;
  ASSERT_TRUE(qzconv::ReadTopology(Data("gmx_water.gro"), gro, error)) << error;
  ASSERT_TRUE(qzconv::ReadTopology(Data("gmx_water.pdb"), pdb, error)) << error;
  ASSERT_EQ(gro.names.size(), 264u);
  EXPECT_EQ(gro.names, pdb.names);
  EXPECT_EQ(gro.elements, pdb.elements);
  EXPECT_EQ(gro.names[0], "OW");
  EXPECT_EQ(gro.names[2], "HW2");
  EXPECT_EQ(gro.elements[0], "O");
  EXPECT_EQ(gro.elements[1], "H");
}

TEST(Topology, ElementsOfAtomNames) {
  struct Case {
    const char* name;
    const char* residue;
    const char* element;
  };
  const Case cases[] = {
      {"OW", "SOL", "O"}, {"HW1", "SOL", "H"},  {"CA", "ALA", "C"},  {"CA", "CA", "Ca"},
      {"NA", "NA", "Na"}, {"CL", "CL", "Cl"},   {"1HB", "ALA", "H"}, {"", "X", ""},
      {"XX", "SOL", ""},  {"C12", "LIG", "C"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(qzconv::ElementOfName(c.name, c.residue), c.element) << c.name << " in " << c.residue;
}

TEST(Topology, FaultsNameTheFileAndLine) {
  TempDir dir;
  struct Case {
    const char* text;
    const char* message;
  };
  const Case cases[] = {
      {"title\nmany\n", "t, line 2: expected the atom count of a GRO file, not 'many' (a topology is a GRO or PDB file)"},
      {"title\n3\n    1SOL     OW    1   0.230   0.628   0.113\n", "t: the file ends after 1 of its 3 atoms"},
      {"title\n1\n    1SOL\n", "t, line 3: an atom line without an atom name (columns 11 to 15)"},
      {"title\n900\n", "t: the file ends after 0 of its 900 atoms"},
      {"HETATM    1      SOL     1       0.000   0.000   0.000\n",
       "t, line 1: an atom record without an atom name (columns 13 to 16)"},
  };
  for (const Case& c : cases) {
    const std::string path = dir / "t";
    std::ofstream(path) << c.text;
    qzconv::Topology top;
    std::string error;
    EXPECT_FALSE(qzconv::ReadTopology(path, top, error));
    EXPECT_EQ(error, path.substr(0, path.size() - 1) + c.message) << c.text;
  }
  qzconv::Topology top;
  std::string error;
  EXPECT_FALSE(qzconv::ReadTopology(dir / "missing", top, error));
  EXPECT_EQ(error, "cannot read the topology " + (dir / "missing") + ": no such plain file");
}

}  // namespace
