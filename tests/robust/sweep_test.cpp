// A real trajectory (the bundled example, converted by qzconv) cut at every
// byte of its header and radius table and at every scene boundary and one
// byte either side, then copies with one byte changed (each byte of the fixed
// header inverted, and 2,000 seeded changes): every
// case must open with exactly the complete scenes its bytes hold, or be
// refused with a message, and then draw, export and report without fault.
// Meant for the sanitizer build, where any fault aborts; in the plain build
// the peak memory is checked as well. The slowest cases are printed.

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "byteio.h"
#include "convert.h"
#include "export/ball_colors.h"
#include "export/emf_export.h"
#include "export/gra_export.h"
#include "headless_host.h"
#include "mainunit.h"
#include "trajectory.h"

namespace {

using namespace orbvue;
using Clock = std::chrono::steady_clock;

// The complete scenes a file of these bytes holds, worked out here from the
// format's rules alone; -1 when it must be refused.
int64_t ExpectedScenes(const std::vector<uint8_t>& b, size_t length) {
  if (length < 32) return -1;
  const bool f01 = std::memcmp(b.data(), qz::kMagic01.data(), 32) == 0;
  const bool f32 = std::memcmp(b.data(), qz::kMagic32.data(), 32) == 0;
  if (!f01 && !f32) return -1;
  const size_t fixed = f01 ? 104 : 112;
  if (length < fixed) return -1;
  int64_t molType, molTotal, bonds, announced;
  if (f01) {
    molType = qz::GetU16(&b[32]), molTotal = qz::GetU16(&b[34]), bonds = qz::GetU16(&b[36]), announced = qz::GetU16(&b[38]);
  } else {
    molType = qz::GetI32(&b[32]), molTotal = qz::GetI32(&b[36]), bonds = qz::GetI32(&b[40]), announced = qz::GetI32(&b[44]);
  }
  if (molType < 0 || molTotal < 0 || bonds < 0 || announced < 0) return -1;
  const int64_t atoms = molType ? molType * molTotal : molTotal;
  if (atoms + bonds > INT32_MAX) return -1;
  const int64_t header = static_cast<int64_t>(fixed) + 8 * (molType ? molType : molTotal);
  if (static_cast<int64_t>(length) < header) return -1;
  const int64_t scene = f01 ? 7 * atoms + 5 * bonds : 13 * atoms + 9 * bonds;
  if (scene == 0) return -1;
  const int64_t complete = std::min<int64_t>(announced, (static_cast<int64_t>(length) - header) / scene);
  return complete > 0 ? complete : -1;
}

long PeakRssKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  return -1;
}

class Sweep : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    char tmpl[] = "/tmp/orbvue-sweep-XXXXXX";
    dir_ = new std::string(mkdtemp(tmpl));
    qzconv::StringConsole console;
    const std::string qz = *dir_ + "/real.qz";
    ASSERT_EQ(qzconv::RunQzconv({"qzconv", std::string(QZ_SOURCE_DIR) + "/examples/ka2048.txt", qz}, console), 0) << console.err;
    std::ifstream in(qz, std::ios::binary);
    bytes_ = new std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
    ASSERT_GT(bytes_->size(), 1000000u);
  }
  static void TearDownTestSuite() {
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete bytes_;
  }

  Sweep() : host(200, 150) {}

  // Opens `path` (holding `data` cut to `length`) and checks the outcome;
  // then draws the first and last scene, exports and reports.
  void Case(TMainForm& f, const std::string& path, const std::vector<uint8_t>& data, size_t length,
            const std::string& what, bool exports = true) {
    const auto start = Clock::now();
    const int64_t expected = ExpectedScenes(data, length);
    const size_t messages = host.messages().size();
    const bool opened = f.OpenTrajectory(path);
    if (expected < 0) {
      EXPECT_FALSE(opened) << what;
      EXPECT_GT(host.messages().size(), messages) << what << ": refused without a message";
    } else {
      ASSERT_TRUE(opened) << what << ": " << (host.messages().empty() ? "" : host.messages().back().text);
      EXPECT_EQ(f.Traj.SceneCount, expected) << what;
      EXPECT_FALSE(f.Buf.SceneReadFailed) << what;
      f.View.Scene = f.Traj.SceneCount - 1;
      f.RenderScene(true);
      EXPECT_FALSE(f.Buf.SceneReadFailed) << what;
      EXPECT_LE(f.Buf.VisibleMolCount, f.Traj.AtomTotal) << what;
      EXPECT_LE(f.Sprites.Balls.CachedBytes(), BallSprites::kBudgetBytes) << what;
      if (exports) {
        (void)BuildEmf(f, BallColorTable(f, false));
        std::string error;
        (void)BuildGra(f, BallColorTable(f, false), error);
      }
      (void)f.BuildInfoReport();
      f.View.Scene = 0;  // the next open draws the first scene
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    if (seconds > slowest_) {
      slowest_ = seconds;
      slowestCase_ = what;
    }
    ++cases_;
  }

  void Report(const char* name) const {
    std::printf("%s: %d cases, slowest %.3f s (%s), peak memory of the process %ld MB\n", name, cases_, slowest_,
                slowestCase_.c_str(), PeakRssKb() / 1024);
#ifndef QZ_SANITIZED
    EXPECT_LT(PeakRssKb(), 500 * 1024);
#endif
  }

  static std::string* dir_;
  static std::vector<uint8_t>* bytes_;
  HeadlessHost host;
  int cases_ = 0;
  double slowest_ = 0;
  std::string slowestCase_;
};

