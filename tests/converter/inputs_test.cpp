// The converter's inputs beyond its own text: how a file is recognised,
// LAMMPS dumps, XYZ files, gzip and zstd, the decompression read ahead on its
// own thread, the frame options, the header completed at
// the end, and the two-thread run giving what one thread gives.

#include <sys/wait.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "gzip_text.h"
#include "zstd_text.h"

#include "convert.h"
#include "test_outputs.h"
#include "inputs.h"
#include "trajectory.h"

namespace {

namespace fs = std::filesystem;
using qzconv::ConvertOptions;
using qzconv::InputFormat;
using qzconv::MemoryInput;
using qzconv::Scanner;
using qzconv::StringConsole;

using qzconv::testing::CountingInput;
using qzconv::testing::Sink;
using qz::testing::Gzip;
using qz::testing::Zstd;
using qz::testing::ZstdSkippable;
using qz::testing::ZstdStored;

// What one run leaves behind, gathered so a test can compare console text, exit status and output
// bytes after the fact. The status starts at -1, so an Outcome that was not filled in does not
// look like a success.
struct Outcome {
  int status = -1;
  std::string out, err;
  // Set by the callback that supplies the output, so it tells a run refused before any output was
  // opened (false) from one that opened it and then failed.
  bool created = false;
  std::vector<uint8_t> bytes;
  std::vector<uint8_t> early;  // the output before its first large write
};

// The converter's own options plus the settings of the harness around them. The defaults describe
// a plain run, so a test changes just the fields it is about; Convert below turns them into an
// input, an output and a call.
struct Options {
  ConvertOptions options;
  // Passed on to Sink unchanged, as is seekable. SIZE_MAX is the default, and the pipeline test
  // also tries 200 and 700 to make the output fail part way.
  size_t failAfter = SIZE_MAX;
  bool seekable = true;
  size_t buffer = 0;  // input buffer; 0: the default
  std::string name = "in";
};

// Runs the converter in this process on a string. The options are taken by value because the
// buffer size is written into them, which leaves the caller's copy as it was for the next run of a
// loop.
Outcome Convert(const std::string& input, Options run = {}) {
  Outcome r;
  MemoryInput in(input);
  StringConsole console;
  if (run.buffer) run.options.inputBufferBytes = run.buffer;
  // The output is made on demand through the callback. It captures r by reference and the Sink is
  // given r.bytes and r.early, so both must stay in place until the call returns; the console's
  // text is copied out only after that.
  r.status = qzconv::Convert(
      in, run.name, run.options,
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> {
        r.created = true;
        return std::make_unique<Sink>(r.bytes, run.failAfter, run.seekable, &r.early);
      },
      "out.qz", console);
  r.out = console.out;
  r.err = console.err;
  return r;
}

struct Opened {
  qz::Trajectory t;
  bool ok = false;
};

// Fills a Trajectory the caller owns, because a function that uses ASSERT_TRUE must return void. A
// failed ASSERT leaves just this helper and the calling test goes on. The source is given a
// pointer into bytes, so keep the Outcome alive for as long as t is read.
void Open(const std::vector<uint8_t>& bytes, qz::Trajectory& t) {
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(bytes.data(), bytes.size()))) << t.message();
}

// An empty part is found at position 0, so the answer is then true. Tables whose expected warning
// is "" rely on this and check separately that nothing was printed.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// A dump frame: atoms as "id type x y z" rows, box [0, L) on every axis.
std::string DumpFrame(long timestep, const std::vector<std::string>& rows, double L = 10,
                      const std::string& columns = "id type x y z", const std::string& bounds = "pp pp pp") {
  std::ostringstream s;
  s << "ITEM: TIMESTEP\n" << timestep << "\nITEM: NUMBER OF ATOMS\n" << rows.size() << "\nITEM: BOX BOUNDS " << bounds
    << "\n";
  // The edge is printed with the stream's default six significant digits: 700 comes out as 700 and
  // 5e7 as 5e+07. An edge needing more digits would be rounded here.
  for (int a = 0; a < 3; ++a) s << "0 " << L << "\n";
  s << "ITEM: ATOMS " << columns << "\n";
  for (const auto& r : rows) s << r << "\n";
  return s.str();
}

// The ids are out of order on purpose, 3 then 1 then 2, so a reader that kept the file's order
// would give different scenes. Atoms 1 and 2 are of type 1 and lie 1.0 apart; atom 3 is of type 2
// and far from both.
const std::vector<std::string> kRows = {"3 2 5 5 5", "1 1 1 1 1", "2 1 2 1 1"};

// Each input goes to the reader its content calls for: what the run prints
// first (or the refusal) tells which.
TEST(Routing, EachInputGoesToTheReaderItsContentCallsFor) {
  // One input and the words that betray which reader took it. The same field serves successes and
  // refusals because the loop below picks the stream to search from the run's status.
  struct Case {
    std::string input;
    std::string said;  // a part of standard output, or of standard error when the run fails
  };
  const std::string dump = DumpFrame(0, kRows);
  // Cases come in pairs that differ in one respect, such as the same dump plain, gzipped and
  // zstd-compressed. Gzip("").substr(0, 10) leaves just the fixed ten-byte gzip header, so the
  // format is recognised but no content can follow, which must read differently from a complete
  // file that holds nothing.
  const Case cases[] = {
      {"0 1 0 1 10 10 10 0 0.5\n1 2 3\n", "Total 1 data\n"},
      {"0\n1\n0\n1\n10 10 10\n0 0.5\n1 2 3\n", "Total 1 data\n"},  // one number a line
      {"-1 3 0 2 10 10 10 0 1\n", "header number 1, the first number, must be an unsigned integer, not '-1'"},
      {"0 1 0 1 10 10 10 0 0.5\n1 x 3\n", "'x' is not a number"},  // the text reader names the fault
      {"", "the header ends after 0 of its nine numbers"},
      {" \n\t", "the header ends after 0 of its nine numbers"},
      {dump, "LAMMPS dump: 3 atoms"},
      {"ITEM: UNITS\nlj\n" + dump, "LAMMPS dump: 3 atoms"},
      {"2\nLattice=\"10 0 0 0 10 0 0 0 10\"\nO 0 0 0\nH 1 0 0\n", "XYZ file: 2 atoms"},
      {"2\ncomment\nO 0 0 0\nH 1 0 0\n", "no box: the comment line has no Lattice"},
      {"2\n Atoms. Timestep: 0\n1 0 0 0\n2 1 0 0\n", "no box"},  // LAMMPS's dump xyz: types as numbers
      {"2\n\nCu 0 0 0\nAu 1 0 0\n", "no box"},
      {"QZ-01 /Velta-Dorvanek Laboratory" + std::string(100, '\0'), "in is already a trajectory (.qz)"},
      {"QZ-32 /Velta-Dorvanek Laboratory" + std::string(100, '\0'), "in is already a trajectory (.qz)"},
      {Gzip(dump), "LAMMPS dump: 3 atoms"},
      {"hello world", "in is not an input qzconv reads: expected its text input"},
      {std::string("BM\x36\x00\x00\x00", 6), "in is not an input qzconv reads"},
      // A comment line longer than the first look at the input.
      {"2\n" + std::string(70000, 'c') + " Lattice=\"10 0 0 0 10 0 0 0 10\"\nO 0 0 0\nH 1 0 0\n", "XYZ file: 2 atoms"},
      {"2\nLattice=\"10 0 0 0 10 0 0 0 10\" " + std::string(70000, 'c') + "\nO 0 0 0\nH 1 0 0\n", "XYZ file: 2 atoms"},
      // Longer than the reader takes a line: its words say so.
      {"2\n" + std::string(1100000, 'c') + "\nO 0 0 0\nH 1 0 0\n",
       "in, line 2 (frame 0): the comment line is longer than 1048576 bytes"},
      // A long second line of numbers is still the text input.
      {[] {
         std::string text = "0\n1 0 1 10 10 10 0 0.5 1 2 3";
         for (int k = 0; k < 40000; ++k) text += " 0";
         return text + "\n3\n";
       }(),
       "Total 1 data"},
      // Lines ended by CR alone.
      {[&] {
         // Each line feed becomes a carriage return, so the copy has no line feed at all and the
         // kind of file must be found without one.
         std::string cr = dump;
         for (char& ch : cr) ch = ch == '\n' ? '\r' : ch;
         return cr;
       }(),
       "LAMMPS dump: 3 atoms"},
      {"2\rLattice=\"10 0 0 0 10 0 0 0 10\"\rO 0 0 0\rH 1 0 0\r", "XYZ file: 2 atoms"},
      // Compressed, and nothing in it.
      {Gzip("").substr(0, 10), "in is gzip-compressed, but its compressed data ends before any of its content"},
      {Gzip(""), "in is gzip-compressed and holds nothing (an empty file)"},
      {Zstd(dump), "LAMMPS dump: 3 atoms"},
      {std::string("\x28\xb5\x2f\xfd", 4), "in is zstd-compressed, but its compressed data ends before any of its content"},
      {Zstd(""), "in is zstd-compressed and holds nothing (an empty file)"},
  };
  for (const auto& c : cases) {
    // The stream to search follows the actual status. A case that should be refused but converts
    // is looked up in standard output, where the refusal's words are missing, so it still fails.
    const Outcome r = Convert(c.input);
    EXPECT_TRUE(Contains(r.status == 0 ? r.out : r.err, c.said)) << c.input << ": " << r.out << r.err;
  }
}

// Next takes one token and RestOfLine what is left of that line, and both work on the same buffer.
// The first part checks that lines crossing a refill come back whole, the second that a line
// larger than the buffer is cut but does not upset what follows.
TEST(Scanner, RestOfLineReturnsLinesAcrossRefillsAndCutsOverlongOnes) {
  std::string text;
  // The lines end in CR LF, and the expected rest has neither byte, so the CR has to be dropped
  // too. The longest line, number 199, is 23 bytes with its ending and fits the smallest buffer,
  // so no line here may be reported as cut.
  for (int i = 0; i < 200; ++i) text += "w" + std::to_string(i) + " rest of line " + std::to_string(i) + "\r\n";
  // The 200 lines make 4,380 bytes, so even the 4096-byte buffer has to be refilled once. With 64
  // and 97 bytes the refills fall at changing places inside the lines.
  for (size_t buffer : {64, 97, 4096}) {
    MemoryInput in(text);
    Scanner sc(in, buffer);
    std::string_view t, rest;
    // Starts as true, the opposite of what is expected, so the check below also proves that
    // RestOfLine writes the flag and does not leave it alone.
    bool cut = true;
    for (int i = 0; i < 200; ++i) {
      ASSERT_TRUE(sc.Next(t)) << buffer << " " << i;
      EXPECT_EQ(t, "w" + std::to_string(i));
      ASSERT_TRUE(sc.RestOfLine(rest, cut));
      EXPECT_FALSE(cut);
      EXPECT_EQ(rest, " rest of line " + std::to_string(i)) << buffer;
      // The line number counts from 1 and still belongs to the line just finished: after the rest
      // of the first line is taken it is 1, not 2. Error messages can therefore name the line they
      // have just read.
      EXPECT_EQ(sc.line(), static_cast<uint64_t>(i + 1));
    }
    // At the end of the input both calls report false; there is no extra empty line after the last
    // line break.
    EXPECT_FALSE(sc.Next(t));
    EXPECT_FALSE(sc.RestOfLine(rest, cut));
  }
  {
    // A line longer than the buffer comes back cut; reading goes on behind it.
    const std::string text2 = "a\n" + std::string(300, 'x') + "\nb c\nlast";
    MemoryInput in(text2);
    Scanner sc(in, 64);
    std::string_view t, rest;
    bool cut = false;
    ASSERT_TRUE(sc.RestOfLine(rest, cut));
    EXPECT_EQ(rest, "a");
    ASSERT_TRUE(sc.RestOfLine(rest, cut));
    EXPECT_TRUE(cut);
    EXPECT_EQ(rest, std::string(64, 'x'));
    ASSERT_TRUE(sc.Next(t));
    EXPECT_EQ(t, "b");
    EXPECT_EQ(sc.line(), 3u);
    ASSERT_TRUE(sc.RestOfLine(rest, cut));
    EXPECT_EQ(rest, " c");
    ASSERT_TRUE(sc.RestOfLine(rest, cut));  // the last line has no line break
    EXPECT_EQ(rest, "last");
    EXPECT_FALSE(sc.RestOfLine(rest, cut));
  }
}

// Scenes in the file and what its header says.
struct Facts {
  // All fields keep -1 when no output was created or it does not open as a trajectory, and the
  // tables write -1 for "no file". The field complete is what the reader offers, announced is the
  // number stored in the header; they are kept apart because a run has to make them agree at its
  // end.
  int complete = -1;
  int announced = -1;
  int atoms = -1;
  double start = -1, sceneTime = -1;
};

Facts Read(const Outcome& r) {
  Facts f;
  if (!r.created) return f;
  qz::Trajectory t;
  // An output that exists but cannot be opened gives the same -1 values as no output, so a case
  // that expects scenes fails on the count and needs no further check here.
  if (!t.Open(std::make_unique<qz::MemorySource>(r.bytes.data(), r.bytes.size()))) return f;
  f.complete = t.SceneCount();
  f.announced = t.header().SceneCount;
  f.atoms = t.AtomTotal();
  f.start = t.header().StartTime;
  f.sceneTime = t.header().SceneTime;
  return f;
}

