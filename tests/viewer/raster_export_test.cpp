/*
 * Tests how the main form puts its picture on the clipboard, into a BMP file and into a numbered
 * series of animation frames. Answers to prompts are queued before the click that asks for them,
 * and for frame saving the folder comes before the start number. The same menu click switches
 * frame saving on and off, so queued answers are used only when saving is off at that moment.
 * Results are read back from the disk, from the host's caption, items and messages, and from the
 * form's fields.
 */
#include <QImage>

#include <filesystem>

#include <gtest/gtest.h>

#include "fixtures.h"
#include "viewer_fixture.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
using orbvue::testing::TrajectorySpec;
namespace fs = std::filesystem;

class RasterExport : public orbvue::testing::ViewerTest<> {
 protected:
  RasterExport() : ViewerTest(320, 200) {}
  // With the default three scenes the atom sits at x = 0, 100 and 200, so each step changes the
  // picture, and the scene time of 0.5 makes the caption's time change with it.
  TMainForm& Open(int scenes = 3) {
    TrajectorySpec s;
    s.sceneTime = 0.5;
    for (int k = 0; k < scenes; ++k) s.sceneAtoms.push_back({{3, 100 * k, 0, 0}});
    return ViewerTest::Open(s);
  }
};

TEST_F(RasterExport, CopyAndSaveTheShownPicture) {
  TMainForm f(host, dir / "prog", {});
  f.CopyBMPMenuClick();  // works before any trajectory
  EXPECT_EQ(host.clipboardImage().size(), QSize(320, 200));
  EXPECT_TRUE(host.clipboardImage() == f.BackBitmap);

  TMainForm& g = Open();
  // The timer has to run before the save, or the check that the save stopped it would pass for
  // nothing.
  host.SetTimerEnabled(true);
  host.fileAnswers.push_back(dir / "pic.bmp");
  g.SaveBMPMenuClick();
  EXPECT_FALSE(host.TimerEnabled());
  QImage back(QString::fromStdString(dir / "pic.bmp"), "BMP");
  ASSERT_FALSE(back.isNull());
  EXPECT_EQ(back.size(), QSize(320, 200));
  EXPECT_EQ(back.depth(), 32);  // Qt reads 24-bit files into 32-bit images
  for (int y = 0; y < 200; y += 7)
    for (int x = 0; x < 320; x += 5) ASSERT_EQ(back.pixel(x, y), g.BackBitmap.pixel(x, y)) << x << "," << y;
  // The file itself: 24 bits per pixel, rows padded to four bytes.
  std::ifstream in(dir / "pic.bmp", std::ios::binary);
  std::vector<unsigned char> bytes((std::istreambuf_iterator<char>(in)), {});
  // 54 is the 14-byte file header plus the 40-byte info header. A shorter file ends the test here,
  // which keeps the index 28 below in range.
  ASSERT_GE(bytes.size(), 54u);
  EXPECT_EQ(bytes[28], 24);
  // Three bytes for each of 320 pixels make 960 per row, already a multiple of four, so no padding
  // is added: 54 + 960 x 200 = 192054 bytes.
  EXPECT_EQ(bytes.size(), 54u + 960u * 200u);
  // Cancel writes nothing; an unwritable name says so.
  g.SaveBMPMenuClick();
  host.fileAnswers.push_back(dir / "missing/pic.bmp");
  g.SaveBMPMenuClick();
  EXPECT_NE(LastMessage().find(dir / "missing/pic.bmp"), std::string::npos);
  EXPECT_EQ(host.messages().back().icon, MessageIcon::Stop);
}

