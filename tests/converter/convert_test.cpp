#include "convert.h"
#include "test_outputs.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "trajectory.h"

namespace {

namespace fs = std::filesystem;
using qzconv::Convert;
using qzconv::ConvertOptions;
using qzconv::MemoryInput;
using qzconv::RunQzconv;
using qzconv::StringConsole;

using qzconv::testing::Sink;

struct Outcome {
  int status = -1;
  std::string out, err;
  bool created = false;
  bool abandoned = false;  // opened, then dropped: no file is left
  std::vector<uint8_t> bytes;
};

// The text input as it stands: no other format, no decompression.
ConvertOptions TextOnly() {
  ConvertOptions o;
  o.from = qzconv::InputFormat::Text;
  o.gzip = false;
  return o;
}

Outcome ConvertText(const std::string& text, size_t failAfter = SIZE_MAX) {
  Outcome r;
  MemoryInput in(text);
  StringConsole console;
  r.status = Convert(
      in, "in.txt", TextOnly(),
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> {
        r.created = true;
        return std::make_unique<Sink>(r.bytes, failAfter, false, nullptr, &r.abandoned);
      },
      "out.qz", console);
  r.out = console.out;
  r.err = console.err;
  return r;
}

// One group-1 atom per scene, at x = scene number.
std::string OneAtomScenes(int announced, int present) {
  std::ostringstream s;
  s << "0 1 0 " << announced << " 10 10 10 0 0.5\n";
  for (int k = 0; k < present; ++k) s << (k % 10) << " 0 0\n";
  return s.str();
}

struct Opened {
  qz::Trajectory t;
  std::vector<uint8_t> bytes;
};

void OpenBytes(const std::vector<uint8_t>& bytes, qz::Trajectory& t) {
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(bytes.data(), bytes.size()))) << t.message();
}

TEST(Convert, SmallInputGivesTheExpectedFile) {
  const Outcome r = ConvertText(
      "0 3 0 2 10 10 10 0 0.5\n"
      "5.0 -5.0 12.3\n-7.0 0.125 -0.125\n0 0 0\n"
      "1 1 1\n2 1 1\n9.5 1 1\n");
  ASSERT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Total 2 data\n");
  EXPECT_EQ(r.err, "");
  ASSERT_EQ(r.bytes.size(), 104u + 3 * 8 + 2 * (3 * 7 + 6 * 5));
  qz::Trajectory t;
  OpenBytes(r.bytes, t);
  const qz::TrajectoryHeader& h = t.header();
  EXPECT_TRUE(h.Format01);
  EXPECT_EQ(h.MolType, 0);
  EXPECT_EQ(h.MolTotal, 3);
  EXPECT_EQ(h.BondTotal, 6);
  EXPECT_EQ(h.SceneCount, 2);
  EXPECT_EQ(h.XMin, -5);
  EXPECT_EQ(h.XMax, 5);
  EXPECT_EQ(h.ZMin, -5);
  EXPECT_EQ(h.StartTime, 0);
  EXPECT_EQ(h.SceneTime, 0.5);
  EXPECT_EQ(t.RadiusTable(), std::vector<double>({1.0, 1.0, 1.0}));

  qz::AtomRecord a[3];
  qz::BondRecord b[6];
  ASSERT_TRUE(t.ReadScene(0, a, b));
  EXPECT_EQ(a[0].X, 500);
  EXPECT_EQ(a[0].Y, 500);
  EXPECT_EQ(a[0].Z, 230);
  EXPECT_EQ(a[1].X, 300);
  EXPECT_EQ(a[1].Y, 12);
  EXPECT_EQ(a[1].Z, -13);
  ASSERT_TRUE(t.ReadScene(1, a, b));
  // 1 -- 2 at 1.0 (code 123); 9.5 is -0.5 after wrapping, 1.5 from atom 1.
  EXPECT_EQ(a[2].X, -50);
  EXPECT_EQ(b[0].BondCode, 123);
  EXPECT_EQ(b[0].Atom1, 1);
  EXPECT_EQ(b[0].Atom2, 2);
  EXPECT_EQ(b[1].BondCode, 121);
  EXPECT_EQ(b[1].Atom1, 1);
  EXPECT_EQ(b[1].Atom2, 3);
  EXPECT_EQ(b[2].BondCode, 255);
  EXPECT_EQ(b[5].BondCode, 255);
  EXPECT_EQ(a[0].ColorCode, 10);
  EXPECT_EQ(a[1].ColorCode, 14);
  EXPECT_EQ(a[2].ColorCode, 14);
}

