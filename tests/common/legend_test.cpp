/*
 * Checks the legend, a small text that names a trajectory's colour codes and its time unit. It is
 * formatted and parsed back, refused when malformed, and looked up on disk beside a trajectory,
 * where the answer is None, Read or Invalid.
 */
#include "legend.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace fs = std::filesystem;

TEST(Legend, ParsesWhatItFormats) {
  qz::Legend legend;
  legend.named[0] = legend.named[15] = legend.named[3] = true;
  legend.labels[0] = "H";
  legend.labels[3] = "O (two bonds)";
  // The named flag, not the label, decides whether a code gets a line: 15 has an empty label and
  // is still written. Lines come out in code order with the time unit last.
  legend.labels[15] = "";
  legend.timeUnit = "tau";
  const std::string text = qz::FormatLegend(legend);
  EXPECT_EQ(text, "0\tH\n3\tO (two bonds)\n15\t\ntime unit\ttau\n");
  qz::Legend back;
  ASSERT_TRUE(qz::ParseLegend(text, back));
  EXPECT_EQ(back.named, legend.named);
  EXPECT_EQ(back.labels, legend.labels);
  EXPECT_EQ(back.timeUnit, "tau");
  // Without a unit the text is what qzconv has always written.
  legend.timeUnit.clear();
  EXPECT_EQ(qz::FormatLegend(legend), "0\tH\n3\tO (two bonds)\n15\t\n");
}

TEST(Legend, RefusesWhatIsNoLegend) {
  struct Case {
    const char* text;
    bool ok;
  } cases[] = {
      {"", true},
      {"1\tgroup 1\n3\tgroup 2\n", true},
      {"3\tx\n1\ty\n", true},  // any order
      {"1\ta\tb\n", true},     // the label runs to the line's end
      {"1\tgroup 1", false},   // unended line
      {"1 group 1\n", false},  // no tab
      {"16\tx\n", false},
      {"-1\tx\n", false},
      {"01\tx\n", false},
      {"+1\tx\n", false},
      {"1\tx\n1\ty\n", false},  // a code twice
      {"time unit\tps\ntime unit\tfs\n", false},
      {"time unit\t\n", false},
      {"time\tps\n", false},
      {"\tx\n", false},
  };
  for (const Case& c : cases) {
    qz::Legend legend;
    // The row with two time units shows why this is set: a parser that stored values as it went
    // would leave ps here before it met the second line.
    legend.timeUnit = "kept";
    EXPECT_EQ(qz::ParseLegend(c.text, legend), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(legend.timeUnit, "kept") << "a refused text changed the legend: " << c.text;
    }
  }
}

TEST(Legend, ReadBesideTheTrajectory) {
  const fs::path dir = fs::temp_directory_path() / ("legend_test." + std::to_string(::getpid()));
  fs::create_directories(dir);
  // The trajectory itself is never created; its path only serves to find run.legend.
  const std::string run = (dir / "run.qz").string();
  qz::Legend legend;
  EXPECT_EQ(qz::ReadLegendBeside(run, legend), qz::LegendFound::None);

  std::ofstream(dir / "run.legend") << "0\tAr\ntime unit\ttau\n";
  ASSERT_EQ(qz::ReadLegendBeside(run, legend), qz::LegendFound::Read);
  EXPECT_TRUE(legend.named[0]);
  EXPECT_EQ(legend.labels[0], "Ar");
  EXPECT_EQ(legend.timeUnit, "tau");

  std::ofstream(dir / "run.legend") << "not a legend\n";
  EXPECT_EQ(qz::ReadLegendBeside(run, legend), qz::LegendFound::Invalid);
  // One byte more than the limit.
  std::ofstream(dir / "run.legend") << std::string(qz::kLegendLimit + 1, '\n');
  EXPECT_EQ(qz::ReadLegendBeside(run, legend), qz::LegendFound::Invalid);

  // A named pipe is not waited on.
  fs::remove(dir / "run.legend");
  // The old file had to go first, since mkfifo fails on a name that exists. Opening a pipe for
  // reading normally blocks until something writes to it.
  ASSERT_EQ(::mkfifo((dir / "run.legend").c_str(), 0600), 0);
  EXPECT_EQ(qz::ReadLegendBeside(run, legend), qz::LegendFound::None);
  fs::remove_all(dir);
}

}  // namespace
