// Unlucky surroundings: named pipes where files belong, a trajectory cut
// short while it is open, settings files of megabytes, a disk that fills up
// during a write.

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <future>

#include <gtest/gtest.h>

#include "export/bmp.h"
#include "export/frame_writer.h"
#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;

class Faults : public orbvue::testing::ViewerTest<> {
 protected:
  Faults() : ViewerTest(300, 200) {}
};

TrajectorySpec Scenes(int scenes, int atoms = 20) {
  TrajectorySpec s;
  s.sceneAtoms.resize(scenes);
  for (int k = 0; k < scenes; ++k)
    for (int i = 0; i < atoms; ++i) s.sceneAtoms[k].push_back({static_cast<uint8_t>(i % 16), i * 40 - 400, k * 10, 0});
  return s;
}

// Runs `work` and fails if it has not ended within ten seconds; then opens
// the pipe for writing, which ends any wait on its other end, so the test
// does not hang.
template <typename F>
void EndsWithoutAWriter(const std::string& fifo, F work) {
  auto done = std::async(std::launch::async, work);
  if (done.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
    ADD_FAILURE() << "still waiting on the named pipe " << fifo;
    const int fd = ::open(fifo.c_str(), O_WRONLY);
    if (fd >= 0) ::close(fd);
  }
  done.get();
}

TEST_F(Faults, NamedPipesAreRefusedNotWaitedOn) {
  const std::string pipe = dir / "pipe.qz";
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  TMainForm f(host, dir / "prog", {});
  // Command line, open dialog and drop all come here.
  EndsWithoutAWriter(pipe, [&] { EXPECT_FALSE(f.OpenTrajectory(pipe)); });
  ASSERT_FALSE(host.messages().empty());
  EXPECT_NE(host.messages().back().text.find("not a regular file"), std::string::npos) << host.messages().back().text;
  host.fileAnswers.push_back(pipe);
  EndsWithoutAWriter(pipe, [&] { f.OpenMenuClick(); });
  EXPECT_FALSE(f.TrajectoryOpen());

  // Pipes in the places of the settings, the sprite sheet and the colours:
  // passed over as missing files.
  Scenes(2).Write(dir / "t.qz");
  for (const char* name : {"t.cfg", "ball.bmp", "bondc.dat"}) ASSERT_EQ(::mkfifo((dir / name).c_str(), 0600), 0);
  EndsWithoutAWriter(dir / "t.cfg", [&] { EXPECT_TRUE(f.OpenTrajectory(dir / "t.qz")); });
  EXPECT_EQ(f.Traj.SceneCount, 2);
}

// A trajectory that is cut short after it was opened: the scene that cannot
// be read is reported, the animation stops, and the picture, caption and
// scene number stay those of the scene in memory.
TEST_F(Faults, ScenesCutAwayAfterOpeningAreReported) {
  const std::string path = dir / "t.qz";
  Scenes(10).Write(path);
  TMainForm f(host, dir / "prog", {path});
  ASSERT_EQ(f.Traj.SceneCount, 10);
  f.View.Scene = 3;
  f.RenderScene(true);
  const std::string caption = host.caption();
  const QImage picture = f.BackBitmap.copy();
  const int32_t x0 = f.Buf.AtomRecs[0].Y;

  const int64_t keep = f.Traj.HeaderBytes + 5 * f.Traj.SceneBytes + 3;
  std::filesystem::resize_file(path, static_cast<uintmax_t>(keep));
  host.promptAnswers.push_back("7");
  f.GotoMenuClick();
  EXPECT_TRUE(f.Buf.SceneReadFailed);
  ASSERT_FALSE(host.messages().empty());
  EXPECT_EQ(host.messages().back().text,
            "Scene 7 cannot be read from " + path + ".\nThe file may have been cut short or changed since it was opened.");
  EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
  EXPECT_EQ(f.View.Scene, 3);
  EXPECT_EQ(host.caption(), caption);
  EXPECT_EQ(f.BackBitmap, picture);
  EXPECT_EQ(f.Buf.AtomRecs[0].Y, x0);

  // The animation runs into the cut and stops there.
  f.View.Step = 1;
  host.SetTimerEnabled(true);
  for (int tick = 0; tick < 10 && host.TimerEnabled(); ++tick) f.AnimeTimerTimer();
  EXPECT_FALSE(host.TimerEnabled());
  EXPECT_EQ(f.View.Scene, 4);  // the last scene that could be read
  EXPECT_TRUE(f.Buf.SceneReadFailed);
  f.View.Scene = 2;
  f.RenderScene(true);
  EXPECT_FALSE(f.Buf.SceneReadFailed);
}