TEST(Convert, GroupTwoAtomsAreLargeAndColourZero) {
  const Outcome r = ConvertText("7 1 2 1 20 20 20 1.5 0.25\n0 0 0\n2.5 0 0\n0 3.4 0\n");
  ASSERT_EQ(r.status, 0) << r.err;
  qz::Trajectory t;
  OpenBytes(r.bytes, t);
  EXPECT_EQ(t.RadiusTable(), std::vector<double>({1.0, 2.0, 2.0}));
  qz::AtomRecord a[3];
  qz::BondRecord b[6];
  ASSERT_TRUE(t.ReadScene(0, a, b));
  EXPECT_EQ(a[0].ColorCode, 15);  // mixed bonds leave the coordination colour alone
  EXPECT_EQ(a[1].ColorCode, 0);
  EXPECT_EQ(a[2].ColorCode, 0);
  // 1 -- 2 at 2.5; 1 -- 3 at 3.4 is beyond the mixed cutoff, 2 -- 3 at 4.2 beyond the group-2 one.
  EXPECT_EQ(b[0].BondCode, 16);
  EXPECT_EQ(b[0].Atom1, 1);
  EXPECT_EQ(b[0].Atom2, 2);
  EXPECT_EQ(b[1].BondCode, 255);
}

TEST(Convert, ConsoleLinesStatusesAndScenesWritten) {
  std::string sixClose = "0 6 0 3 10 10 10 0 1\n";
  for (int i = 0; i < 6; ++i) sixClose += std::to_string(2 * i) + " 0 0\n";  // scene 1: 2.0 apart, no bonds
  for (int i = 0; i < 6; ++i) sixClose += std::to_string(0.1 * i) + " 0 0\n";  // scene 2: 15 bonds
  for (int i = 0; i < 6; ++i) sixClose += "0 0 0\n";
  struct Case {
    const char* what;
    std::string text;
    int status;
    std::string out;
    int scenes;  // complete scenes in the file
    bool errText;  // a diagnostic on stderr
  };
  const Case cases[] = {
      {"complete", OneAtomScenes(250, 250), 0, "Total 250 data\nstep 100\nstep 200\n", 250, false},
      {"ends early", OneAtomScenes(250, 120), 0,
       "Total 250 data\nstep 100\nThis calculation has not finished yet!\n", 120, false},
      {"ends just before step 100", OneAtomScenes(250, 99), 0,
       "Total 250 data\nstep 100\nThis calculation has not finished yet!\n", 99, false},
      {"ends inside a scene", "0 2 0 3 10 10 10 0 1\n1 1 1 2 2 2\n1 1 1 2 2", 0,
       "Total 3 data\nThis calculation has not finished yet!\n", 1, false},
      {"more scenes than announced", OneAtomScenes(2, 4) + "trailing words are never read\n", 0,
       "Total 2 data\n", 2, false},
      {"cut off inside the last number", "0 1 0 3 10 10 10 0 1\n1 1 1\n2 2 2\n3 3 3.2e", 0,
       "Total 3 data\nThis calculation has not finished yet!\n", 2, false},
      {"cut off, then a line break", "0 1 0 3 10 10 10 0 1\n1 1 1\n2 2 -\n", 0,
       "Total 3 data\nThis calculation has not finished yet!\n", 1, false},
      {"not a number mid-input", "0 1 0 3 10 10 10 0 1\n1 1 1\n2 x 2\n3 3 3\n", 1, "Total 3 data\n", 1, true},
      {"nan mid-input", "0 1 0 3 10 10 10 0 1\n1 1 1\n2 2 2\nnan 3 3\n", 1, "Total 3 data\n", 2, true},
      {"bond limit", sixClose, 1, "Total 3 data\nBond number exceeded the limit. (count=15\n", 1, true},
      {"coordinate too large to wrap", "0 1 0 2 10 10 10 0 1\n1 1 1\n1.23456789e23 0 0\n", 1, "Total 2 data\n", 1, true},
      // 1e16 - k x 7 keeps only the rounding error of k x 7: 4, outside the box.
      {"coordinate too large to land in the box", "0 1 0 2 7 7 7 0 1\n1 1 1\n1e16 0 0\n", 1, "Total 2 data\n", 1, true},
  };
  for (const auto& c : cases) {
    const Outcome r = ConvertText(c.text);
    EXPECT_EQ(r.status, c.status) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_EQ(!r.err.empty(), c.errText) << c.what << ": " << r.err;
    qz::Trajectory t;
    OpenBytes(r.bytes, t);
    EXPECT_EQ(t.SceneCount(), c.scenes) << c.what;
    // The header keeps the announced count.
    EXPECT_EQ(t.header().SceneCount, std::stoi(c.out.substr(6))) << c.what;
  }
  const Outcome far = ConvertText("0 1 0 2 7 7 7 0 1\n1 1 1\n1e16 0 0\n");
  EXPECT_NE(far.err.find("line 3: coordinate 1e16 cannot be wrapped into the box"), std::string::npos) << far.err;
  // The diagnostic names the line of the bad token.
  const Outcome r = ConvertText("0 1 0 3 10 10 10 0 1\n1 1 1\n2 x 2\n3 3 3\n");
  EXPECT_NE(r.err.find("line 3"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("'x'"), std::string::npos) << r.err;
  // The bond limit's hint: the scene (from 0, as the viewer counts), its
  // bonds against its slots, the ways out.
  const Outcome limit = ConvertText(sixClose);
  EXPECT_NE(limit.err.find("scene 1 has 15 bonds for its 12 slots"), std::string::npos) << limit.err;
  for (const char* way : {"try --bonds auto", "--bond-slots K", "a larger --scale"})
    EXPECT_NE(limit.err.find(way), std::string::npos) << way << ": " << limit.err;
}

TEST(Convert, BadHeadersWriteNothing) {
  const char* cases[] = {
      "",
      "0 0 0 2 10 10 10 0 0.5\n",  // no atoms: nothing a viewer could open
      "0 3 0",
      "0 3 0 2 10 10 10 0",
      "0 3 x 2 10 10 10 0 1",
      "0 3.0 0 2 10 10 10 0 1",
      "0 -3 0 2 10 10 10 0 1",
      "-1 3 0 2 10 10 10 0 1",
      "0 65536 0 2 10 10 10 0 1",
      "0 0 65536 2 10 10 10 0 1",
      "0 3 0 65536 10 10 10 0 1",
      "0 16384 16384 1 10 10 10 0 1",
      "0 3 0 2 0 10 10 0 1",
      "0 3 0 2 10 -1 10 0 1",
      "0 3 0 2 10 10 655.35 0 1",
      "0 3 0 2 nan 10 10 0 1",
      "0 3 0 2 10 10 10 inf 1",
      "0 3 0 2 10 10 10 0 abc",
  };
  for (const char* text : cases) {
    const Outcome r = ConvertText(text);
    EXPECT_EQ(r.status, 1) << text;
    EXPECT_FALSE(r.created) << text;
    EXPECT_EQ(r.out, "") << text;
    EXPECT_NE(r.err.find("nothing was written"), std::string::npos) << text << ": " << r.err;
  }
  // The limits themselves are allowed: 32767 atoms on a grid 3.5 apart in
  // the largest box (no bonds), one scene of the 65535 announced.
  std::string limits = "70000 16384 16383 65535 655.34 655.34 0.01 -1e3 1e-3\n";
  for (int i = 0; i < 32767; ++i)
    limits += std::to_string(-327 + 3.5 * (i % 187)) + " " + std::to_string(-327 + 3.5 * (i / 187)) + " 0\n";
  const Outcome r = ConvertText(limits);
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "Total 65535 data\nThis calculation has not finished yet!\n");
  EXPECT_EQ(r.bytes.size(), 104u + 8 * 32767 + 7 * 32767 + 5 * 65534);
}