TEST(Dump, ScenesInIdOrderGroupOneFirstAndTimesFromTimesteps) {
  const std::string dump = DumpFrame(100, kRows) + DumpFrame(300, {"1 1 1 1 1", "3 2 5 5 5", "2 1 2.5 1 1"});
  const Outcome r = Convert(dump);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "LAMMPS dump: 3 atoms; group 1: 2 of type 1; group 2: 1\n2 scenes written\n");
  EXPECT_EQ(r.err, "");
  qz::Trajectory t;
  Open(r.bytes, t);
  EXPECT_EQ(t.header().SceneCount, 2);
  EXPECT_EQ(t.header().StartTime, 100 * 0.001);
  EXPECT_EQ(t.header().SceneTime, 200 * 0.001);
  // The header holds half the box edge, 10 / 2 = 5, as the box is centred on zero.
  EXPECT_EQ(t.header().XMax, 5);
  // One radius per atom in the order of the scenes: 1.0 for the two atoms of group 1, then 2.0 for
  // the one of group 2. The table thus also shows how the atoms were grouped.
  EXPECT_EQ(t.RadiusTable(), std::vector<double>({1.0, 1.0, 2.0}));
  qz::AtomRecord a[3];
  // A scene has two bond slots per atom, so three atoms need room for six records. ReadScene is
  // given bare arrays, and each caller here has to size them as N and 2N.
  qz::BondRecord b[6];
  ASSERT_TRUE(t.ReadScene(1, a, b));
  // id 1, id 2 (group 1), then id 3; 5.0 stays 5.0 in a box of 10.
  EXPECT_EQ(a[0].X, 100);
  // Coordinates are stored as whole hundredths: 2.5 becomes 250. The atom with id 2 is the last
  // row of the second frame but comes second in the scene.
  EXPECT_EQ(a[1].X, 250);
  EXPECT_EQ(a[2].X, 500);
  EXPECT_EQ(b[0].BondCode, 121);  // ids 1 and 2, 1.5 apart
  EXPECT_EQ(b[0].Atom1, 1);
  EXPECT_EQ(b[0].Atom2, 2);
}

// Coordinates may be given plain, unwrapped, scaled to the box, or both scaled and unwrapped, in
// any column order. Each variant describes one position, so the records must be equal whichever
// columns were read.
TEST(Dump, CoordinateStylesGiveTheSameScenes) {
  // One atom at (2.5, -1, 7) in a box [-2, 8) on every axis, in each style.
  auto frame = [](const std::string& columns, const std::string& row) {
    // The box begins at -2 and not at 0, so a scaled value needs both the edge and the lower
    // bound: -2 + 0.45 x 10 = 2.5, -2 + 0.1 x 10 = -1 and -2 + 0.9 x 10 = 7. Unwrapped values
    // differ by whole edges: 12.5 - 10 = 2.5 and -11 + 10 = -1.
    return "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n-2 8\n-2 8\n-2 8\nITEM: ATOMS " +
           columns + "\n" + row + "\n";
  };
  const std::string variants[] = {
      frame("id type x y z", "1 1 2.5 -1 7"),
      frame("z vx y type x id", "7 0.1 -1 1 2.5 1"),
      frame("id type xu yu zu", "1 1 12.5 -11 7"),  // unwrapped: other images
      frame("id type xs ys zs", "1 1 0.45 0.1 0.9"),
      frame("id type xsu ysu zsu", "1 1 0.45 0.1 0.9"),
      frame("id type x y z xs ys zs", "1 1 2.5 -1 7 0 0 0"),  // x y z preferred
  };
  for (const auto& v : variants) {
    const Outcome r = Convert(v);
    ASSERT_EQ(r.status, 0) << v << r.err;
    qz::Trajectory t;
    Open(r.bytes, t);
    qz::AtomRecord a[1];
    qz::BondRecord b[2];
    ASSERT_TRUE(t.ReadScene(0, a, b));
    // The lower bound is not subtracted: x stays 2.5 and y stays -1, and only whole box edges are
    // taken off to bring a coordinate near zero.
    EXPECT_EQ(a[0].X, 250) << v;
    EXPECT_EQ(a[0].Y, -100) << v;
    EXPECT_EQ(a[0].Z, -300) << v;  // 7 wraps to -3 in a box of 10
  }
}

// A fault in the first frame must leave no file; a fault later must keep the scenes already
// complete and say how many. Each case therefore expects either -1 or the number of good frames
// before the fault, and the header has to carry that same number.
TEST(Dump, RefusalsNameTheFrameAndKeepTheScenesBefore) {
  const std::string good = DumpFrame(0, kRows);
  struct Case {
    const char* what;
    std::string dump;
    int status;
    std::string message;  // a part of standard error
    int complete;         // scenes in the file (-1: no file)
  };
  const Case cases[] = {
      {"triclinic first", DumpFrame(0, kRows, 10, "id type x y z", "xy xz yz pp pp pp"), 1, "triclinic", -1},
      {"triclinic later", good + DumpFrame(50, kRows, 10, "id type x y z", "xy xz yz pp pp pp"), 1,
       "line 17 (TIMESTEP 50): the box is triclinic", 1},
      {"count changes", good + DumpFrame(50, {"1 1 1 1 1", "2 1 2 1 1"}), 1,
       "(TIMESTEP 50): the frame has 2 atoms, the first frame 3", 1},
      {"id changes", good + DumpFrame(50, {"1 1 1 1 1", "2 1 2 1 1", "9 2 5 5 5"}), 1,
       "(TIMESTEP 50): atom id 9 is not in the first frame", 1},
      {"id twice later", good + DumpFrame(50, {"1 1 1 1 1", "1 1 2 1 1", "3 2 5 5 5"}), 1,
       "(TIMESTEP 50): atom id 1 appears twice", 1},
      {"id twice first", DumpFrame(0, {"1 1 1 1 1", "1 1 2 1 1"}), 1, "atom id 1 appears twice", -1},
      {"type moves group", good + DumpFrame(50, {"1 2 1 1 1", "2 1 2 1 1", "3 2 5 5 5"}), 1,
       "atom 1 has type 2, which moves it to group 2", 1},
      {"missing type column", good + DumpFrame(50, {"1 1 1 1", "2 2 1 1", "3 5 5 5"}, 10, "id x y z"), 1,
       "(TIMESTEP 50): the ATOMS line lacks the column(s) type", 1},
      {"no coordinates", DumpFrame(0, {"1 1 1 1"}, 10, "id type x y"), 1, "one of x y z, xu yu zu", -1},
      {"short atom line", good + DumpFrame(50, {"1 1 1 1", "2 1 2 1 1", "3 2 5 5 5"}), 1,
       "an atom line with 4 columns; the ATOMS line names 5", 1},
      {"long atom line", good + DumpFrame(50, {"1 1 1 1 1 1", "2 1 2 1 1", "3 2 5 5 5"}), 1,
       "more than the 5 columns", 1},
      {"not a number", good + DumpFrame(50, {"1 1 1 x 1", "2 1 2 1 1", "3 2 5 5 5"}), 1,
       "a coordinate must be a number, not 'x'", 1},
      {"unknown item", good + "ITEM: FOO\n", 1, "unknown item 'ITEM: FOO'", 1},
      {"words", good + "hello\n", 1, "expected an ITEM: line, not 'hello'", 1},
      {"huge atom count",
       "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n99999999999\nITEM: BOX BOUNDS pp pp pp\n0 1\n0 1\n0 1\n"
       "ITEM: ATOMS id type x y z\n",
       1, "99999999999 atoms exceed 32767, the most a format 01 trajectory can hold; --format 32 holds more", -1},
      {"ends in the first frame", good.substr(0, good.size() - 8), 1, "ends inside its first frame", -1},
  };
  for (const auto& c : cases) {
    // Status, message and scene count must not depend on whether reading and writing share a
    // thread, although with two threads a fault may be met while earlier scenes are still on their
    // way out.
    for (int threads : {1, 2}) {
      Options run;
      run.options.threads = threads;
      const Outcome r = Convert(c.dump, run);
      EXPECT_EQ(r.status, c.status) << c.what;
      EXPECT_TRUE(Contains(r.err, c.message)) << c.what << ": " << r.err;
      const Facts f = Read(r);
      EXPECT_EQ(f.complete, c.complete) << c.what;
      // The message's count, the header's count and the scenes that can be read must be one
      // number. Without a file the message has to say so instead.
      if (c.complete >= 0) {
        EXPECT_EQ(f.announced, c.complete) << c.what << ": the header counts the scenes written";
        EXPECT_TRUE(Contains(r.err, "the " + std::to_string(c.complete) + " complete scenes before it were written"))
            << c.what << ": " << r.err;
      } else {
        EXPECT_TRUE(Contains(r.err, "nothing was written")) << c.what;
      }
    }
  }
}

// Here the runs succeed although the input stops early or its frames are uneven. An end after the
// first complete frame is taken as a simulation still running, and oddities in spacing or box give
// a warning while the conversion goes on.
TEST(Dump, EndsAndWarnings) {
  const std::string two = DumpFrame(0, kRows) + DumpFrame(10, kRows);
  struct Case {
    const char* what;
    std::string dump;
    std::string out;      // after the summary line
    std::string warning;  // a part of standard error, or "" for none
    int complete;
    double sceneTime;
  };
  // The frame cut to 60 bytes stops inside its BOX BOUNDS line. In the next case the last number
  // is replaced by a lone "e" at the very end, which counts as a number not yet fully written:
  // that frame is dropped without an error and one scene is left. Its scene time is still 0.01,
  // since the second TIMESTEP had been read.
  const Case cases[] = {
      {"ends between frames", two, "2 scenes written\n", "", 2, 0.01},
      {"ends inside a frame", two + DumpFrame(20, kRows).substr(0, 60),
       "This calculation has not finished yet!\n2 scenes written\n", "", 2, 0.01},
      {"ends inside the last number", two.substr(0, two.size() - 2) + "e",
       "This calculation has not finished yet!\n1 scenes written\n", "", 1, 0.01},
      {"one frame", DumpFrame(7, kRows), "1 scenes written\n", "", 1, 0},
      {"unevenly spaced", two + DumpFrame(30, kRows), "3 scenes written\n",
       "TIMESTEP 30 follows 10: the scenes are not evenly spaced", 3, 0.01},
      {"box changes", two + DumpFrame(20, kRows, 11), "3 scenes written\n",
       "the box changes at TIMESTEP 20; the trajectory keeps the first frame's box", 3, 0.01},
      {"units and time items", "ITEM: UNITS\nlj\nITEM: TIME\n0.5\n" + two, "2 scenes written\n", "", 2, 0.01},
      {"sparse ids", DumpFrame(0, {"3000000000 1 1 1 1", "7 1 2 1 1"}) + DumpFrame(10, {"7 1 2 1 1", "3000000000 1 1 1 1"}),
       "2 scenes written\n", "", 2, 0.01},
  };
  for (const auto& c : cases) {
    const Outcome r = Convert(c.dump);
    EXPECT_EQ(r.status, 0) << c.what << ": " << r.err;
    // The first line is the summary with atoms and groups, which other tests check, so the
    // comparison begins after the first line break.
    EXPECT_EQ(r.out.substr(r.out.find('\n') + 1), c.out) << c.what;
    if (c.warning.empty()) {
      // With no warning expected, standard error must be wholly empty, so a stray message fails
      // the case too.
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_TRUE(Contains(r.err, "qzconv: warning: " + c.warning)) << c.what << ": " << r.err;
    }
    const Facts f = Read(r);
    EXPECT_EQ(f.complete, c.complete) << c.what;
    EXPECT_EQ(f.announced, c.complete) << c.what;
    EXPECT_EQ(f.sceneTime, c.sceneTime) << c.what;
  }
}

// Shows how --group1 and --dt work on a dump: the first decides the order, the summary and the
// radii, the second turns TIMESTEPs into times. With types 3, 2, 1, 3 and --group1 3, two atoms
// come first and the radii are 1, 1, 2, 2.
TEST(Dump, GroupsAndTimeOptions) {
  const std::string dump = DumpFrame(1000, {"1 3 1 1 1", "2 2 2 1 1", "3 1 5 5 5", "4 3 8 8 8"}) +
                           DumpFrame(1500, {"1 3 1 1 1", "2 2 2 1 1", "3 1 5 5 5", "4 3 8 8 8"});
  struct Case {
    std::vector<std::string> group1;
    double dt;  // 0: not given
    std::string summary;
    std::vector<double> radii;
    std::string warning;
  };
  const Case cases[] = {
      {{}, 0, "LAMMPS dump: 4 atoms; group 1: 1 of type 1; group 2: 3\n", {1, 2, 2, 2}, ""},
      {{"3"}, 0.002, "LAMMPS dump: 4 atoms; group 1: 2 of type 3; group 2: 2\n", {1, 1, 2, 2}, ""},
      {{"2", "3"}, 1, "LAMMPS dump: 4 atoms; group 1: 3 of types 2,3; group 2: 1\n", {1, 1, 1, 2}, ""},
      {{"5"}, 0, "LAMMPS dump: 4 atoms; group 1: 0 of type 5; group 2: 4\n", {2, 2, 2, 2},
       "--group1 names type 5, which no atom of the first frame has"},
  };
  for (const auto& c : cases) {
    Options run;
    run.options.reader.group1 = c.group1;
    // The value counts together with its "given" flag; the tests set both, as a value alone would
    // not tell the reader that the option was used.
    if (c.dt > 0) {
      run.options.reader.dtGiven = true;
      run.options.reader.dt = c.dt;
    }
    const Outcome r = Convert(dump, run);
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1), c.summary);
    // Standard error must be empty exactly when no warning is expected; the next check then passes
    // by itself for an empty expectation.
    EXPECT_EQ(c.warning.empty(), r.err.empty()) << r.err;
    EXPECT_TRUE(Contains(r.err, c.warning)) << r.err;
    qz::Trajectory t;
    Open(r.bytes, t);
    EXPECT_EQ(t.RadiusTable(), c.radii);
    // Without --dt the default of 0.001 applies. With 0.002 the run starts at 1000 x 0.002 = 2 and
    // its scenes are 500 x 0.002 = 1 apart.
    const double dt = c.dt > 0 ? c.dt : 0.001;
    EXPECT_EQ(t.header().StartTime, 1000 * dt);
    EXPECT_EQ(t.header().SceneTime, 500 * dt);
  }
  Options bad;
  // An element name suits an XYZ file but not a dump, whose types are numbers, so the run is
  // refused and the name is not treated as a type without atoms, which would give just a warning.
  bad.options.reader.group1 = {"O"};
  const Outcome r = Convert(dump, bad);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "--group1 for a LAMMPS dump takes atom type numbers (like 1,3), not 'O'")) << r.err;
}