std::string* Sweep::dir_ = nullptr;
std::vector<uint8_t>* Sweep::bytes_ = nullptr;

TEST_F(Sweep, EveryCutOfTheHeaderAndEveryScene) {
  const std::vector<uint8_t>& b = *bytes_;
  qz::Trajectory t;
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(b.data(), b.size())));
  const int64_t header = t.HeaderBytes(), scene = t.SceneBytes();
  const int64_t scenes = t.SceneCount();
  ASSERT_EQ(scenes, 100);

  // Longest first: one file, cut shorter and shorter.
  std::vector<size_t> lengths;
  for (int64_t k = scenes; k >= 1; --k)
    for (int64_t d : {1, 0, -1}) {
      const int64_t L = header + k * scene + d;
      if (L <= static_cast<int64_t>(b.size())) lengths.push_back(static_cast<size_t>(L));
    }
  for (int64_t L = header; L >= 0; --L) lengths.push_back(static_cast<size_t>(L));
  std::sort(lengths.rbegin(), lengths.rend());
  lengths.erase(std::unique(lengths.begin(), lengths.end()), lengths.end());

  const std::string path = *dir_ + "/cut.qz";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  TMainForm f(host, std::string(QZ_SOURCE_DIR) + "/assets", {});
  for (size_t L : lengths) {
    ASSERT_EQ(::truncate(path.c_str(), static_cast<off_t>(L)), 0);
    Case(f, path, b, L, "cut at " + std::to_string(L));
    if (::testing::Test::HasFatalFailure()) return;
  }
  Report("truncation sweep");
}

TEST_F(Sweep, TwoThousandSeededByteFlips) {
  const std::vector<uint8_t>& b = *bytes_;
  const uint32_t seed = 20240610;
  std::printf("byte flips: seed %u\n", seed);
  std::mt19937 rng(seed);
  qz::Trajectory t;
  ASSERT_TRUE(t.Open(std::make_unique<qz::MemorySource>(b.data(), b.size())));
  const size_t header = static_cast<size_t>(t.HeaderBytes());

  const std::string path = *dir_ + "/flip.qz";
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
  const int fd = ::open(path.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  std::vector<uint8_t> flipped = b;
  TMainForm f(host, std::string(QZ_SOURCE_DIR) + "/assets", {});
  // First every byte of the fixed header inverted (byte 35 is the high byte
  // of the atom count), then the seeded ones: half in the header and radius
  // table, where a byte changes the layout, half anywhere.
  const int fixedBytes = static_cast<int>(qz::kHeaderBytes01);
  for (int i = 0; i < fixedBytes + 2000; ++i) {
    const bool seeded = i >= fixedBytes;
    const size_t at = !seeded ? static_cast<size_t>(i) : i % 2 == 0 ? rng() % header : rng() % b.size();
    const uint8_t mask = !seeded ? 0xff : static_cast<uint8_t>(1 + rng() % 255);
    flipped[at] = b[at] ^ mask;
    ASSERT_EQ(::pwrite(fd, &flipped[at], 1, static_cast<off_t>(at)), 1);
    // Exports where the layout may have changed, and for every eighth other.
    Case(f, path, flipped, b.size(), "flip " + std::to_string(i) + ": byte " + std::to_string(at) + " ^ " +
                                         std::to_string(mask), at < header || i % 8 == 0);
    flipped[at] = b[at];
    ASSERT_EQ(::pwrite(fd, &b[at], 1, static_cast<off_t>(at)), 1);
    if (::testing::Test::HasFatalFailure()) break;
  }
  ::close(fd);
  Report("byte flips");
}

}  // namespace