// A settings file is read no further than its first 64 KiB, with one warning.
TEST_F(Faults, HugeSettingsFilesAreReadOnlyInPart) {
  const std::string path = dir / "t.qz";
  Scenes(10).Write(path);
  {
    std::ofstream cfg(dir / "t.cfg", std::ios::binary);
    cfg << "scene : 6\n";
    for (int i = 0; i < 1 << 20; ++i) cfg << ":\n";
    cfg << "step : 3\n";
  }
  TMainForm f(host, dir / "prog", {path});
  EXPECT_EQ(f.View.Scene, 6);
  EXPECT_EQ(f.View.Step, 1);  // beyond the part read
  EXPECT_EQ(MessageTexts(), std::vector<std::string>{"cfg file is too long!\n\nOnly its first 65536 bytes are read."});

  // A file of exactly the limit is read whole, without a warning.
  {
    std::string text = "step : 2\n";
    text.resize(65536, '\n');
    std::ofstream(dir / "t.cfg", std::ios::binary) << text;
  }
  const size_t before = host.messages().size();
  ASSERT_TRUE(f.OpenTrajectory(path));
  EXPECT_EQ(f.View.Step, 2);
  EXPECT_EQ(host.messages().size(), before);
}

// A disk that fills up during a write: no partial file is left, and a file
// that was there keeps its bytes.
class FullDisk {
 public:
  explicit FullDisk(rlim_t bytes) {
    ::getrlimit(RLIMIT_FSIZE, &old_);
    oldHandler_ = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old_;
    small.rlim_cur = bytes;
    ::setrlimit(RLIMIT_FSIZE, &small);
  }
  ~FullDisk() {
    ::setrlimit(RLIMIT_FSIZE, &old_);
    ::signal(SIGXFSZ, oldHandler_);
  }

 private:
  rlimit old_{};
  sighandler_t oldHandler_;
};