// Covers where an XYZ file's box comes from (the Lattice, or --box without one), how its columns
// are found, and what must stay the same from frame to frame: the number of atoms and the species
// of each atom.
TEST(Xyz, BoxGroupsColumnsAndRefusals) {
  // The three edges differ, so a mix-up of axes would show in the header's half edges and in the
  // wrapping.
  const std::string lattice = "Lattice=\"10 0 0 0 12 0 0 0 14\"";
  auto frame = [](const std::string& comment, const std::vector<std::string>& rows) {
    std::string s = std::to_string(rows.size()) + "\n" + comment + "\n";
    for (const auto& r : rows) s += r + "\n";
    return s;
  };
  const std::vector<std::string> rows = {"O 1 1 1", "H 2 1 1", "H 1 2 1", "O 9 9 9"};
  struct Case {
    const char* what;
    std::string xyz;
    bool box;  // --box 10,12,14
    int status;
    std::string out;  // the summary line, or a part of standard error
    int complete;
  };
  // In the "properties" case the species is the seventh column and the position columns four to
  // six, so fixed columns would read the velocities. The "cut off" case keeps 50 bytes of the
  // second frame, which ends after the first letter of its third atom line; the first scene stays
  // and the run succeeds.
  const Case cases[] = {
      {"lattice", frame(lattice, rows) + frame(lattice, rows), false, 0,
       "XYZ file: 4 atoms; group 1: 2 of O; group 2: 2\n", 2},
      {"no box", frame("plain", rows), false, 1, "give the box with --box LX,LY,LZ", -1},
      {"--box", frame("plain", rows), true, 0, "XYZ file: 4 atoms; group 1: 2 of O; group 2: 2\n", 1},
      {"off-diagonal", frame("Lattice=\"10 0 0 1 12 0 0 0 14\"", rows), false, 1, "off-diagonal entries", -1},
      {"lattice words", frame("Lattice=\"10 0 0 0 12 0 0 0\"", rows), false, 1, "Lattice= must hold nine numbers", -1},
      {"count changes", frame(lattice, rows) + frame(lattice, {"O 1 1 1"}), false, 1,
       "line 7 (frame 1): the frame has 1 atoms, the first frame 4", 1},
      {"species changes", frame(lattice, rows) + frame(lattice, {"O 1 1 1", "O 2 1 1", "H 1 2 1", "O 9 9 9"}), false,
       1, "(frame 1): atom 2 is O here but H in the first frame", 1},
      {"not a number", frame(lattice, rows) + frame(lattice, {"O 1 1 1", "H 2 x 1", "H 1 2 1", "O 9 9 9"}), false, 1,
       "a coordinate must be a number, not 'x'", 1},
      {"short line", frame(lattice, {"O 1 1", "H 2 1 1"}), false, 1, "an atom line with 3 columns; 4 are needed", -1},
      {"properties", frame(lattice + " Properties=vel:R:3:pos:R:3:species:S:1", {"0 0 0 1 1 1 O"}), false, 0,
       "XYZ file: 1 atoms; group 1: 1 of O; group 2: 0\n", 1},
      {"properties without pos", frame(lattice + " Properties=species:S:1:vel:R:3", {"O 1 1 1"}), false, 1,
       "does not name a species column and a pos column", -1},
      {"cut off", frame(lattice, rows) + frame(lattice, rows).substr(0, 50), false, 0,
       "This calculation has not finished yet!\n", 1},
  };
  for (const auto& c : cases) {
    Options run;
    // The format is named outright, so these cases test the XYZ reader and not the recognition of
    // the input, which the Routing test covers.
    run.options.from = InputFormat::Xyz;
    if (c.box) {
      run.options.reader.boxGiven = true;
      run.options.reader.box[0] = 10;
      run.options.reader.box[1] = 12;
      run.options.reader.box[2] = 14;
    }
    const Outcome r = Convert(c.xyz, run);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_TRUE(Contains(c.status == 0 ? r.out : r.err, c.out)) << c.what << ": " << r.out << r.err;
    const Facts f = Read(r);
    EXPECT_EQ(f.complete, c.complete) << c.what;
    if (c.complete >= 0) {
      EXPECT_EQ(f.announced, c.complete) << c.what;
      if (c.status == 0) {
        EXPECT_EQ(f.start, 0) << c.what;
        EXPECT_EQ(f.sceneTime, 1) << c.what << ": one picosecond per frame unless --dt";
      }
    }
  }

  // Group 1 first, each group in file order; the box from the lattice.
  Options run;
  // Choosing H turns the default order round: the two H come first, then the two O, and within a
  // group the atoms keep the order of the file. The half edges 6 and 7 come from the Lattice's 12
  // and 14.
  run.options.reader.group1 = {"H"};
  const Outcome r = Convert(frame(lattice, rows), run);
  ASSERT_EQ(r.status, 0) << r.err;
  qz::Trajectory t;
  Open(r.bytes, t);
  EXPECT_EQ(t.header().YMax, 6);
  EXPECT_EQ(t.header().ZMax, 7);
  qz::AtomRecord a[4];
  qz::BondRecord b[8];
  ASSERT_TRUE(t.ReadScene(0, a, b));
  EXPECT_EQ(a[0].X, 200);   // H 2 1 1
  EXPECT_EQ(a[1].Y, 200);   // H 1 2 1
  EXPECT_EQ(a[2].X, 100);   // O 1 1 1
  EXPECT_EQ(a[3].X, -100);  // O 9 9 9, wrapped
  // A changing lattice and a --box that is not needed are pointed out.
  Options boxed;
  boxed.options.reader.boxGiven = true;
  // A box that plainly disagrees with the Lattice. The file's own box wins, and the run still
  // succeeds but warns that the option had no effect.
  boxed.options.reader.box[0] = boxed.options.reader.box[1] = boxed.options.reader.box[2] = 5;
  const Outcome w = Convert(frame(lattice, rows) + frame("Lattice=\"11 0 0 0 12 0 0 0 14\"", rows), boxed);
  EXPECT_EQ(w.status, 0);
  EXPECT_TRUE(Contains(w.err, "warning: --box is not used: the file gives its Lattice")) << w.err;
  EXPECT_TRUE(Contains(w.err, "warning: the Lattice changes in frame 1")) << w.err;
}

// One group-1 atom per scene, at x = scene number.
std::string OneAtomScenes(int announced, int present, double t0 = 2, double dt = 0.5) {
  // The nine header numbers are a leading number, the atoms of group 1 and of group 2, the scenes
  // announced, the three box edges, the start time and the time between scenes. With present below
  // announced the text looks like a simulation that has not finished.
  std::ostringstream s;
  s << "0 1 0 " << announced << " 10 10 10 " << t0 << " " << dt << "\n";
  // The position repeats after ten scenes, k % 10, so the atom stays within the box of 10 but
  // scenes ten apart look alike. Tests that tell scenes apart must keep this in mind.
  for (int k = 0; k < present; ++k) s << (k % 10) << " 0 0\n";
  return s.str();
}

// Checks both which scenes survive --frames and --every and that the header describes the kept
// ones: the start moves to the first kept frame, and the scene time is multiplied by the step.
TEST(FrameOptions, EveryAndFramesKeepScenesAndDescribeThem) {
  struct Case {
    const char* what;
    std::string input;
    // Frames count from 0 and both ends of the range are included: 1 to 3 keeps three frames. With
    // a step, counting begins at the first frame of the range, so from 1 by 3 keeps frames 1 and
    // 4.
    int64_t first, last, every;  // last -1: to the end
    std::string out;
    std::vector<int> xs;  // x of the kept scenes' atom, in whole units
    double start, sceneTime;
  };
  const std::string dump = DumpFrame(0, {"1 1 0 0 0"}) + DumpFrame(10, {"1 1 1 0 0"}) + DumpFrame(20, {"1 1 2 0 0"}) +
                           DumpFrame(30, {"1 1 3 0 0"}) + DumpFrame(50, {"1 1 4 0 0"});
  // For text the start is 2 + first x 0.5: frame 1 gives 2.5 and frame 110 gives 57. The input
  // with 120 of 250 scenes keeps frames 110 to 119, whose x runs from 0 to 9. When only dump frame
  // 3 is kept, the start is 30 x 0.001, while the scene time is still the spacing of the file's
  // first two frames, 10 x 0.001.
  const Case cases[] = {
      {"text every 2", OneAtomScenes(5, 5), 0, -1, 2, "Total 5 data\n3 scenes written\n", {0, 2, 4}, 2, 1},
      {"text frames 1-3", OneAtomScenes(5, 5), 1, 3, 1, "Total 5 data\n3 scenes written\n", {1, 2, 3}, 2.5, 0.5},
      {"text frames 1- every 3", OneAtomScenes(5, 5), 1, -1, 3, "Total 5 data\n2 scenes written\n", {1, 4}, 2.5, 1.5},
      {"text ends inside the range", OneAtomScenes(250, 120), 110, 200, 1,
       "Total 250 data\nstep 100\nThis calculation has not finished yet!\n10 scenes written\n",
       {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}, 57, 0.5},
      {"dump every 2", dump, 0, -1, 2, "3 scenes written\n", {0, 2, 4}, 0, 0.02},
      {"dump frames 1-2", dump, 1, 2, 1, "2 scenes written\n", {1, 2}, 0.01, 0.01},
      {"dump one frame kept", dump, 3, 3, 1, "1 scenes written\n", {3}, 0.03, 0.01},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      Options run;
      run.options.threads = threads;
      // The flags are raised only where a case departs from the defaults, because giving an option
      // changes what is printed, for instance the line with the number of scenes written. A last
      // frame of -1 in the table means to the end.
      run.options.framesGiven = c.first != 0 || c.last >= 0;
      run.options.first = c.first;
      run.options.last = c.last < 0 ? INT64_MAX : c.last;
      run.options.everyGiven = c.every != 1;
      run.options.every = c.every;
      const Outcome r = Convert(c.input, run);
      ASSERT_EQ(r.status, 0) << c.what << ": " << r.err;
      // A dump prints its summary line first and a text input does not, so the expected text may
      // match either the whole output or what follows its first line.
      EXPECT_EQ(r.out.substr(r.out.find('\n') + 1) == c.out || r.out == c.out, true) << c.what << ": " << r.out;
      qz::Trajectory t;
      Open(r.bytes, t);
      ASSERT_EQ(t.SceneCount(), static_cast<int>(c.xs.size())) << c.what;
      EXPECT_EQ(t.header().SceneCount, static_cast<int>(c.xs.size())) << c.what;
      EXPECT_DOUBLE_EQ(t.header().StartTime, c.start) << c.what;
      EXPECT_DOUBLE_EQ(t.header().SceneTime, c.sceneTime) << c.what;
      qz::AtomRecord a[1];
      qz::BondRecord b[2];
      for (size_t k = 0; k < c.xs.size(); ++k) {
        ASSERT_TRUE(t.ReadScene(static_cast<int32_t>(k), a, b));
        // In a box of 10, positions above 5 are stored one edge lower: 6 becomes -4, kept as -400,
        // while 5 itself stays 5.
        const int wrapped = c.xs[k] > 5 ? c.xs[k] - 10 : c.xs[k];
        EXPECT_EQ(a[0].X, 100 * wrapped) << c.what << " scene " << k;
      }
    }
  }
}

// Scaling happens before anything that depends on lengths: the wrapping, the bond search and the
// limits on the box. Header, coordinates and bonds must all show the scaled values.
TEST(FrameOptions, ScaleMultipliesCoordinatesAndBoxFirst) {
  Options run;
  run.options.reader.scaled = true;
  run.options.reader.scale = 3.5;
  // 1.0 apart: no bond; 3.5 apart after scaling: none in group 2 either; the
  // box 10 becomes 35.
  const Outcome r = Convert("0 0 2 1 10 10 10 0 1\n0 0 0\n1 0.9 0\n", run);
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Total 1 data\n");  // the text input's count holds without --every or --frames
  qz::Trajectory t;
  Open(r.bytes, t);
  // The edge 10 x 3.5 = 35 appears as its half, 17.5.
  EXPECT_EQ(t.header().XMax, 17.5);
  qz::AtomRecord a[2];
  qz::BondRecord b[4];
  ASSERT_TRUE(t.ReadScene(0, a, b));
  // The second atom is at (1, 0.9, 0) in the input: 1 x 3.5 is stored as 350 and 0.9 x 3.5 = 3.15
  // as 315.
  EXPECT_EQ(a[1].X, 350);
  EXPECT_EQ(a[1].Y, 315);
  // The code 255 marks an empty bond slot, so finding it in the first slot means that the scene
  // has no bond at all.
  EXPECT_EQ(b[0].BondCode, 255);

  // The limits apply after scaling, and say what allows more.
  const Outcome big = Convert("0 1 0 1 200 10 10 0 1\n0 0 0\n", run);
  EXPECT_EQ(big.status, 1);
  EXPECT_TRUE(Contains(big.err, "Lx = 200 x 3.5 (--scale) = 700 must be above 0 and at most 655.34; --format 32 allows "
                                "larger boxes"))
      << big.err;
  // N1 + N2 = 33,000 is above the 32,767 atoms format 01 can hold, and the message has to point to
  // the wider format.
  const Outcome many = Convert("0 30000 3000 1 10 10 10 0 1\n");
  EXPECT_TRUE(Contains(many.err, "--format 32 holds more")) << many.err;
}