// A count of 2^64 or more is named as it stands, not as 2^64 - 1; the
// first number, which is not used, may be as large as it likes.
TEST(Convert, HeaderCountsBeyond64BitsAreNamedAsWritten) {
  struct Case {
    const char* text;
    int status;
    const char* err;  // a part of standard error
  };
  const Case cases[] = {
      {"0 18446744073709551616 0 1 10 10 10 0 1\n1 1 1\n", 1,
       "N1 (group-1 atoms) = 18446744073709551616 exceeds 65535"},
      {"0 1 99999999999999999999 1 10 10 10 0 1\n1 1 1\n", 1, "N2 (group-2 atoms) = 99999999999999999999 exceeds"},
      {"0 1 0 18446744073709551617 10 10 10 0 1\n1 1 1\n", 1, "S (scenes) = 18446744073709551617 exceeds"},
      {"18446744073709551616 1 0 1 10 10 10 0 1\n1 1 1\n", 0, ""},
  };
  for (const auto& c : cases) {
    const Outcome r = ConvertText(c.text);
    EXPECT_EQ(r.status, c.status) << c.text << r.err;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.text << ": " << r.err;
    EXPECT_EQ(r.err.find("18446744073709551615"), std::string::npos) << r.err;
  }
}

// A run that ends without a complete scene leaves nothing a viewer could
// open: it fails and writes nothing, whatever the reason; the lines of a
// run that ends early or over the bond limit are still printed.
TEST(Convert, RunsWithoutACompleteSceneWriteNothing) {
  std::string sixClose = "0 6 0 2 10 10 10 0 1\n";
  for (int i = 0; i < 6; ++i) sixClose += std::to_string(0.1 * i) + " 0 0\n";
  struct Case {
    const char* what;
    std::string text;
    std::string out;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {"no scenes announced", "0 1 0 0 10 10 10 0 1\n1 1 1\n", "Total 0 data\n",
       "in.txt announces no scenes (S = 0); nothing was written"},
      {"header only", "0 2 0 3 10 10 10 0 1\n", "Total 3 data\nThis calculation has not finished yet!\n",
       "in.txt ends inside its first scene; nothing was written"},
      {"first scene cut", "0 2 0 3 10 10 10 0 1\n1 1 1 2 2", "Total 3 data\nThis calculation has not finished yet!\n",
       "in.txt ends inside its first scene; nothing was written"},
      {"first scene wrong", "0 2 0 3 10 10 10 0 1\n1 x 1 2 2 2\n", "Total 3 data\n",
       "'x' is not a number (scene 0, atom 1); nothing was written"},
      {"first scene over the limit", sixClose, "Total 2 data\nBond number exceeded the limit. (count=15\n",
       "scene 0 has 15 bonds for its 12 slots (two per atom); nothing was written"},
  };
  for (const auto& c : cases) {
    const Outcome r = ConvertText(c.text);
    EXPECT_EQ(r.status, 1) << c.what;
    EXPECT_EQ(r.out, c.out) << c.what;
    EXPECT_NE(r.err.find(c.err), std::string::npos) << c.what << ": " << r.err;
    EXPECT_TRUE(r.bytes.empty()) << c.what;
    EXPECT_TRUE(r.abandoned) << c.what;
  }
}