TEST_F(RasterExport, AnimationFramesAreNumberedFromTheStart) {
  TMainForm& f = Open();
  const std::string frames = dir / "frames";
  Answer(frames);
  // Switching on writes the shown scene at once under this number, so 0005.bmp exists before any
  // step and the first step writes 0006.bmp.
  Answer("5");
  f.SaveAnimeMenuClick();
  EXPECT_TRUE(fs::exists(frames + "/0005.bmp"));
  EXPECT_TRUE(f.Opt.SaveAnime);
  EXPECT_TRUE(host.Checked("SaveAnimeMenu"));
  for (const char* item : {"OpenMenu", "SaveBMPMenu", "CopyEMFMenu", "SaveGRAMenu"}) EXPECT_FALSE(host.Enabled(item, true)) << item;
  EXPECT_EQ(host.caption(), dir / "t.qz" + "   0/2   0.0ps   0005.bmp");
  f.StepMenuClick();
  EXPECT_TRUE(fs::exists(frames + "/0006.bmp"));
  EXPECT_EQ(host.caption(), dir / "t.qz" + "   1/2   0.5ps   0006.bmp");
  f.FormPaint();  // a repaint writes nothing
  EXPECT_FALSE(fs::exists(frames + "/0007.bmp"));
  QImage frame(QString::fromStdString(frames + "/0006.bmp"));
  EXPECT_EQ(frame.pixel(160 + 5, 100), f.BackBitmap.pixel(165, 100));

  // Off: caption with two decimals and ps, items back.
  f.SaveAnimeMenuClick();
  EXPECT_FALSE(f.Opt.SaveAnime);
  EXPECT_EQ(host.caption(), dir / "t.qz" + "   1/2   0.50ps");
  for (const char* item : {"OpenMenu", "SaveBMPMenu", "CopyEMFMenu", "SaveGRAMenu"}) EXPECT_TRUE(host.Enabled(item)) << item;
  f.StepMenuClick();
  EXPECT_FALSE(fs::exists(frames + "/0007.bmp"));

  struct Case {
    const char* start;
    const char* file;
  };
  // A negative start is raised to 0. Four digits are the least width, not a limit, so 10000 keeps
  // its five.
  const Case cases[] = {{"-3", "0000.bmp"}, {"10000", "10000.bmp"}};
  for (const auto& c : cases) {
    Answer(frames);
    Answer(c.start);
    f.SaveAnimeMenuClick();
    EXPECT_TRUE(fs::exists(frames + "/" + c.file)) << c.start;
    // Switches saving off again; otherwise the click in the next round would end the saving
    // instead of asking for a folder and number.
    f.SaveAnimeMenuClick();
  }
}

TEST_F(RasterExport, FrameSavingRefusalsAndFailures) {
  TMainForm& f = Open();
  const std::string before = f.Traj.AnimeDir;
  EXPECT_EQ(before, dir / "Anime");
  Answer(std::nullopt);  // cancel at "Directry"
  f.SaveAnimeMenuClick();
  EXPECT_EQ(f.Traj.AnimeDir, before);
  EXPECT_EQ(host.prompts.back(), "Directry");
  Answer(dir / "new");
  Answer(std::nullopt);  // cancel at "Start File Number"
  f.SaveAnimeMenuClick();
  // The folder is stored and created as soon as the first prompt is answered, so cancelling the
  // second one does not undo it.
  EXPECT_EQ(f.Traj.AnimeDir, dir / "new");
  EXPECT_TRUE(fs::is_directory(dir / "new"));
  EXPECT_FALSE(f.Opt.SaveAnime);
  Answer(dir / "new");
  Answer("abc");
  f.SaveAnimeMenuClick();
  EXPECT_EQ(LastMessage(), "Input only integer!");
  EXPECT_FALSE(f.Opt.SaveAnime);
  EXPECT_TRUE(fs::is_empty(dir / "new"));
  // A folder that cannot be made: the first frame fails, saving stays off.
  Answer(dir / "no/such/folder");
  Answer("3");
  f.SaveAnimeMenuClick();
  EXPECT_FALSE(f.Opt.SaveAnime);
  // The number moves on only after a frame is written: the failed frame leaves it at 3.
  EXPECT_EQ(f.View.AnimeFrameNo, 3);
  // Saving that breaks later is reported once and switched off.
  Answer(dir / "gone");
  Answer("0");
  f.SaveAnimeMenuClick();
  ASSERT_TRUE(f.Opt.SaveAnime);
  fs::remove_all(dir / "gone");
  // Counted beforehand because earlier refusals left messages too. The first step fails, reports
  // and switches saving off; the second has nothing to save and adds no message.
  const size_t messages = host.messages().size();
  f.StepMenuClick();
  f.StepMenuClick();
  EXPECT_EQ(host.messages().size(), messages + 1);
  EXPECT_FALSE(f.Opt.SaveAnime);
  EXPECT_TRUE(host.Enabled("OpenMenu"));
}

TEST_F(RasterExport, OpeningTurnsFrameSavingOff) {
  TMainForm& f = Open();
  Answer(dir / "frames");
  Answer("0");
  f.SaveAnimeMenuClick();
  ASSERT_TRUE(f.Opt.SaveAnime);
  // Frame 0 is already written and the next number is 1, so a scene saved during the reopening
  // would show up as 0001.bmp.
  f.HandleDroppedFile({dir / "t.qz"});
  EXPECT_FALSE(f.Opt.SaveAnime);
  EXPECT_TRUE(host.Enabled("OpenMenu"));
  EXPECT_TRUE(host.Enabled("SaveBMPMenu"));
  EXPECT_FALSE(fs::exists(dir / "frames/0001.bmp"));
  EXPECT_EQ(f.View.AnimeFrameNo, 1);  // not reset
}

}  // namespace