// A dump's or an XYZ file's box edge the variant cannot hold is refused
// before anything is written, after --scale, saying what allows more.
TEST(FrameOptions, BoxEdgesBeyondTheVariantAreRefusedByEveryReader) {
  struct Case {
    const char* what;
    std::string input;
    bool format32;
    double scale;  // 0: no --scale
    std::string err;  // empty: converted
  };
  const std::vector<std::string> one = {"1 1 1 1 1"};
  // Only the y edge is too long, so the message has to name the axis at fault and not simply the
  // first one.
  const std::string xyz = "1\nLattice=\"10 0 0 0 700 0 0 0 10\"\nO 1 1 1\n";
  const std::string tail = "; nothing was written\n";
  // The limits follow from storing half an edge in hundredths: 655.34 / 2 x 100 = 32,767, the
  // largest signed 16-bit number, and 42,949,672 / 2 x 100 = 2,147,483,600, just within 32 bits.
  // Format 32 has no wider format to offer, so its refusal leaves out that advice. Scaled by 0.5,
  // the edge of 700 becomes 350 and fits.
  const Case cases[] = {
      {"dump", DumpFrame(0, one, 700), false, 0,
       "qzconv: in: the box edge along x, 700, must be above 0 and at most 655.34; --format 32 allows larger boxes" +
           tail},
      {"dump scaled", DumpFrame(0, one, 200), false, 3.5,
       "qzconv: in: the box edge along x, 700 after --scale, must be above 0 and at most 655.34; --format 32 allows "
       "larger boxes" +
           tail},
      {"dump format 32", DumpFrame(0, one, 700), true, 0, ""},
      {"dump beyond format 32", DumpFrame(0, one, 5e7), true, 0,
       "qzconv: in: the box edge along x, 50000000, must be above 0 and at most 42949672" + tail},
      {"xyz", xyz, false, 0,
       "qzconv: in: the box edge along y, 700, must be above 0 and at most 655.34; --format 32 allows larger boxes" +
           tail},
      {"xyz scaled down", xyz, false, 0.5, ""},
      {"xyz format 32", xyz, true, 0, ""},
  };
  for (const Case& c : cases) {
    Options run;
    run.options.reader.format32 = c.format32;
    run.options.reader.scaled = c.scale != 0;
    if (c.scale != 0) run.options.reader.scale = c.scale;
    const Outcome r = Convert(c.input, run);
    EXPECT_EQ(r.status, c.err.empty() ? 0 : 1) << c.what << ": " << r.err;
    // A refusal has to come before the output is asked for, so that an existing file at that place
    // is not touched.
    EXPECT_EQ(r.created, c.err.empty()) << c.what;
    if (!c.err.empty()) {
      // The whole of standard error is compared, so a second message or a different wording of the
      // edge would fail.
      EXPECT_EQ(r.err, c.err) << c.what;
    }
  }
}

// A compressed input must give the bytes its plain form gives. The plain runs are made first and
// serve as the expected results, which keeps the table free of hand-written output.
TEST(Gzip, AnyInputMayBeCompressed) {
  const std::string text = OneAtomScenes(3, 3);
  const Outcome plain = Convert(text);
  ASSERT_EQ(plain.status, 0);
  const std::string dump = DumpFrame(0, kRows) + DumpFrame(10, kRows);
  const Outcome plainDump = Convert(dump);
  struct Case {
    const char* what;
    std::string input;
    // Null where there is no plain run to compare with, as for the input that was cut; then just
    // status and console text are checked.
    const Outcome* same;  // the output expected, byte for byte
    std::string out;      // the console's standard output
    int status;
  };
  const std::string gz = Gzip(text);
  // Gzip members written one after the other form one stream; the split at byte 30 falls right
  // after the first number of the second scene, so a member's end must not look like white space.
  // The short case loses the eight-byte trailer and four bytes of the data before it, and counts
  // as an unfinished run, not as an error.
  const Case cases[] = {
      {"text", gz, &plain, "Total 3 data\n", 0},
      {"text in two members", Gzip(text.substr(0, 30)) + Gzip(text.substr(30)), &plain, "Total 3 data\n", 0},
      {"dump", Gzip(dump, 9), &plainDump, plainDump.out, 0},
      {"cut short", gz.substr(0, gz.size() - 12), nullptr, "Total 3 data\nThis calculation has not finished yet!\n", 0},
  };
  for (const auto& c : cases) {
    // With 64 bytes the scanner's buffer is refilled many times in the middle of the decompressed
    // text; with 1 MiB the whole text fits at once.
    for (size_t buffer : {size_t{64}, size_t{1} << 20}) {
      Options run;
      run.buffer = buffer;
      const Outcome r = Convert(c.input, run);
      EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
      EXPECT_EQ(r.out, c.out) << c.what;
      if (c.same) {
        EXPECT_EQ(r.bytes, c.same->bytes) << c.what;
      }
    }
  }
  // Damaged data is a read error, not an end.
  std::string damaged = gz;
  // The first 12 and the last 10 bytes are left alone, so the input is still recognised as gzip
  // and the fault is met only when its data is decompressed.
  for (size_t k = 12; k < damaged.size() - 10; ++k) damaged[k] = static_cast<char>(damaged[k] ^ 0x5a);
  const Outcome r = Convert(damaged);
  EXPECT_EQ(r.status, 1);
  EXPECT_TRUE(Contains(r.err, "damaged gzip data")) << r.err;
}

// The scene count is not known until the input ends, so the header is written twice: first with
// the largest count, then with the true one. This needs an output that can go back to its
// beginning.
TEST(Header, CountsTheScenesWrittenAndOpensWhileTheRunGoesOn) {
  std::string dump;
  for (int k = 0; k < 4; ++k) {
    std::vector<std::string> rows;
    // The atoms stand on a grid with 4 between neighbours in x and y. Number 100 falls on y = 40,
    // which in a box of 40 is the same place as y = 0; that site is free because numbering starts
    // at 1, so no two atoms coincide.
    for (int i = 1; i <= 100; ++i) rows.push_back(std::to_string(i) + " 1 " + std::to_string(i % 10 * 4) + " " +
                                                  std::to_string(i / 10 * 4) + " " + std::to_string(k));
    dump += DumpFrame(k, rows, 40);
  }
  const Outcome r = Convert(dump);
  ASSERT_EQ(r.status, 0) << r.err;
  // Before the first scene the header holds the most a trajectory can: a run
  // cut short there opens with every complete scene the file has.
  ASSERT_GE(r.early.size(), 104u);
  // Decodes the copy taken before the first large write, the state a reader would find if the run
  // were stopped early.
  qz::TrajectoryHeader early = qz::DecodeHeader(r.early.data(), true);
  EXPECT_EQ(early.SceneCount, 65535);
  qz::Trajectory t;
  Open(r.bytes, t);
  EXPECT_EQ(t.header().SceneCount, 4);

  // An output that cannot be rewritten cannot get its count.
  Options pipe;
  // Stands for an output such as a pipe. The scenes alone are not enough there: a header left with
  // the provisional count would misstate the file, so the run ends with status 1.
  pipe.seekable = false;
  const Outcome p = Convert(dump, pipe);
  EXPECT_EQ(p.status, 1);
  EXPECT_TRUE(Contains(p.err, "cannot write out.qz: it cannot be rewritten to complete its header")) << p.err;
}

// Scenes of a random liquid: thousands of bonds a scene; in the third a
// cluster whose atoms have dozens of bonds each, in the last more bonds than
// the slots hold.
std::string LiquidScenes() {
  // A fixed seed gives the same scenes at each run, so a difference between one and two threads
  // comes from the converter and not from the input.
  std::mt19937_64 rng(7);
  std::uniform_real_distribution<double> in(0, 48), near(0, 1.5);
  std::ostringstream s;
  const int n1 = 400, n2 = 1100, scenes = 4;
  s << "0 " << n1 << " " << n2 << " " << scenes << " 48 48 48 0 1\n";
  s.precision(6);
  for (int k = 0; k < scenes; ++k)
    for (int i = 0; i < n1 + n2; ++i) {
      // In scene 2 each 37th atom, 41 of the 1,500, is moved into a cube of edge 1.5; in scene 3
      // it is every second one, 750 atoms. Those make 750 x 749 / 2 = 280,875 close pairs against
      // 3,000 slots, two per atom. The other atoms stay spread over the whole box.
      const bool clustered = (k == 2 && i % 37 == 0) || (k == 3 && i % 2 == 0);
      for (int a = 0; a < 3; ++a) s << (clustered ? 20 + near(rng) : in(rng)) << (a < 2 ? ' ' : '\n');
    }
  return s.str();
}

// A run on two threads prints the same lines in the same order, ends with
// the same status and writes the same bytes as a run on one.
TEST(Pipeline, TwoThreadsGiveWhatOneThreadGives) {
  // The header announces four scenes and three are given. In the third, six atoms lie 0.1 apart,
  // which makes 15 close pairs for 12 slots, so a bond overflow is met before the missing scene
  // is.
  std::string sixClose = "0 6 0 4 10 10 10 0 1\n";
  for (int s = 0; s < 3; ++s)
    for (int i = 0; i < 6; ++i) sixClose += std::to_string((s == 2 ? 0.1 : 2.0) * i) + " 0 0\n";
  // The last frame lacks the z column, so the fault is found after two scenes have been accepted
  // and may still be on their way to the output.
  const std::string dump = DumpFrame(0, kRows) + DumpFrame(10, kRows) + DumpFrame(20, kRows, 10, "id type x y");
  const std::string inputs[] = {
      OneAtomScenes(250, 250),
      OneAtomScenes(250, 120),
      "0 1 0 3 10 10 10 0 1\n1 1 1\n2 x 2\n3 3 3\n",
      sixClose,
      "0 1 0 2 10 10 10 0 1\n1 1 1\n1.23456789e23 0 0\n",
      dump,
      dump + "ITEM: TIMESTEP\n30\n",
      LiquidScenes(),
  };
  for (const auto& input : inputs) {
    // Adds a failing output to each input, so that a read error, a bond overflow and a write error
    // can compete; the one reported has to be the one a single thread would meet first.
    for (size_t failAfter : {SIZE_MAX, size_t{200}, size_t{700}}) {
      Options one, two;
      one.options.threads = 1;
      two.options.threads = 2;
      one.failAfter = two.failAfter = failAfter;
      // How two threads interleave differs from run to run, so one equal result proves little;
      // repeating the pair gives a rare order a chance to show.
      for (int repeat = 0; repeat < 5; ++repeat) {
        const Outcome a = Convert(input, one);
        const Outcome b = Convert(input, two);
        ASSERT_EQ(a.status, b.status) << input;
        ASSERT_EQ(a.out, b.out) << input;
        ASSERT_EQ(a.err, b.err) << input;
        ASSERT_EQ(a.bytes, b.bytes) << input;
      }
    }
  }
}

// The program itself: standard input, refusals by content, option values.
using qzconv::testing::TempDir;

// Runs a command line through the shell, so redirections and pipes work; for a pipe the status is
// that of its last command. A command that did not exit by itself, for example one ended by a
// signal, gives -1, which no test expects.
int Shell(const std::string& cmd) {
  const int raw = std::system(cmd.c_str());
  return WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
}

// Reads in binary so the bytes of a trajectory are not altered. A file that cannot be opened gives
// an empty string, so a check against a missing output fails on its content.
std::string Slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

// Runs the installed program and not the library call, to cover what the other tests pass by:
// parsing of options, standard input, exit statuses and the file left on disk.
TEST(Program, ReadsStandardInputAndRefusesWhatItCannotRead) {
  TempDir dir;
  const std::string exe = QZCONV_EXE;
  // Each stream is a temporary that ends with its statement, which closes and flushes the file
  // before the program is started on it. In the command lines below the / binds before the +, so a
  // path is complete before it is joined to the rest.
  std::ofstream(dir / "in.dump") << DumpFrame(0, kRows) << DumpFrame(10, kRows);
  std::ofstream(dir / "in.txt") << OneAtomScenes(2, 2);
  std::ofstream(dir / "notes.txt") << "Dear diary,\n";

  ASSERT_EQ(Shell(exe + " " + dir / "in.dump" + " " + dir / "a.qz >" + dir / "a.out 2>&1"), 0);
  // The dump arrives compressed and through a pipe, with "-" as its name, so the format can be
  // told only from the bytes. The output must still equal that of the plain file.
  ASSERT_EQ(Shell("gzip -c " + dir / "in.dump" + " | " + exe + " - " + dir / "b.qz >" + dir / "b.out 2>&1"), 0)
      << Slurp(dir / "b.out");
  EXPECT_EQ(Slurp(dir / "a.qz"), Slurp(dir / "b.qz"));
  // Standard error goes to the same file as standard output, so the exact comparison also proves
  // that no warning was printed.
  EXPECT_EQ(Slurp(dir / "b.out"),
            "file access succeeded for -\nLAMMPS dump: 3 atoms; group 1: 2 of type 1; group 2: 1\n2 scenes written\n");

  struct Case {
    std::string args;
    int status;
    std::string err;  // a part of standard error
  };
  // Status 1 stands for an input that cannot be converted, status 2 for options that are wrong in
  // themselves or do not apply to the kind of input found. No case may leave an output.
  const Case cases[] = {
      {dir / "notes.txt", 1, "is not an input qzconv reads: expected its text input"},
      {dir / "a.qz", 1, "is already a trajectory"},
      {"--from xyz " + dir / "in.txt", 1, "no box: the comment line has no Lattice"},
      {"--from lammps " + dir / "in.txt", 1, "line 1: expected an ITEM: line, not '0'"},
      {"--group1 1 " + dir / "in.txt", 2, "--group1 does not apply to"},
      {"--box 1,2,3 " + dir / "in.dump", 2, "--box does not apply to"},
      {"--scale 0 " + dir / "in.txt", 2, "--scale takes a number above 0, not '0'"},
      {"--every 0 " + dir / "in.txt", 2, "--every takes a whole number from 1"},
      {"--frames 5-2 " + dir / "in.txt", 2, "--frames takes a range of frames"},
      {"--format 16 " + dir / "in.txt", 2, "--format takes 01 or 32"},
      {"--from pdb " + dir / "in.txt", 2, "--from takes text, lammps, xyz, xtc, trr or dcd, not 'pdb'"},
      {"--box 1,2 " + dir / "in.txt", 2, "--box takes three edges"},
      {"--dt -1 " + dir / "in.dump", 2, "--dt takes a time above 0"},
  };
  for (const auto& c : cases) {
    // Removed before each case, so a file left by an earlier one cannot be taken for the output of
    // this one.
    fs::remove(dir / "c.qz");
    EXPECT_EQ(Shell(exe + " " + c.args + " " + dir / "c.qz >/dev/null 2>" + dir / "err"), c.status) << c.args;
    EXPECT_TRUE(Contains(Slurp(dir / "err"), c.err)) << c.args << ": " << Slurp(dir / "err");
    EXPECT_FALSE(fs::exists(dir / "c.qz")) << c.args;
  }
}