TEST_F(Faults, WritesThatFailLeaveNoBrokenFile) {
  QImage picture(300, 200, QImage::Format_RGB32);
  uint32_t noise = 2463534242u;  // xorshift: a picture that does not compress
  for (int y = 0; y < 200; ++y)
    for (int x = 0; x < 300; ++x) {
      noise ^= noise << 13;
      noise ^= noise >> 17;
      noise ^= noise << 5;
      picture.setPixel(x, y, 0xff000000u | noise);
    }
  const std::string bmp = dir / "out.bmp", png = dir / "out.png", old = dir / "old.bmp";
  const std::string clear = dir / "clear.png", oldClear = dir / "old.png";
  std::ofstream(old, std::ios::binary) << "older";
  std::ofstream(oldClear, std::ios::binary) << "older";
  const QImage alpha = picture.convertToFormat(QImage::Format_ARGB32);
  std::string error;
  {
    FullDisk full(20000);
    EXPECT_FALSE(WriteBmp24(picture, bmp, error));
    EXPECT_NE(error.find(bmp), std::string::npos) << error;
    EXPECT_FALSE(WritePng(picture, png, 6, error));
    EXPECT_FALSE(WriteBmp24(picture, old, error));
    // --transparent: the reason of the failure, not the toolkit's "Unknown error".
    EXPECT_FALSE(WriteAlphaPng(alpha, clear, 6, error));
    EXPECT_EQ(error, "Cannot write " + clear + ": File too large");
    EXPECT_FALSE(WriteAlphaPng(alpha, oldClear, 6, error));
  }
  EXPECT_FALSE(std::filesystem::exists(bmp));
  EXPECT_FALSE(std::filesystem::exists(png));
  EXPECT_FALSE(std::filesystem::exists(clear));
  for (const std::string& path : {old, oldClear}) {
    std::ifstream in(path, std::ios::binary);
    EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "older") << path;
  }
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // prog/, old.bmp and old.png

  // Room enough: both written whole; a file in place of the old one.
  EXPECT_TRUE(WriteBmp24(picture, old, error)) << error;
  EXPECT_EQ(QImage(QString::fromStdString(old)).convertToFormat(QImage::Format_RGB32), picture);
  EXPECT_TRUE(WritePng(picture, png, 6, error)) << error;
  EXPECT_EQ(QImage(QString::fromStdString(png)).convertToFormat(QImage::Format_RGB32), picture);
  EXPECT_TRUE(WriteAlphaPng(alpha, oldClear, 6, error)) << error;
  EXPECT_EQ(QImage(QString::fromStdString(oldClear)).convertToFormat(QImage::Format_ARGB32), alpha);
  // A folder by that name is not replaced.
  std::filesystem::create_directories(dir / "folder.bmp");
  EXPECT_FALSE(WriteBmp24(picture, dir / "folder.bmp", error));
  EXPECT_TRUE(std::filesystem::is_directory(dir / "folder.bmp"));

  // Save BMP and animation frames on the full disk: a message, no file.
  Scenes(3).Write(dir / "t.qz");
  TMainForm f(host, dir / "prog", {dir / "t.qz"});
  {
    FullDisk full(20000);
    host.fileAnswers.push_back(dir / "saved.bmp");
    f.SaveBMPMenuClick();
    host.promptAnswers = {dir.path() + "/frames", std::string("0")};
    f.SaveAnimeMenuClick();
  }
  EXPECT_FALSE(std::filesystem::exists(dir / "saved.bmp"));
  EXPECT_FALSE(f.Opt.SaveAnime);
  EXPECT_TRUE(std::filesystem::is_empty(dir / "frames"));
  ASSERT_GE(host.messages().size(), 2u);
  EXPECT_NE(host.messages()[host.messages().size() - 2].text.find("saved.bmp"), std::string::npos);
}

// Save CFG on a full disk: the message names the file and the reason, and
// the settings saved before stay as they were, with nothing beside them.
TEST_F(Faults, SaveCFGOnAFullDiskKeepsTheOlderSettings) {
  Scenes(3).Write(dir / "t.qz");
  std::ofstream(dir / "t.cfg", std::ios::binary) << "scene : 2\n";
  TMainForm f(host, dir / "prog", {dir / "t.qz"});
  ASSERT_EQ(f.View.Scene, 2);
  {
    FullDisk full(100);  // Save CFG writes some 1,200 bytes
    f.SaveCFGMenuClick();
  }
  ASSERT_FALSE(host.messages().empty());
  EXPECT_EQ(host.messages().back().text, "Cannot write the settings to " + dir / "t.cfg" + ".\nFile too large");
  std::ifstream in(dir / "t.cfg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), "scene : 2\n");
  size_t files = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator(dir.path())) ++files;
  EXPECT_EQ(files, 3u);  // prog/, t.qz and t.cfg
  // With room, the whole state.
  const size_t before = host.messages().size();
  f.SaveCFGMenuClick();
  EXPECT_EQ(host.messages().size(), before);
  std::ifstream again(dir / "t.cfg", std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(again), {}).rfind("top    : ", 0), 0u);
}

}  // namespace
