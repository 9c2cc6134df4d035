#include <string>

#include <gtest/gtest.h>

#include "input_kind.h"
#include "trajectory.h"

namespace {

using qz::InputKind;

TEST(InputKind, TellsTheKindsApart) {
  struct Case {
    std::string head;
    InputKind kind;
  };
  const std::string magic01(qz::kMagic01), magic32(qz::kMagic32);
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
  };
  for (const Case& c : cases) EXPECT_EQ(qz::SniffInput(c.head), c.kind) << c.head;
}

TEST(InputKind, ALastNumberCutByTheWindowIsNotJudged) {
  std::string head = "0 2 0 5\n10 10 10\n0 1\n";
  while (head.size() < qz::kSniffBytes) head += "1.25 2.5 -3.75\n";
  head.resize(qz::kSniffBytes);
  head.back() = 'e';  // "1.25e" cut before its exponent
  EXPECT_EQ(qz::SniffInput(head), InputKind::Text);
  head[100] = 'x';  // but a bad token inside the window is
  EXPECT_EQ(qz::SniffInput(head), InputKind::Unknown);
}

TEST(InputKind, NamesForMessages) {
  EXPECT_STREQ(qz::InputKindName(InputKind::LammpsDump), "a LAMMPS dump");
  EXPECT_STREQ(qz::InputKindName(InputKind::Xyz), "an XYZ file");
  EXPECT_STREQ(qz::InputKindName(InputKind::Text), "simulation text output");
  EXPECT_EQ(qz::SniffFile("/nonexistent/file"), InputKind::Unknown);
  EXPECT_EQ(qz::SniffFile("/"), InputKind::Unknown);  // a folder
}

}  // namespace