// A text header may announce a billion atoms in format 32: scenes that size
// do not fit in the memory the run may take, which is said before anything
// is written (not an abort, and no output of a radius table alone).
TEST(Program, RefusesScenesLargerThanTheMemoryItMayTake) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
  TempDir dir;
  // The count is 2^30 - 1. At 13 bytes per atom record in format 32 the atoms of a single scene
  // need about 13 GiB, far above the limit set below.
  std::ofstream(dir / "huge.txt") << "0 1073741823 0 1 5 5 5 0 1\n0 0 0\n";
  // The limit is given in KiB, so 1,048,576 is 1 GiB of address space. It applies to the shell
  // started for this command and to the program it runs, not to the test process.
  const int status = Shell("ulimit -v 1048576; " + std::string(QZCONV_EXE) + " --format 32 " + dir / "huge.txt" +
                           " " + dir / "huge.qz >/dev/null 2>" + dir / "err");
  EXPECT_EQ(status, 1);
  EXPECT_TRUE(Contains(Slurp(dir / "err"), "not enough memory for scenes of 1073741823 atoms; nothing was written"))
      << Slurp(dir / "err");
  EXPECT_FALSE(fs::exists(dir / "huge.qz"));
}

}  // namespace

namespace {

// A header's count whose scenes cannot fit in the memory the run may take is
// refused before anything is allocated, with nothing written; counts that fit
// still convert. (A dump or XYZ file shows its first frame whole first.)
TEST(Memory, CountsBeyondTheBudgetAreRefusedBeforeAnyAllocation) {
  constexpr uint64_t kBudget = uint64_t{64} << 20;  // 64 MiB: room for about 500,000 atoms
  struct Case {
    const char* what;
    std::string input;
    int status;
    bool memory;  // refused for its memory
  };
  // The third case passes the memory check and fails later, because no scene follows the header.
  // It shows that the budget refuses only what does not fit: the status is 1 as well, but without
  // the memory message.
  const Case cases[] = {
      {"735 million atoms", "0 0 735222235 1 5 5 5 0 1\n0 0 0\n", 1, true},
      {"2 atoms", "0 1 1 1 5 5 5 0 1\n0 0 0\n1 1 1\n", 0, false},
      // Fits the budget; then no scene follows.
      {"400,000 atoms announced, none given", "0 1 399999 1 5 5 5 0 1\n", 1, false},
  };
  for (const Case& c : cases) {
    Options run;
    run.options.memoryBudget = kBudget;
    run.options.reader.format32 = true;
    const Outcome r = Convert(c.input, run);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    EXPECT_EQ(Contains(r.err, "not enough memory for scenes of"), c.memory) << c.what << ": " << r.err;
    // Only the refusal for memory comes before the output is opened; the input that ends without a
    // scene has opened it by then.
    EXPECT_EQ(r.created, !c.memory) << c.what;
  }
}

// A wrong token is named as it stands, wherever the input buffer ends: the
// look past it for more input must not overwrite it first.
TEST(Messages, NameTheWrongTokenWhereverTheBufferEnds) {
  // The padding runs over more lengths than the 64-byte buffer has positions, so the end of the
  // buffer meets each place in and around the wrong token at some point.
  for (int pad = 0; pad < 80; ++pad) {
    const std::string spaces(static_cast<size_t>(pad), ' ');
    const std::string text = "0 1 0 3 10 10 10 0 1\n1 1 1\n" + spaces + "2 wrong1 2\n3 3 3\n";
    const std::string dump = DumpFrame(0, kRows) + spaces + "ITEM: TIMESTEP\nwrong2\nITEM: NUMBER OF ATOMS\n3\n";
    // The text reader and the dump reader take their tokens in different code, so both are run
    // through the same paddings, each with a token of its own to look for.
    for (const auto& [input, token] : {std::pair{text, "'wrong1'"}, std::pair{dump, "'wrong2'"}}) {
      Options run;
      run.buffer = 64;
      const Outcome r = Convert(input, run);
      EXPECT_EQ(r.status, 1);
      EXPECT_TRUE(Contains(r.err, token)) << pad << ": " << r.err;
    }
  }
}

}  // namespace

namespace {

// The 32-bit variant: the same scenes as format 01 where both can hold them,
// and systems format 01 cannot hold.
TEST(Format32, SameScenesWidenedAndNoSixteenBitLimits) {
  // Two scenes of four atoms, with values that have to be wrapped (12.3 and -7.0 in a box of 10)
  // and with atoms at the same place or close together, so that coordinates and bonds both have
  // something to compare.
  const std::string small = "0 3 1 2 10 10 10 0.5 0.25\n5.0 -5.0 12.3\n-7.0 0.125 -0.125\n0 0 0\n1 1 1\n"
                            "1 1 1\n2 1 1\n9.5 1 1\n1 3.5 1\n";
  Options wide;
  wide.options.reader.format32 = true;
  const Outcome a = Convert(small);
  const Outcome b = Convert(small, wide);
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_EQ(a.out, b.out);
  // The size follows from the layout: 112 bytes of header, four radii of 8 bytes, then two scenes
  // with four atoms of 13 bytes and eight bond slots of 9. That is 112 + 32 + 2 x 124 = 392.
  ASSERT_EQ(b.bytes.size(), 112u + 4 * 8 + 2 * (4 * 13 + 8 * 9));
  EXPECT_EQ(std::string(b.bytes.begin(), b.bytes.begin() + 32), "QZ-32 /Velta-Dorvanek Laboratory");
  qz::Trajectory ta, tb;
  Open(a.bytes, ta);
  Open(b.bytes, tb);
  EXPECT_FALSE(tb.Format01());
  EXPECT_EQ(tb.header().SceneCount, 2);
  EXPECT_EQ(tb.header().StartTime, 0.5);
  EXPECT_EQ(tb.header().SceneTime, 0.25);
  EXPECT_EQ(ta.RadiusTable(), tb.RadiusTable());
  for (int s = 0; s < 2; ++s) {
    qz::AtomRecord aa[4], ab[4];
    qz::BondRecord ba[8], bb[8];
    ASSERT_TRUE(ta.ReadScene(s, aa, ba));
    ASSERT_TRUE(tb.ReadScene(s, ab, bb));
    for (int i = 0; i < 4; ++i) {
      EXPECT_EQ(aa[i].ColorCode, ab[i].ColorCode);
      EXPECT_EQ(aa[i].X, ab[i].X);
      EXPECT_EQ(aa[i].Y, ab[i].Y);
      EXPECT_EQ(aa[i].Z, ab[i].Z);
    }
    for (int k = 0; k < 8; ++k) {
      EXPECT_EQ(ba[k].BondCode, bb[k].BondCode);
      // In an empty slot just the code is compared; its atom numbers mean nothing and are left
      // out.
      if (ba[k].BondCode != 255) {
        EXPECT_EQ(ba[k].Atom1, bb[k].Atom1);
        EXPECT_EQ(ba[k].Atom2, bb[k].Atom2);
      }
    }
  }

  // 40,000 atoms in a 1,000 x 40 x 40 box: a row of pairs 1.0 apart along x,
  // the last pair bonded across the periodic boundary.
  const int n = 40000;
  std::string big = "0 " + std::to_string(n) + " 0 1 1000 40 40 0 1\n";
  // Makes 19,999 pairs: 200 along x at a distance of 5, ten rows in y and ten layers in z, each 4
  // apart. Partners are 1.0 apart, and different pairs are at least 4 apart, also across the
  // boundary: from x = 497 to -499 + 1000 = 501. So each atom has its partner as its one near
  // neighbour.
  for (int i = 0; i < n - 2; ++i) {
    const int pair = i / 2;
    const double x = -499 + (pair % 200) * 5.0 + (i % 2);
    const double y = -19.5 + (pair / 200) % 10 * 4.0;
    const double z = -19.5 + (pair / 2000) * 4.0;
    big += std::to_string(x) + " " + std::to_string(y) + " " + std::to_string(z) + "\n";
  }
  // The last pair sits halfway between the rows at 0.5 and 4.5, away from the other atoms. Its
  // distance through the box is 999.5, but across the boundary 1000 - 999.5 = 0.5.
  big += "499.75 2.5 2.5\n-499.75 2.5 2.5\n";
  // The same input breaks two limits of format 01, with 40,000 atoms and an edge of 1,000; either
  // way the message has to name the format that can hold it.
  const Outcome refused = Convert(big);
  EXPECT_EQ(refused.status, 1);
  EXPECT_TRUE(Contains(refused.err, "--format 32")) << refused.err;
  const Outcome r = Convert(big, wide);
  ASSERT_EQ(r.status, 0) << r.err;
  qz::Trajectory t;
  Open(r.bytes, t);
  ASSERT_EQ(t.AtomTotal(), n);
  EXPECT_EQ(t.BondTotal(), 2 * n);
  EXPECT_EQ(t.header().XMax, 500);
  std::vector<qz::AtomRecord> atoms(n);
  std::vector<qz::BondRecord> bonds(2 * n);
  ASSERT_TRUE(t.ReadScene(0, atoms.data(), bonds.data()));
  // The value -499 is stored as -49,900, which a signed 16-bit number could not hold.
  EXPECT_EQ(atoms[0].X, -49900);
  EXPECT_EQ(atoms[n - 2].X, 49975);
  EXPECT_EQ(atoms[n - 1].X, -49975);
  int used = 0;
  while (used < 2 * n && bonds[used].BondCode != 255) ++used;
  // The bonds in use stand together at the front and the first 255 ends them, so the loop above
  // counts them all: one per pair, 40,000 / 2 = 20,000.
  ASSERT_EQ(used, n / 2);
  EXPECT_EQ(bonds[0].Atom1, 1);
  EXPECT_EQ(bonds[0].Atom2, 2);
  EXPECT_EQ(bonds[0].BondCode, 123);  // 1.0 apart
  // Atom numbers in bonds count from 1, so the pair at indices n - 2 and n - 1 is named n - 1 and
  // n. Both exceed 32,767 and need the wider fields.
  EXPECT_EQ(bonds[used - 1].Atom1, n - 1);
  EXPECT_EQ(bonds[used - 1].Atom2, n);
  EXPECT_EQ(bonds[used - 1].BondCode, 126);  // 0.5 apart across the boundary
  EXPECT_EQ(atoms[n - 1].ColorCode, 14);
}

}  // namespace

namespace {

// Where the input buffer happens to end changes nothing: a dump or XYZ file
// read through 100 bytes at a time gives what a large buffer gives.
TEST(Buffer, TheBufferEndChangesNothing) {
  // The padding shifts the text against the ends of the buffer one byte at a time. At 69 spaces
  // the longest line has 84 bytes, still below the smallest buffer tried, so a line cut for its
  // length cannot be mistaken for a fault at a refill.
  for (int pad = 0; pad < 70; ++pad) {
    const std::string spaces(static_cast<size_t>(pad), ' ');
    // The extra velocity columns after the position have to be skipped on each atom line, which
    // gives a refill one more place to do harm.
    const std::string head = "2\nLattice=\"10 0 0 0 10 0 0 0 10\" Properties=species:S:1:pos:R:3:vel:R:3\n";
    const std::string xyz = head + spaces + "O 1 1 1 0 0 0\nHe 2 1 1 0 0 0\n" + head + spaces +
                            "O 1 1 1.5 0 0 0\nHe 2 1 1 0 0 0\n" + head + "O 1 1 1 0 0 0\nHe 2 1 1 0 0 0\n";
    const std::string dump = spaces + DumpFrame(0, kRows, 10, "id type x y z") + DumpFrame(5, kRows);
    for (const std::string& input : {xyz, dump}) {
      const Outcome a = Convert(input);
      ASSERT_EQ(a.status, 0) << a.err;
      for (size_t buffer : {97, 100, 111}) {  // above the longest line
        Options small;
        small.buffer = buffer;
        const Outcome b = Convert(input, small);
        EXPECT_EQ(b.status, a.status) << pad << ": " << b.err;
        EXPECT_EQ(b.out, a.out) << pad;
        EXPECT_EQ(b.bytes, a.bytes) << pad;
      }
    }
  }
}

}  // namespace

