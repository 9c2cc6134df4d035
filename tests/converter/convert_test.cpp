#include "convert.h"
#include "test_outputs.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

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
using qzconv::MemoryInput;
using qzconv::RunQzconv;
using qzconv::StringConsole;

using qzconv::testing::Sink;

struct Outcome {
  int status = -1;
  std::string out, err;
  bool created = false;
  std::vector<uint8_t> bytes;
};

Outcome ConvertText(const std::string& text, size_t failAfter = SIZE_MAX) {
  Outcome r;
  MemoryInput in(text);
  StringConsole console;
  r.status = Convert(
      in, "in.txt",
      [&](std::string&) -> std::unique_ptr<qz::ByteSink> {
        r.created = true;
        return std::make_unique<Sink>(r.bytes, failAfter, false);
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
  // The bond limit's hint: the scene, its bonds against its slots, the way out.
  const Outcome limit = ConvertText(sixClose);
  EXPECT_NE(limit.err.find("scene 2 has 15 bonds for its 12 slots"), std::string::npos) << limit.err;
  EXPECT_NE(limit.err.find("try a larger --scale"), std::string::npos) << limit.err;
}

TEST(Convert, BadHeadersWriteNothing) {
  const char* cases[] = {
      "",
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
      in, "in.txt", [](std::string& e) -> std::unique_ptr<qz::ByteSink> { e = "Permission denied"; return nullptr; },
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