TEST(Convert, WriteFailuresAreReported) {
  const std::string text = OneAtomScenes(5, 5);
  for (size_t failAfter : {size_t{0}, size_t{104}, size_t{130}, size_t{150}}) {
    const Outcome r = ConvertText(text, failAfter);
    EXPECT_EQ(r.status, 1) << failAfter;
    EXPECT_NE(r.err.find("cannot write out.qz: No space left on device"), std::string::npos) << r.err;
  }
  MemoryInput in(text);
  StringConsole console;
  const int status = Convert(
      in, "in.txt", TextOnly(),
      [](std::string& e) -> std::unique_ptr<qz::ByteSink> {
        e = "Permission denied";
        return nullptr;
      },
      "out.qz", console);
  EXPECT_EQ(status, 1);
  EXPECT_EQ(console.out, "Total 5 data\n");
  EXPECT_NE(console.err.find("cannot create out.qz: Permission denied"), std::string::npos);
}

using qzconv::testing::TempDir;

void WriteFile(const std::string& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

std::string ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(f), {});
}

TEST(RunQzconv, ArgumentsAndFiles) {
  TempDir dir;
  const std::string in = dir / "in.txt";
  const std::string out = dir / "out.qz";
  WriteFile(in, OneAtomScenes(2, 2));

  struct Case {
    const char* what;
    std::vector<std::string> args;
    int status;
    std::string out;
    bool outputExists;
  };
  const Case cases[] = {
      {"no arguments", {"qzconv"}, 2, "", false},
      {"one argument", {"qzconv", in}, 2, "", false},
      {"three arguments", {"qzconv", in, out, "x"}, 2, "", false},
      {"missing input", {"qzconv", dir / "none.txt", out}, 1, "file access failed for " + dir / "none.txt" + "\n", false},
      {"input is a folder", {"qzconv", dir / "", out}, 1, "file access failed for " + dir / "" + "\n", false},
      {"output folder missing", {"qzconv", in, dir / "no/out.qz"}, 1,
       "file access succeeded for " + in + "\nTotal 2 data\n", false},
      {"converts", {"qzconv", in, out}, 0, "file access succeeded for " + in + "\nTotal 2 data\n", true},
  };
  for (const auto& c : cases) {
    fs::remove(out);
    StringConsole console;
    EXPECT_EQ(RunQzconv(c.args, console), c.status) << c.what;
    EXPECT_EQ(console.out, c.out) << c.what;
    EXPECT_EQ(fs::exists(out), c.outputExists) << c.what;
    EXPECT_EQ(console.err.empty(), c.status == 0) << c.what << ": " << console.err;
  }
  EXPECT_EQ(fs::file_size(out), 104u + 8 + 2 * (7 + 2 * 5));

  StringConsole help;
  EXPECT_EQ(RunQzconv({"qzconv", "--help"}, help), 0);
  EXPECT_NE(help.out.find("usage: qzconv"), std::string::npos);

  // Writing over the input would destroy it.
  StringConsole same;
  EXPECT_EQ(RunQzconv({"qzconv", in, in}, same), 1);
  EXPECT_EQ(ReadFile(in), OneAtomScenes(2, 2));

  // A disk that is full.
  if (fs::exists("/dev/full")) {
    StringConsole full;
    EXPECT_EQ(RunQzconv({"qzconv", in, "/dev/full"}, full), 1);
    EXPECT_NE(full.err.find("No space left on device"), std::string::npos) << full.err;
  }
}