namespace {

// An XYZ frame: the count, the comment, the rows.
std::string XyzFrame(const std::string& comment, const std::vector<std::string>& rows) {
  // The count line is taken from the rows, so an empty list gives a frame that announces 0 atoms
  // and has no atom lines.
  std::string s = std::to_string(rows.size()) + "\n" + comment + "\n";
  for (const auto& r : rows) s += r + "\n";
  return s;
}

const std::string kLattice = "Lattice=\"10 0 0 0 10 0 0 0 10\"";

// Options for a --frames range that counts from 0 and includes both ends; without a second
// argument it runs to the end of the input.
Options Frames(int64_t first, int64_t last = INT64_MAX) {
  Options run;
  run.options.framesGiven = true;
  run.options.first = first;
  run.options.last = last;
  return run;
}

// A trajectory without atoms, or a run that keeps no scene, is nothing a
// viewer opens: refused with the reason, nothing written, no "0 scenes
// written" and no summary of nothing.
TEST(NoScenes, NoAtomsOrNoFrameKeptWritesNothing) {
  const std::string dump = DumpFrame(0, kRows) + DumpFrame(10, kRows);
  const std::string xyz = XyzFrame(kLattice, {"O 1 1 1", "H 2 2 2"});
  struct Case {
    const char* what;
    std::string input;
    Options run;
    std::string out;  // all of standard output
    std::string err;  // a part of standard error
  };
  // The range 2 to 4 on two frames is the boundary case, since the frames are numbered 0 and 1.
  // For text the header settles it at once when just 3 scenes are announced, but with 9 announced
  // and 3 present the input has to be read to its end before the run can be refused.
  const Case cases[] = {
      {"dump without atoms", DumpFrame(0, {}) + DumpFrame(10, {}), {}, "",
       "in (TIMESTEP 0): the first frame has no atoms (NUMBER OF ATOMS 0); a trajectory needs at least one"},
      {"xyz without atoms", XyzFrame(kLattice, {}) + XyzFrame(kLattice, {}), {}, "",
       "in, line 1: the first frame has no atoms (its count is 0)"},
      {"text without atoms", "0 0 0 2 10 10 10 0 1\n", {}, "", "N1 + N2 = 0: the header announces no atoms"},
      {"dump, --frames past the end", dump, Frames(5),
       "LAMMPS dump: 3 atoms; group 1: 2 of type 1; group 2: 1\n",
       "in ends after 2 frames, before frame 5 where --frames begins; nothing was written"},
      {"xyz, --frames past the end", xyz + xyz, Frames(2, 4), "XYZ file: 2 atoms; group 1: 1 of O; group 2: 1\n",
       "in ends after 2 frames, before frame 2 where --frames begins; nothing was written"},
      {"text, --frames past the end", OneAtomScenes(3, 3), Frames(7, 9), "Total 3 data\n",
       "in announces 3 scenes, and --frames begins at frame 7; nothing was written"},
      {"text, ends before --frames", OneAtomScenes(9, 3), Frames(7, 9),
       "Total 9 data\nThis calculation has not finished yet!\n", "before frame 7 where --frames begins"},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      // A copy, because the table is constant and the number of threads has to vary.
      Options run = c.run;
      run.options.threads = threads;
      const Outcome r = Convert(c.input, run);
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_TRUE(Contains(r.err, c.err)) << c.what << ": " << r.err;
      EXPECT_TRUE(Contains(r.err, "nothing was written")) << c.what << ": " << r.err;
      EXPECT_TRUE(r.bytes.empty()) << c.what;
    }
  }
}

// A scene time or start time beyond the doubles (a huge --dt) is refused,
// before anything is written when the start of the input shows it, else at
// the frame; TIMESTEPs that repeat or go back are pointed out.
TEST(Times, MustBeFiniteAndAreWarnedWhenTheyDoNotIncrease) {
  // Frames that differ only in their TIMESTEP, so times alone decide how a case ends.
  auto dumpAt = [](std::vector<long> steps) {
    std::string s;
    for (long t : steps) s += DumpFrame(t, kRows);
    return s;
  };
  Options hugeDt;
  hugeDt.options.reader.dtGiven = true;
  // The largest double is about 1.8e308, so a TIMESTEP of 0 or 1 still gives a finite time while
  // 5, 10 or 100 overflows to infinity. A step of two frames does as well, 2 x 1e308.
  hugeDt.options.reader.dt = 1e308;
  Options hugeEvery = hugeDt;
  hugeEvery.options.everyGiven = true;
  hugeEvery.options.every = 2;
  // Frame 2^62 is about 4.6e18; times the scene time of 1e300 in its case it is far beyond the
  // doubles, although the frame number itself is valid.
  Options farFrames = Frames(int64_t{1} << 62);
  struct Case {
    const char* what;
    std::string input;
    Options run;
    int status;
    std::string err;  // a part of standard error, or "" for none
    int complete;     // scenes in the output
    double start, sceneTime;
  };
  const std::string xyz = XyzFrame(kLattice, {"O 1 1 1"});
  // For TIMESTEPs 0, 1, 10 the start of the input gives a finite scene time, so two scenes are
  // written before frame 10 is refused. The scene time is fixed by the first two frames: repeating
  // 100 makes it 0, going from 100 to 50 makes it negative, and a repetition later leaves it
  // alone, so that warning ends without naming it.
  const Case cases[] = {
      {"scene time beyond the doubles", dumpAt({0, 100}), hugeDt, 1,
       "in: the scene time, the first two frames' TIMESTEP spacing x --dt, is too large for a number; nothing was "
       "written",
       0, 0, 0},
      {"start time beyond the doubles", dumpAt({5}), hugeDt, 1,
       "in: the first frame's time, its TIMESTEP x --dt, is too large for a number", 0, 0, 0},
      {"a later frame's time beyond the doubles", dumpAt({0, 1, 10}), hugeDt, 1,
       "in (TIMESTEP 10): the frame's time, TIMESTEP x --dt = 10 x 1e+308 ps, is too large for a "
       "number; the 2 complete scenes before it were written",
       2, 0, 1e308},
      {"xyz, --every beyond the doubles", xyz + xyz + xyz, hugeEvery, 1,
       "in: the scene time of --every, K x --dt, is too large for a number", 0, 0, 0},
      {"text, --frames beyond the doubles", "0 1 0 3 10 10 10 0 1e300\n1 1 1\n", farFrames, 1,
       "in: the start time of --frames, T0 + its first frame x dT, is too large for a number", 0, 0, 0},
      {"a repeated TIMESTEP", dumpAt({100, 100}), {}, 0,
       "warning: TIMESTEP 100 follows 100: the scenes' times do not increase; the trajectory's scene time is 0 ps", 2,
       0.1, 0},
      {"TIMESTEPs going back", dumpAt({100, 50}), {}, 0,
       "warning: TIMESTEP 50 follows 100: the scenes' times do not increase; the trajectory's scene time is "
       "-0.050000000000000003 ps",
       2, 0.1, -0.05},
      {"a TIMESTEP repeated later", dumpAt({0, 10, 10, 20}), {}, 0,
       "warning: TIMESTEP 10 follows 10: the scenes' times do not increase\n", 4, 0, 0.01},
      {"evenly spaced", dumpAt({0, 10, 20}), {}, 0, "", 3, 0, 0.01},
  };
  for (const auto& c : cases) {
    const Outcome r = Convert(c.input, c.run);
    EXPECT_EQ(r.status, c.status) << c.what << ": " << r.err;
    if (c.err.empty()) {
      EXPECT_EQ(r.err, "") << c.what;
    } else {
      EXPECT_TRUE(Contains(r.err, c.err)) << c.what << ": " << r.err;
    }
    EXPECT_FALSE(Contains(r.err, "not evenly spaced")) << c.what << ": one warning for one fault";
    const Facts f = Read(r);
    // Read gives -1 when there is no file, while this table writes 0 for it; the two are brought
    // together here.
    EXPECT_EQ(std::max(f.complete, 0), c.complete) << c.what;
    if (c.complete > 0) {
      EXPECT_DOUBLE_EQ(f.start, c.start) << c.what;
      EXPECT_DOUBLE_EQ(f.sceneTime, c.sceneTime) << c.what;
    }
  }
}

// Ids, types and counts of 2^64 or more do not fit: refused, named as they
// stand (two ids 2^64 and 2^64 + 1 are not "one id twice").
TEST(Dump, NumbersBeyond64BitsAreNamedAsWritten) {
  const std::string head = "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n2\nITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n0 10\n"
                           "ITEM: ATOMS id type x y z\n";
  Options group1;
  group1.options.reader.group1 = {"18446744073709551616"};
  struct Case {
    const char* what;
    std::string input;
    Options run;
    std::string err;
  };
  // 18446744073709551616 is 2^64, one more than 64 bits can hold, and 9223372036854775807 is 2^63
  // - 1, the largest signed value. The messages have to repeat the digits of the input, because a
  // value cut to size would name a number that is nowhere in it.
  const Case cases[] = {
      {"ids", head + "18446744073709551616 1 1 1 1\n18446744073709551617 1 2 2 2\n", {},
       "in, line 10 (TIMESTEP 0): atom id 18446744073709551616 does not fit in 64 bits"},
      {"a type", head + "1 18446744073709551616 1 1 1\n2 1 2 2 2\n", {},
       "atom type 18446744073709551616 does not fit in 64 bits"},
      {"a TIMESTEP", DumpFrame(0, kRows) + "ITEM: TIMESTEP\n18446744073709551616\n", {},
       "the TIMESTEP 18446744073709551616 exceeds 9223372036854775807, the largest qzconv reads; the 1 complete "
       "scenes before it were written"},
      {"a TIMESTEP above 2^63", "ITEM: TIMESTEP\n9223372036854775808\n", {},
       "the TIMESTEP 9223372036854775808 exceeds 9223372036854775807"},
      {"the number of atoms", "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n18446744073709551616\n", {},
       "NUMBER OF ATOMS 18446744073709551616 exceeds 32767, the most a format 01 trajectory can hold"},
      {"an XYZ count", "18446744073709551616\n" + kLattice + "\nO 1 1 1\n", {},
       "the atom count 18446744073709551616 exceeds 32767"},
      {"a --group1 type", DumpFrame(0, kRows), group1,
       "--group1 names type 18446744073709551616, larger than any type can be"},
  };
  for (const auto& c : cases) {
    const Outcome r = Convert(c.input, c.run);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_TRUE(Contains(r.err, c.err)) << c.what << ": " << r.err;
    // 18446744073709551615 is 2^64 - 1, the value both ids would take if they were clamped to the
    // largest number; they would then be reported as one id used twice.
    EXPECT_FALSE(Contains(r.err, "18446744073709551615 appears")) << c.what << ": " << r.err;
  }
}

// A dump, an XYZ file or a run with the new options stops its bond search
// at the first bond beyond the slots and says "more than C bonds", with the
// frame; the text input as it stands keeps its exact count.
TEST(BondLimit, StopsAtTheFirstBondBeyondTheSlots) {
  // All 3,000 atoms share one point, so each pair is a bond: 3000 x 2999 / 2 = 4,498,500 for 6,000
  // slots. That is the exact count expected for the plain text input; the others stop at the first
  // bond too many.
  std::vector<std::string> rows, species;
  std::string text = "0 3000 0 1 10 10 10 0 1\n";
  for (int i = 1; i <= 3000; ++i) {
    rows.push_back(std::to_string(i) + " 1 1 1 1");
    species.push_back("O 1 1 1");
    text += "1 1 1\n";
  }
  Options scaled;
  scaled.options.reader.scaled = true;
  // A factor of 1 leaves the coordinates alone; what matters is that an option was given, which
  // moves the text input to the search that stops early.
  scaled.options.reader.scale = 1;
  std::vector<std::string> spread, crowded;
  for (int i = 1; i <= 6; ++i) {
    // The x values are 3, 6, 9, 2, 5, 8, all different, so this frame stays within its 12 slots.
    // The crowded frame puts the same six atoms at one point: 15 pairs, three too many.
    spread.push_back(std::to_string(i) + " 1 " + std::to_string(i * 3 % 10) + " 0 0");
    crowded.push_back(std::to_string(i) + " 1 1 1 1");
  }
  const std::string spreadSix = DumpFrame(0, spread, 20), crowdedSix = DumpFrame(9, crowded, 20);
  struct Case {
    const char* what;
    std::string input;
    Options run;
    std::string out;  // the last line of standard output
    std::string err;
  };
  const Case cases[] = {
      {"dump", DumpFrame(7, rows), {}, "Bond number exceeded the limit. (more than 6000 bonds)\n",
       "qzconv: scene 0 (TIMESTEP 7) has more than 6000 bonds for its 6000 slots (two per atom); nothing was written; "
       "try --bonds auto"},
      {"dump, second frame", spreadSix + crowdedSix, {}, "Bond number exceeded the limit. (more than 12 bonds)\n",
       "qzconv: scene 1 (TIMESTEP 9) has more than 12 bonds for its 12 slots (two per atom); the 1 complete scenes "
       "before it were written"},
      {"xyz", XyzFrame(kLattice, species), {}, "Bond number exceeded the limit. (more than 6000 bonds)\n",
       "qzconv: scene 0 (frame 0) has more than 6000 bonds for its 6000 slots"},
      {"text, scaled", text, scaled, "Bond number exceeded the limit. (more than 6000 bonds)\n",
       "qzconv: scene 0 has more than 6000 bonds for its 6000 slots"},
      {"text as it stands", text, {}, "Bond number exceeded the limit. (count=4498500\n",
       "qzconv: scene 0 has 4498500 bonds for its 6000 slots"},
  };
  for (const auto& c : cases) {
    for (int threads : {1, 2}) {
      Options run = c.run;
      run.options.threads = threads;
      const Outcome r = Convert(c.input, run);
      EXPECT_EQ(r.status, 1) << c.what;
      // The size is checked first because substr throws when its start lies beyond the end, as it
      // would for an output shorter than the expected ending.
      EXPECT_TRUE(r.out.size() >= c.out.size() && r.out.substr(r.out.size() - c.out.size()) == c.out)
          << c.what << ": " << r.out;
      EXPECT_TRUE(Contains(r.err, c.err)) << c.what << ": " << r.err;
    }
  }
  // The scene before stays: one complete scene.
  const Outcome before = Convert(spreadSix + crowdedSix);
  EXPECT_EQ(Read(before).complete, 1);
}

// Lines ended by a CR alone read as lines: the same scenes, the same bytes
// as with line feeds, wherever the reads and the buffer end.
TEST(LineEnds, CrAloneReadsAsLineFeeds) {
  // Works on its own copy, so the text with line feeds remains for the comparison.
  auto crOnly = [](std::string s) {
    for (char& c : s) c = c == '\n' ? '\r' : c;
    return s;
  };
  const std::string inputs[] = {
      DumpFrame(0, kRows) + DumpFrame(10, kRows),
      XyzFrame(kLattice + " Properties=species:S:1:pos:R:3", {"O 1 1 1", "H 2 1 1", "H 1 2 1"}) +
          XyzFrame(kLattice, {"O 1 1 1.5", "H 2 1 1", "H 1 2 1"}),
      OneAtomScenes(3, 3),
  };
  for (const std::string& lf : inputs) {
    const Outcome a = Convert(lf);
    ASSERT_EQ(a.status, 0) << a.err;
    for (size_t buffer : {size_t{0}, size_t{97}}) {
      Options run;
      run.buffer = buffer;
      const Outcome b = Convert(crOnly(lf), run);
      EXPECT_EQ(b.status, 0) << b.err;
      EXPECT_EQ(b.out, a.out);
      EXPECT_EQ(b.bytes, a.bytes);
      // The line ends are hidden inside the compressed data here, so they must be judged after
      // decompression and not on the raw input.
      const Outcome z = Convert(Gzip(crOnly(lf)), run);
      EXPECT_EQ(z.bytes, a.bytes);
    }
  }
  // A wrong line is named by its number, as with line feeds.
  const Outcome r = Convert(crOnly(DumpFrame(0, kRows) + DumpFrame(10, {"1 1 1 x 1", "2 1 2 1 1", "3 2 5 5 5"})));
  EXPECT_TRUE(Contains(r.err, "in, line 22 (TIMESTEP 10): a coordinate must be a number, not 'x'")) << r.err;
}

// Hands out its text one byte at a time.
class Trickle : public qzconv::InputStream {
 public:
  // Keeps a view and no copy, so the string passed in has to outlive the stream.
  explicit Trickle(std::string_view text) : text_(text) {}
  size_t Read(char* buffer, size_t n) override {
    // Returning 0 is how a stream reports its end, so it is given when no text is left, or when no
    // room was offered. Otherwise it is one byte per call, so a CR is the last byte of its read
    // and what follows it is not yet known.
    if (text_.empty() || n == 0) return 0;
    buffer[0] = text_[0];
    text_.remove_prefix(1);
    return 1;
  }

 private:
  std::string_view text_;
};

TEST(LineEnds, ACrIsJudgedByTheByteAfterItWhereverTheReadsEnd) {
  struct Case {
    std::string in, out;
  };
  // A CR before a line feed stays as it is and any other becomes a line feed. In "\r\r\n\r" the
  // first is followed by a CR and is changed, the second belongs to a CR LF and is kept, and the
  // last has nothing after it and is changed, which gives "\n\r\n\n".
  const Case cases[] = {
      {"a\rb\r", "a\nb\n"}, {"a\r\nb\r\n", "a\r\nb\r\n"}, {"\r\r\n\r", "\n\r\n\n"}, {"no breaks", "no breaks"},
      {"", ""},
  };
  for (const auto& c : cases) {
    Trickle trickle(c.in);
    qzconv::CrLineEnds lines(trickle);
    std::string got;
    // Three bytes per read, so a CR can also be the last byte that fits into the caller's buffer.
    char buf[3];
    for (size_t n; (n = lines.Read(buf, sizeof buf)) > 0;) got.append(buf, n);
    EXPECT_EQ(got, c.out) << c.in;
  }
}

// Where a frame should begin, gigabytes of zero bytes (or of blanks) are
// refused at once, not read to their end.
TEST(Frames, ACorruptOrEmptyStartIsRefusedAtOnce) {
  const std::string zeros(size_t{48} << 20, '\0');
  // A valid frame follows the 48 MiB of blanks, so a reader that simply skipped white space would
  // accept this input; the refusal has to come from the limit on blanks.
  const std::string blanks = std::string(size_t{48} << 20, ' ') + DumpFrame(0, kRows);
  struct Case {
    const char* what;
    const std::string* input;
    InputFormat from;
    std::string err;
  };
  const Case cases[] = {
      {"zeros as a dump", &zeros, InputFormat::Lammps, "in, line 1: expected an ITEM: line, not '????"},
      {"zeros as XYZ", &zeros, InputFormat::Xyz, "in, line 1 (frame 0): expected the atom count of a frame"},
      {"blanks before a dump", &blanks, InputFormat::Lammps,
       "more than 1048576 bytes of white space where a frame should begin"},
      {"blanks before XYZ", &blanks, InputFormat::Xyz,
       "more than 1048576 bytes of white space where a frame should begin"},
  };
  for (const auto& c : cases) {
    CountingInput in(*c.input);
    StringConsole console;
    ConvertOptions o;
    o.from = c.from;
    const int status = qzconv::Convert(
        in, "in", o, [](std::string&) -> std::unique_ptr<qz::ByteSink> { return nullptr; }, "out.qz", console);
    EXPECT_EQ(status, 1) << c.what;
    EXPECT_TRUE(Contains(console.err, c.err)) << c.what << ": " << console.err;
    // At most 8 of the 48 MiB may have been read. The message alone would not show whether the
    // reader went through the whole input first.
    EXPECT_LT(in.read, size_t{8} << 20) << c.what;
  }
}

// Thousands of species or of group-1 types are looked up by hash: the
// grouping is that of a short list.
TEST(Groups, ManySpeciesAndLongGroupLists) {
  // Each of the 20,000 atoms has a species of its own, the worst case for finding the group of an
  // atom in a list.
  std::vector<std::string> rows;
  std::vector<std::string> group1;
  for (int s = 0; s < 20000; ++s) {
    // The atoms fill a grid of 25 x 25 sites per layer, 4 apart, in 32 layers. The last layer is
    // at z = 124 in a box of 130, so across the boundary too the atoms are at least 4 apart and
    // bonds do not get in the way.
    rows.push_back("S" + std::to_string(s) + " " + std::to_string(s % 25 * 4) + " " + std::to_string(s / 25 % 25 * 4) +
                   " " + std::to_string(s / 625 * 4));
    // Picks S1, S5 and so on up to S19997, 5,000 in all, spread through the file so that the two
    // groups are interleaved.
    if (s % 4 == 1) group1.push_back("S" + std::to_string(s));
  }
  // A species no atom has: it still appears at the end of the summary's list and causes the one
  // warning expected.
  group1.push_back("Xx");
  Options run;
  run.options.reader.group1 = group1;
  run.options.reader.boxGiven = true;
  run.options.reader.box[0] = run.options.reader.box[1] = 100;
  run.options.reader.box[2] = 130;
  run.options.from = InputFormat::Xyz;
  const Outcome r = Convert(XyzFrame("", rows), run);
  ASSERT_EQ(r.status, 0) << r.err.substr(0, 500);
  EXPECT_TRUE(Contains(r.out, "XYZ file: 20000 atoms; group 1: 5000 of S1,S5,")) << r.out.substr(0, 200);
  EXPECT_TRUE(Contains(r.out, ",S19997,Xx; group 2: 15000\n"));
  EXPECT_EQ(r.err, "qzconv: warning: --group1 names 'Xx', which no atom of the first frame is\n");
  qz::Trajectory t;
  Open(r.bytes, t);
  std::vector<qz::AtomRecord> a(20000);
  std::vector<qz::BondRecord> b(40000);
  ASSERT_TRUE(t.ReadScene(0, a.data(), b.data()));
  // Group 1 starts with S1 at x = 4. The 5,000 atoms of group 1 fill indices 0 to 4,999, so index
  // 5,000 is S0 at x = 0 and 5,001 is S2 at x = 8.
  EXPECT_EQ(a[0].X, 4 * 100);      // S1, the first of group 1
  EXPECT_EQ(a[5000].X, 0);         // S0, the first of group 2
  EXPECT_EQ(a[5001].X, 2 * 4 * 100);  // S2

  // A dump with 20,000 types, 15,000 of them in group 1.
  std::vector<std::string> atoms;
  std::vector<std::string> types;
  for (int i = 1; i <= 20000; ++i) {
    atoms.push_back(std::to_string(i) + " " + std::to_string(i) + " " + std::to_string(i % 25 * 4) + " " +
                    std::to_string(i / 25 % 25 * 4) + " " + std::to_string(i / 625 * 3));
    // Leaves out each fourth type, so 15,000 types go to group 1 and 5,000 to group 2. The second
    // frame then has to match all its atoms and types against the first.
    if (i % 4 != 0) types.push_back(std::to_string(i));
  }
  Options dumpRun;
  dumpRun.options.reader.group1 = types;
  dumpRun.options.reader.scaled = true;
  dumpRun.options.reader.scale = 1;
  const Outcome d = Convert(DumpFrame(0, atoms, 100) + DumpFrame(1, atoms, 100), dumpRun);
  ASSERT_EQ(d.status, 0) << d.err.substr(0, 500);
  EXPECT_TRUE(Contains(d.out, "LAMMPS dump: 20000 atoms; group 1: 15000 of types 1,2,3,5,")) << d.out.substr(0, 200);
  EXPECT_TRUE(Contains(d.out, "; group 2: 5000\n2 scenes written\n"));
}

// Zstd: LAMMPS's dump custom/zstd and the zstd program. Every way the frames
// may lie gives the bytes and the console lines of the plain input, on one
// thread and on two (the decompression read ahead), whatever the buffer.
std::string ManyScenes() {
  std::mt19937_64 rng(11);
  std::uniform_real_distribution<double> in(0, 48);
  std::ostringstream s;
  // 200 scenes of 400 atoms give 80,000 lines of three numbers, enough to fill the read-ahead
  // blocks several times over, which the test using it asserts.
  const int n = 400, scenes = 200;
  s << "0 " << n << " 0 " << scenes << " 48 48 48 0 1\n";
  s.precision(6);
  for (int k = 0; k < scenes * n; ++k) s << in(rng) << ' ' << in(rng) << ' ' << in(rng) << '\n';
  return s.str();
}

TEST(Zstd, AnyInputMayBeCompressed) {
  const std::string text = OneAtomScenes(3, 3);
  const std::string frame0 = DumpFrame(0, kRows), frame1 = DumpFrame(10, kRows);
  const std::string dump = frame0 + frame1;
  const std::string xyz = XyzFrame(kLattice, {"O 0 0 0", "H 1 0 0"}) + XyzFrame(kLattice, {"O 0 0 1", "H 1 0 1"});
  const std::string many = ManyScenes();
  ASSERT_GT(many.size(), 6 * qzconv::ReadAheadInput::kBlockBytes);  // round the ring of blocks more than once
  // The text has 41 bytes, so the first frame holds all but the final line feed and the second
  // just that one byte. Cutting nine bytes from the end therefore damages the second frame alone.
  const std::string twoFrames = Zstd(text.substr(0, 40)) + Zstd(text.substr(40));
  struct Case {
    const char* what;
    std::string input;
    std::string plain;  // the uncompressed input that gives the same run
  };
  const Case cases[] = {
      {"text", Zstd(text), text},
      {"dump", Zstd(dump, 19), dump},
      {"XYZ", Zstd(xyz), xyz},
      {"without checksum", Zstd(dump, 1, false), dump},
      {"stored blocks", ZstdStored(dump), dump},
      {"a frame per dump frame", Zstd(frame0) + Zstd(frame1), dump},
      {"frames split inside a number", Zstd(text.substr(0, 27)) + ZstdStored(text.substr(27)), text},
      {"skippable frames around", ZstdSkippable(10) + Zstd(dump) + ZstdSkippable(0), dump},
      {"an empty frame between", Zstd(frame0) + Zstd("") + Zstd(frame1), dump},
      {"many blocks", Zstd(many, 1), many},
      // Cut inside the second frame: the input ends after the first, as a
      // simulation still writing.
      {"cut short", twoFrames.substr(0, twoFrames.size() - 9), text.substr(0, 40)},
  };
  for (const auto& c : cases) {
    // The plain input is converted once per case, and its status, both console streams and its
    // bytes are the standard for all four combinations of threads and buffer.
    const Outcome plain = Convert(c.plain);
    ASSERT_EQ(plain.status, 0) << c.what << ": " << plain.err;
    for (int threads : {1, 2})
      for (size_t buffer : {size_t{64}, size_t{1} << 20}) {
        Options run;
        run.buffer = buffer;
        run.options.threads = threads;
        const Outcome r = Convert(c.input, run);
        EXPECT_EQ(r.status, plain.status) << c.what << ": " << r.err;
        EXPECT_EQ(r.out, plain.out) << c.what;
        EXPECT_EQ(r.err, plain.err) << c.what;
        EXPECT_EQ(r.bytes, plain.bytes) << c.what;
      }
  }
}