// The files in a folder, by name.
std::vector<std::string> Names(const std::string& dir) {
  std::vector<std::string> names;
  for (const auto& e : fs::directory_iterator(dir)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// A run that fails before its first complete scene leaves the older output
// as it was, and no temporary file beside it; a run that stops with
// complete scenes (the input ends, or a later scene has too many bonds)
// replaces it with them.
TEST(RunQzconv, AFailedRunLeavesTheOlderOutput) {
  TempDir dir;
  const std::string out = dir / "keep.qz";
  WriteFile(dir / "good.txt", OneAtomScenes(3, 3));
  StringConsole first;
  ASSERT_EQ(RunQzconv({"qzconv", dir / "good.txt", out}, first), 0) << first.err;
  const std::string good = ReadFile(out);
  ASSERT_EQ(good.size(), 104u + 8 + 3 * (7 + 2 * 5));

  std::string sixClose = "0 6 0 2 10 10 10 0 1\n";
  for (int i = 0; i < 6; ++i) sixClose += std::to_string(0.1 * i) + " 0 0\n";
  std::string closeSecond = "0 6 0 2 10 10 10 0 1\n";
  for (int i = 0; i < 6; ++i) closeSecond += std::to_string(2 * i) + " 0 0\n";
  for (int i = 0; i < 6; ++i) closeSecond += std::to_string(0.1 * i) + " 0 0\n";
  struct Case {
    const char* what;
    std::string text;
    std::vector<std::string> options;
    int status;
    int scenes;  // in the output afterwards; -1: the older output
  };
  const Case cases[] = {
      {"over the bond limit in the first scene", sixClose, {}, 1, -1},
      {"over the bond limit, scaled", sixClose, {"--scale", "1"}, 1, -1},
      {"ends inside the first scene", "0 1 0 3 10 10 10 0 1\n1 1", {}, 1, -1},
      {"no scenes announced", "0 1 0 0 10 10 10 0 1\n", {}, 1, -1},
      {"no atoms", "0 0 0 2 10 10 10 0 1\n", {}, 1, -1},
      {"frames beyond the end", OneAtomScenes(3, 3), {"--frames", "5-"}, 1, -1},
      {"a wrong number in the first scene", "0 1 0 3 10 10 10 0 1\n1 y 1\n", {}, 1, -1},
      {"over the bond limit in the second scene", closeSecond, {}, 1, 1},
      {"ends inside the second scene", OneAtomScenes(4, 1) + "1 2", {}, 0, 1},
  };
  for (const auto& c : cases) {
    WriteFile(out, good);
    WriteFile(dir / "in.txt", c.text);
    std::vector<std::string> args = {"qzconv"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    args.push_back(dir / "in.txt");
    args.push_back(out);
    StringConsole console;
    EXPECT_EQ(RunQzconv(args, console), c.status) << c.what << ": " << console.err;
    EXPECT_EQ(Names(dir / ""), (std::vector<std::string>{"good.txt", "in.txt", "keep.qz"})) << c.what;
    if (c.scenes < 0) {
      EXPECT_EQ(ReadFile(out), good) << c.what;
      EXPECT_NE(console.err.find("nothing was written"), std::string::npos) << c.what << ": " << console.err;
    } else {
      qz::Trajectory t;
      ASSERT_TRUE(t.Open(out)) << c.what << ": " << t.message();
      EXPECT_EQ(t.SceneCount(), c.scenes) << c.what;
    }
  }
}

// A disk that fills up half way (here a limit on the file size): the older
// output stays, nothing is left beside it, and the reason is said.
TEST(RunQzconv, AFullDiskLeavesTheOlderOutput) {
  TempDir dir;
  const std::string out = dir / "keep.qz";
  WriteFile(dir / "small.txt", OneAtomScenes(2, 2));
  WriteFile(dir / "large.txt", OneAtomScenes(5000, 5000));  // 85 kB of scenes
  StringConsole first;
  ASSERT_EQ(RunQzconv({"qzconv", dir / "small.txt", out}, first), 0);
  const std::string good = ReadFile(out);
  // SIGXFSZ ignored, the write beyond the limit fails with EFBIG.
  const std::string cmd = "trap '' XFSZ; ulimit -f 40; exec " + std::string(QZCONV_EXE) + " " + dir / "large.txt" +
                          " " + out + " >/dev/null 2>" + dir / "err";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  const std::string err = ReadFile(dir / "err");
  EXPECT_NE(err.find("cannot write " + out + ": File too large; nothing was written"), std::string::npos) << err;
  EXPECT_EQ(ReadFile(out), good);
  EXPECT_EQ(Names(dir / ""), (std::vector<std::string>{"err", "keep.qz", "large.txt", "small.txt"}));
}

// qzconv reading standard input from a pipe this test writes, its output
// lines thrown away.
struct Running {
  pid_t pid = -1;
  int input = -1;
};

Running StartQzconv(const std::vector<std::string>& args) {
  int p[2];
  Running r;
  if (::pipe(p) != 0) return r;
  r.pid = ::fork();
  if (r.pid == 0) {
    ::dup2(p[0], 0);
    ::close(p[0]);
    ::close(p[1]);
    const int null = ::open("/dev/null", O_WRONLY);
    ::dup2(null, 1);
    ::dup2(null, 2);
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(QZCONV_EXE));
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    ::execv(QZCONV_EXE, argv.data());
    ::_exit(127);
  }
  ::close(p[0]);
  r.input = p[1];
  return r;
}

// The size of the temporary file beside `target` once it has at least
// `bytes` bytes; -1 when that does not happen within ten seconds.
int64_t WaitForTemporary(const std::string& dir, const std::string& target, int64_t bytes) {
  for (int k = 0; k < 1000; ++k) {
    for (const auto& e : fs::directory_iterator(dir)) {
      const std::string name = e.path().filename().string();
      if (name.rfind(target + ".part", 0) == 0 && static_cast<int64_t>(fs::file_size(e.path())) >= bytes)
        return static_cast<int64_t>(fs::file_size(e.path()));
    }
    ::usleep(10000);
  }
  return -1;
}

// Ctrl+C or a kill while a run waits for more input: with a complete scene
// on disk the output takes it (its header lets the viewer count the
// complete scenes); without one the older output stays. Nothing is left
// beside it either way, and the run ends by the signal.
TEST(Program, ASignalKeepsTheCompleteScenesOrTheOlderOutput) {
  ::signal(SIGPIPE, SIG_IGN);
  // 6000 atoms 4.5 apart: no bonds, and a scene longer than the look at the
  // start of the input (which waits for its bytes).
  std::string scene, atoms;
  for (int i = 0; i < 6000; ++i) {
    const std::string xyz = std::to_string(i % 20 * 4.5 - 45) + " " + std::to_string(i / 20 % 20 * 4.5 - 45) + " " +
                            std::to_string(i / 400 * 4.5 - 45) + "\n";
    scene += xyz;
    atoms += std::to_string(i + 1) + " 1 " + xyz;
  }
  const std::string textHead = "0 6000 0 50 100 100 100 0 1\n";
  auto dumpHead = [](int timestep) {
    return "ITEM: TIMESTEP\n" + std::to_string(timestep) +
           "\nITEM: NUMBER OF ATOMS\n6000\nITEM: BOX BOUNDS pp pp pp\n-50 50\n-50 50\n-50 50\nITEM: ATOMS id type x y z\n";
  };
  const int64_t oneScene = 104 + 6000 * 8 + 6000 * 7 + 12000 * 5;
  const int64_t sceneBytes = oneScene - 104 - 6000 * 8;
  struct Case {
    const char* what;
    std::string input;    // written, then the run waits for more
    int signal;
    int64_t onDisk;       // bytes to wait for in the temporary file
    int scenes;           // complete scenes afterwards, at least; -1: the older output
    int most;             // and at most (those still buffered may be lost)
    int32_t announced;    // the header's count then
  };
  std::string twelve = textHead;
  for (int k = 0; k < 12; ++k) twelve += scene;
  const Case cases[] = {
      {"text, one scene on disk", textHead + scene + "1 1", SIGTERM, oneScene, 1, 1, 50},
      {"text, scenes on disk and in the buffer", twelve + "3", SIGINT, oneScene + 8 * sceneBytes, 9, 12, 50},
      {"dump, one frame on disk", dumpHead(0) + atoms + dumpHead(10) + "1 1", SIGINT, oneScene, 1, 1, 65535},
      {"text, no scene yet", textHead + scene.substr(0, scene.size() - 20), SIGTERM, 0, -1, -1, 0},
      {"text, no scene yet, hang-up", textHead + scene.substr(0, scene.size() - 20), SIGHUP, 0, -1, -1, 0},
  };
  for (const auto& c : cases) {
    TempDir dir;
    const std::string out = dir / "out.qz";
    WriteFile(out, "older output");
    const Running run = StartQzconv({"-", out});
    ASSERT_GT(run.pid, 0);
    for (size_t done = 0; done < c.input.size();) {
      const ssize_t n = ::write(run.input, c.input.data() + done, c.input.size() - done);
      ASSERT_GT(n, 0) << c.what;
      done += static_cast<size_t>(n);
    }
    const int64_t seen = WaitForTemporary(dir / "", "out.qz", c.onDisk);
    EXPECT_GE(seen, c.onDisk) << c.what;
    ::kill(run.pid, c.signal);
    int raw = 0;
    ASSERT_EQ(::waitpid(run.pid, &raw, 0), run.pid);
    ::close(run.input);
    EXPECT_TRUE(WIFSIGNALED(raw) && WTERMSIG(raw) == c.signal) << c.what << ": " << raw;
    EXPECT_EQ(Names(dir / ""), std::vector<std::string>{"out.qz"}) << c.what;
    if (c.scenes < 0) {
      EXPECT_EQ(ReadFile(out), "older output") << c.what;
    } else {
      qz::Trajectory t;
      ASSERT_TRUE(t.Open(out)) << c.what << ": " << t.message();
      EXPECT_GE(t.SceneCount(), c.scenes) << c.what;
      EXPECT_LE(t.SceneCount(), c.most) << c.what;
      EXPECT_EQ(t.header().SceneCount, c.announced) << c.what;
    }
  }
}

// A pipe cannot take back the header's first bytes: a run whose header is
// completed at the end (a dump) refuses it before writing anything into
// it, and says why; the text input, whose header is final, goes through.
TEST(Program, APipeGetsNothingWhenTheHeaderCannotBeCompleted) {
  TempDir dir;
  const std::string exe = QZCONV_EXE;
  WriteFile(dir / "in.dump", "ITEM: TIMESTEP\n0\nITEM: NUMBER OF ATOMS\n1\nITEM: BOX BOUNDS pp pp pp\n0 10\n0 10\n"
                             "0 10\nITEM: ATOMS id type x y z\n1 1 1 1 1\n");
  WriteFile(dir / "in.txt", OneAtomScenes(2, 2));
  struct Case {
    std::string input;
    int status;
    std::string err;  // a part of standard error
  };
  const Case cases[] = {
      {dir / "in.dump", 1, "cannot write /dev/fd/3: it cannot be rewritten to complete its header"},
      {"--every 1 " + dir / "in.txt", 1, "cannot be rewritten to complete its header"},
      {dir / "in.txt", 0, ""},
  };
  for (const auto& c : cases) {
    // The output is the pipe on descriptor 3; the console lines go elsewhere.
    const std::string cmd = "(" + exe + " " + c.input + " /dev/fd/3 3>&1 >/dev/null 2>" + dir / "err; echo $? >" +
                            dir / "status" + ") | cat >" + dir / "piped";
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    EXPECT_EQ(std::stoi(ReadFile(dir / "status")), c.status) << c.input;
    const std::string err = ReadFile(dir / "err");
    EXPECT_NE(err.find(c.err), std::string::npos) << c.input << ": " << err;
    EXPECT_EQ(err.find("Illegal seek"), std::string::npos) << err;
    if (c.status != 0) {
      EXPECT_EQ(ReadFile(dir / "piped"), "") << c.input;
    } else {
      StringConsole console;
      ASSERT_EQ(RunQzconv({"qzconv", dir / "in.txt", dir / "file.qz"}, console), 0);
      EXPECT_EQ(ReadFile(dir / "piped"), ReadFile(dir / "file.qz"));
    }
  }
}

// The atom count of a text input is only announced: the memory for its
// scenes is taken as the atoms come, so that a short file announcing ten
// million atoms ends at once without taking gigabytes or writing the radius
// table of a trajectory that has no scene.
TEST(Program, AnnouncedAtomsTakeMemoryOnlyAsTheyCome) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the sanitizers reserve more address space than the limit leaves";
#endif
  TempDir dir;
  WriteFile(dir / "short.txt", "0 10000000 0 1 10 10 10 0 1\n0 0 0\n");
  const std::string cmd = "ulimit -v 400000; " + std::string(QZCONV_EXE) + " --format 32 " + dir / "short.txt" + " " +
                          dir / "short.qz >/dev/null 2>" + dir / "err";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 1);
  EXPECT_NE(ReadFile(dir / "err").find("short.txt ends inside its first scene; nothing was written"), std::string::npos)
      << ReadFile(dir / "err");
  EXPECT_EQ(Names(dir / ""), (std::vector<std::string>{"err", "short.txt"}));
}