TEST(Zstd, DamagedCutOrEmptyDataIsOneClearError) {
  std::string damaged = Zstd(OneAtomScenes(3, 3));
  // The first 12 bytes survive, the zstd magic number among them, so the input is still taken for
  // zstd and the failure comes from decompressing it.
  for (size_t k = 12; k < damaged.size() - 10; ++k) damaged[k] = static_cast<char>(damaged[k] ^ 0x5a);
  const std::string frame0 = DumpFrame(0, kRows);
  // A frame asking for a 2 GiB window: refused, not allocated.
  const std::string hugeWindow = std::string("\x28\xb5\x2f\xfd\x00\xa8", 6) + ZstdStored(frame0).substr(6);
  struct Case {
    const char* what;
    std::string input;
    std::string name;
    std::string err;  // a part of standard error
    std::string out;  // all of standard output
  };
  // Three kinds of failure are kept apart: data that is not valid zstd, data that ends before any
  // content, and complete frames that hold nothing. When the name ends in .zst but the bytes are
  // not zstd, the message says so and does not list the input formats.
  const Case cases[] = {
      {"damaged", damaged, "in", "qzconv: error reading in: it is not valid zstd data (", ""},
      // Before the kind is known: what came before may be garbage.
      {"damaged after a good frame", Zstd(frame0) + damaged, "in",
       "qzconv: error reading in: it is not valid zstd data (", ""},
      {"not zstd behind the frames", Zstd(frame0) + "trailing words", "in",
       "qzconv: error reading in: it is not valid zstd data (", ""},
      {"window beyond the limit", hugeWindow, "in", "qzconv: error reading in: it is not valid zstd data (", ""},
      {"magic alone", std::string("\x28\xb5\x2f\xfd", 4), "run.dump.zst",
       "qzconv: run.dump.zst is zstd-compressed, but its compressed data ends before any of its content (the file is "
       "cut short); nothing was written\n", ""},
      {"cut inside the only frame", Zstd(frame0).substr(0, 20), "in",
       "qzconv: in is zstd-compressed, but its compressed data ends before any of its content (the file is cut "
       "short); nothing was written\n", ""},
      {"empty frame", Zstd(""), "in",
       "qzconv: in is zstd-compressed and holds nothing (an empty file); nothing was written\n", ""},
      {"a skippable frame alone", ZstdSkippable(5), "in",
       "qzconv: in is zstd-compressed and holds nothing (an empty file); nothing was written\n", ""},
      {"named .zst, not zstd", std::string("\x01\x02garbage"), "run.dump.zst",
       "qzconv: run.dump.zst is not valid zstd data (it does not start as a zstd frame does); nothing was "
       "written\n", ""},
  };
  for (const auto& c : cases)
    for (int threads : {1, 2}) {
      Options run;
      run.name = c.name;
      run.options.threads = threads;
      const Outcome r = Convert(c.input, run);
      EXPECT_EQ(r.status, 1) << c.what;
      EXPECT_TRUE(Contains(r.err, c.err)) << c.what << ": " << r.err;
      // The search begins at position 1 to pass the prefix of the first message; a second
      // "qzconv:" would mean that one fault was reported twice.
      EXPECT_EQ(r.err.find("qzconv:", 1), std::string::npos) << c.what << ": one message, not " << r.err;
      EXPECT_EQ(r.out, c.out) << c.what;
      EXPECT_TRUE(r.bytes.empty()) << c.what;
    }
  // Met in the middle of the run: the scenes before it are kept.
  const std::string many = ManyScenes();
  for (int threads : {1, 2}) {
    Options run;
    run.options.threads = threads;
    // The first 400,000 bytes of the text come as a sound frame and the damage follows it. By then
    // the kind of input is known and scenes have been written, so the error ends the run but the
    // file keeps them and still opens.
    const Outcome r = Convert(Zstd(many.substr(0, 400000)) + damaged, run);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.out, "Total 200 data\n");
    EXPECT_TRUE(Contains(r.err, "qzconv: error reading in: it is not valid zstd data (")) << r.err;
    qz::Trajectory t;
    Open(r.bytes, t);
    EXPECT_GT(t.SceneCount(), 0);
  }
  // A plain input named .zst is read as what it is.
  Options named;
  // The name suggests compression but the content is a plain dump; since the dump is recognised by
  // its text, the name does no harm.
  named.name = "run.dump.zst";
  EXPECT_EQ(Convert(frame0, named).status, 0);
}

// Where the data ends tells a whole file from one cut short, whatever the
// reads' sizes: also when a read ends exactly where a frame does.
TEST(Zstd, CutShortOnlyInsideAFrame) {
  const std::string text = OneAtomScenes(3, 3);
  // The same content without and with a checksum. In the second the content is complete before the
  // frame is, as the checksum still follows.
  const std::string whole = Zstd(text, 3, false), checked = Zstd(text);
  struct Case {
    const char* what;
    std::string input;
    size_t read;  // bytes asked for at each read
    bool cut;
  };
  // When a read asks for exactly the text's size, the caller has all the content before the
  // decompressor has to look for the end of the frame. Losing two bytes of the checksum leaves the
  // content whole but the frame unfinished, and that counts as cut short.
  const Case cases[] = {
      {"read ending with the frame", whole, text.size(), false},
      {"read ending with the frame, checksum after it", checked, text.size(), false},
      {"small reads", whole, 7, false},
      {"two frames, a read ending with each", Zstd(text, 3, false) + Zstd(text, 3, false), text.size(), false},
      {"cut inside the second frame", whole + whole.substr(0, whole.size() - 3), text.size(), true},
      {"cut inside the checksum", checked.substr(0, checked.size() - 2), text.size(), true},
  };
  for (const Case& c : cases) {
    MemoryInput raw(c.input);
    qzconv::ZstdInput z(raw);
    std::string got;
    std::vector<char> buffer(c.read);
    for (size_t n; (n = z.Read(buffer.data(), buffer.size())) > 0;) got.append(buffer.data(), n);
    // Asked only after Read has returned 0, since until then more input may still complete the
    // frame. A cut is not an error, so the error text has to stay empty in the same cases.
    EXPECT_EQ(z.cutShort(), c.cut) << c.what;
    EXPECT_EQ(z.error(), "") << c.what;
    // Only the first copy of the text is compared, because inputs with two frames give more behind
    // it, and the cut one gives an amount that is not fixed here.
    EXPECT_EQ(got.substr(0, text.size()), text) << c.what;
  }
}

// A stream read ahead: its bytes in pieces of every size, then its end.
class ScriptedInput : public qzconv::InputStream {
 public:
  ScriptedInput(std::string text, std::vector<size_t> pieces, std::string error)
      : text_(std::move(text)), pieces_(std::move(pieces)), error_(std::move(error)) {}
  size_t Read(char* buffer, size_t n) override {
    // Gives the smallest of what is asked for, what the script allows for this turn and what is
    // left. The script starts over when it runs out, so it must not be empty or contain 0, which
    // would read as the end of the stream.
    const size_t take = std::min({n, pieces_[reads_++ % pieces_.size()], text_.size() - at_});
    std::memcpy(buffer, text_.data() + at_, take);
    at_ += take;
    if (take == 0) ended = true;
    return take;
  }
  // The error shows as soon as the last byte has been handed out, even before a read returns 0. A
  // wrapper that passed it straight on would report it too early.
  std::string error() const override { return at_ == text_.size() ? error_ : std::string(); }
  // Set by the thread that reads ahead and polled by the test's own thread, hence atomic.
  std::atomic<bool> ended{false};

 private:
  std::string text_;
  std::vector<size_t> pieces_;
  std::string error_;
  size_t reads_ = 0, at_ = 0;
};

// The reader must not notice that another thread does the reading: the bytes, the end and the
// error come in the order in which the stream itself gives them.
TEST(ReadAhead, HandsOutTheStreamsBytesThenItsErrorOnlyAtTheEnd) {
  std::string text;
  for (int i = 0; i < 3000; ++i) text += std::to_string(i * 7919 % 10007) + (i % 9 ? " " : "\n");
  struct Case {
    size_t blockBytes;
    int blocks;
    std::vector<size_t> pieces;  // what each read of the stream gives
    std::vector<size_t> asks;    // what the reader asks for, in turn
    std::string error;
  };
  // Block sizes, pieces and requests are chosen not to match: requests larger than a block (64
  // against 16) and far smaller (3 against 65,536), down to blocks of a single byte.
  const Case cases[] = {
      {1, 2, {1}, {1}, ""},
      {16, 2, {1, 7, 16, 3}, {5, 1, 64}, "disk on fire"},
      {4096, 4, {4096, 100, 1}, {1000, 7}, ""},
      {size_t{1} << 16, 3, {size_t{1} << 16}, {3, 8192}, "damaged gzip data"},  // the whole stream ahead at once
  };
  for (const Case& c : cases) {
    ScriptedInput source(text, c.pieces, c.error);
    qzconv::ReadAheadInput ahead(source, c.blockBytes, c.blocks);
    std::string got;
    std::vector<char> buffer(8192);
    for (size_t k = 0;; ++k) {
      // May return fewer bytes than were asked for, so the count returned is what is appended;
      // only 0 ends the loop. The buffer of 8192 bytes is as large as the largest request in the
      // table.
      const size_t n = ahead.Read(buffer.data(), c.asks[k % c.asks.size()]);
      if (n == 0) break;
      got.append(buffer.data(), n);
      // The stream's end, met ahead, is no news before its bytes are taken.
      EXPECT_EQ(ahead.error(), "") << c.blockBytes;
    }
    EXPECT_EQ(got, text) << c.blockBytes;
    EXPECT_EQ(ahead.error(), c.error) << c.blockBytes;
    EXPECT_EQ(ahead.Read(buffer.data(), 10), 0u);  // the end stays the end
    EXPECT_TRUE(source.ended.load());
  }
  // An error met while the first bytes are still unread.
  ScriptedInput source(text, {text.size()}, "disk on fire");
  // One block holds the whole text, so the source can be read to its end while the reader has
  // taken a single byte. The test waits for that moment and then checks that the error is still
  // held back.
  qzconv::ReadAheadInput ahead(source, text.size(), 2);
  char byte;
  ASSERT_EQ(ahead.Read(&byte, 1), 1u);
  while (!source.ended.load()) std::this_thread::yield();
  EXPECT_EQ(ahead.error(), "");
}

// The thread never runs more than its blocks ahead of the reader, and a
// reader that leaves early (a --frames range ended, a write failed) stops it.
class EndlessInput : public qzconv::InputStream {
 public:
  EndlessInput(const std::atomic<size_t>& taken, int blocks) : taken_(taken), blocks_(blocks) {}
  size_t Read(char* buffer, size_t n) override {
    ++reads_;
    // The n-th read may start only when at least n - blocks blocks have been taken. With two
    // blocks, reads 1 and 2 may come at once, but read 3 needs one block taken. The violation is
    // kept in a flag because this code runs on the reading thread.
    if (reads_ > taken_.load() + static_cast<size_t>(blocks_)) tooFarAhead = true;
    // Each block is filled with one letter that changes from read to read, so a block overwritten
    // while it is being handed out would show two different letters.
    std::memset(buffer, 'a' + static_cast<int>(reads_ % 26), n);
    return n;
  }
  std::atomic<bool> tooFarAhead{false};

 private:
  const std::atomic<size_t>& taken_;
  const int blocks_;
  // Used by the reading thread alone, so it needs no protection; the count of blocks taken is
  // shared with the test's thread and is therefore atomic.
  size_t reads_ = 0;
};

TEST(ReadAhead, StaysWithinItsBlocksAndStopsWhenTheReaderLeaves) {
  for (int blocks : {2, 3}) {
    // Declared before the source, and the source before the reader, so they are destroyed in the
    // reverse order and the thread does not outlive what it uses.
    std::atomic<size_t> taken{0};
    EndlessInput source(taken, blocks);
    {
      // The inner scope ends the reader while the source is still alive. Only after that is the
      // flag read, when no further read can set it. If the thread did not stop while waiting for a
      // free block, the test would hang here.
      qzconv::ReadAheadInput ahead(source, 512, blocks);
      std::vector<char> buffer(512);
      for (int k = 0; k < 200; ++k) {
        ASSERT_EQ(ahead.Read(buffer.data(), buffer.size()), 512u);
        // The request is exactly one block, so the first and the last byte come from the same read
        // of the source and must be equal.
        EXPECT_EQ(buffer[0], buffer[511]);
        ++taken;
      }
    }  // stops the thread, which waits for a free block
    EXPECT_FALSE(source.tooFarAhead.load()) << blocks;
  }
}

// The zstd program's files and pipes.
TEST(Program, ReadsZstdFilesAndPipes) {
  // Needs the zstd program on the search path. Its own output is tried as a file and as a pipe,
  // next to the frames the other tests build themselves.
  TempDir dir;
  const std::string exe = QZCONV_EXE;
  std::ofstream(dir / "in.dump") << DumpFrame(0, kRows) << DumpFrame(10, kRows);
  ASSERT_EQ(Shell(exe + " " + dir / "in.dump" + " " + dir / "a.qz >/dev/null 2>&1"), 0);
  ASSERT_EQ(Shell("zstd -q -c " + dir / "in.dump" + " >" + dir / "in.dump.zst"), 0);
  ASSERT_EQ(Shell(exe + " " + dir / "in.dump.zst" + " " + dir / "b.qz >" + dir / "b.out 2>&1"), 0)
      << Slurp(dir / "b.out");
  ASSERT_EQ(Shell("zstd -q -c " + dir / "in.dump" + " | " + exe + " - " + dir / "c.qz >" + dir / "c.out 2>&1"), 0)
      << Slurp(dir / "c.out");
  // Both ways in must give the file the plain dump gives, which holds for the whole output and not
  // just for what is printed.
  EXPECT_EQ(Slurp(dir / "a.qz"), Slurp(dir / "b.qz"));
  EXPECT_EQ(Slurp(dir / "a.qz"), Slurp(dir / "c.qz"));
  EXPECT_EQ(Slurp(dir / "c.out"),
            "file access succeeded for -\nLAMMPS dump: 3 atoms; group 1: 2 of type 1; group 2: 1\n2 scenes written\n");
}

}  // namespace