TEST(RunQzconv, ExecutableExitsWithUsageStatus) {
  const std::string cmd = std::string(QZCONV_EXE) + " >/dev/null 2>&1";
  const int raw = std::system(cmd.c_str());
  ASSERT_TRUE(WIFEXITED(raw));
  EXPECT_EQ(WEXITSTATUS(raw), 2);
}

TEST(RunQzconv, ConvertsTheBundledRealSimulation) {
  TempDir dir;
  const std::string in = std::string(QZ_SOURCE_DIR) + "/examples/ka2048.txt";
  const std::string out = dir / "ka.qz";
  StringConsole console;
  ASSERT_EQ(RunQzconv({"qzconv", in, out}, console), 0) << console.err;
  EXPECT_EQ(console.out, "file access succeeded for " + in + "\nTotal 100 data\nstep 100\n");

  qz::Trajectory t;
  ASSERT_TRUE(t.Open(out)) << t.message();
  ASSERT_EQ(t.SceneCount(), 100);
  ASSERT_EQ(t.AtomTotal(), 2048);
  ASSERT_EQ(t.BondTotal(), 4096);
  EXPECT_EQ(t.RadiusTable()[408], 1.0);
  EXPECT_EQ(t.RadiusTable()[409], 2.0);
  const double L = 41.8264;
  EXPECT_EQ(t.header().XMax, L / 2);

  std::vector<qz::AtomRecord> atoms(2048);
  std::vector<qz::BondRecord> bonds(4096);
  for (int s : {0, 1, 57, 99}) {
    ASSERT_TRUE(t.ReadScene(s, atoms.data(), bonds.data()));
    for (const auto& a : atoms) {
      for (int v : {a.X, a.Y, a.Z}) {
        ASSERT_GT(v, -2092);
        ASSERT_LE(v, 2092);
      }
      ASSERT_TRUE(a.ColorCode == 0 || a.ColorCode == 1 || a.ColorCode == 2 || a.ColorCode == 10 ||
                  a.ColorCode == 14 || a.ColorCode == 15);
    }
    int used = 0;
    bool emptySeen = false;
    for (const auto& b : bonds) {
      if (b.BondCode == 255) {
        emptySeen = true;
        continue;
      }
      ASSERT_FALSE(emptySeen) << "bonds are filled from the front";
      ASSERT_LT(b.Atom1, b.Atom2);
      ASSERT_GE(b.Atom1, 1);
      ASSERT_LE(b.Atom2, 2048);
      ++used;
    }
    if (s == 0) {
      // The run starts from a perfect lattice, wider than every cutoff.
      EXPECT_EQ(used, 0);
    } else {
      // The lengths were scaled for about one bond per atom.
      EXPECT_GT(used, 1000) << s;
    }
  }
}

}  // namespace
