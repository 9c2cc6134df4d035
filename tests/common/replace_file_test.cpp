#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "replace_file.h"

namespace {

namespace fs = std::filesystem;
using qz::ReplaceFile;

class ReplaceFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("replace_file_test." + std::to_string(::getpid()));
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }
  static std::string Read(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }
  static void Put(const std::string& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

TEST_F(ReplaceFileTest, TheTargetChangesOnlyAtTheCommit) {
  const std::string path = Path("out.bin");
  Put(path, "older");
  ::chmod(path.c_str(), 0640);
  {
    ReplaceFile f;
    ASSERT_TRUE(f.Open(path, ReplaceFile::NonPlain::Refuse)) << f.reason();
    ASSERT_TRUE(f.Write("new bytes", 9));
    ASSERT_TRUE(f.WriteAt(0, "N", 1));
    EXPECT_EQ(Read(path), "older");  // still the old file while it is written
    EXPECT_EQ(Names().size(), 2u);
    ASSERT_TRUE(f.Commit()) << f.reason();
  }
  EXPECT_EQ(Read(path), "New bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
  struct stat st {};
  ASSERT_EQ(::stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);  // the permissions of the file it replaced

  // Abandoned, or dropped unfinished: the old file stays, no other is left.
  {
    ReplaceFile f;
    ASSERT_TRUE(f.Open(path, ReplaceFile::NonPlain::Refuse));
    f.Write("x", 1);
    f.Abandon();
    ReplaceFile g;
    ASSERT_TRUE(g.Open(Path("new.bin"), ReplaceFile::NonPlain::Refuse));
    g.Write("y", 1);
  }
  EXPECT_EQ(Read(path), "New bytes");
  EXPECT_EQ(Names(), std::vector<std::string>{"out.bin"});
}

TEST_F(ReplaceFileTest, LinksAreFollowedAndWhatCannotBeReplacedIsRefused) {
  Put(Path("real.bin"), "old");
  fs::create_symlink("real.bin", dir_ / "link.bin");
  ReplaceFile f;
  ASSERT_TRUE(f.Open(Path("link.bin"), ReplaceFile::NonPlain::Refuse));
  f.Write("new", 3);
  ASSERT_TRUE(f.Commit());
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.bin"));
  EXPECT_EQ(Read(Path("real.bin")), "new");

  fs::create_directory(dir_ / "folder.bin");
  EXPECT_FALSE(f.Open(Path("folder.bin"), ReplaceFile::NonPlain::WriteInPlace));
  EXPECT_EQ(f.reason(), "Is a directory");
  EXPECT_FALSE(f.Open(Path("missing/x.bin"), ReplaceFile::NonPlain::Refuse));
  EXPECT_EQ(f.reason(), "No such file or directory");
  if (::geteuid() != 0) {  // root may write anything
    Put(Path("locked.bin"), "keep");
    ::chmod(Path("locked.bin").c_str(), 0444);
    EXPECT_FALSE(f.Open(Path("locked.bin"), ReplaceFile::NonPlain::Refuse));
    EXPECT_EQ(f.reason(), "Permission denied");
  }
}

TEST_F(ReplaceFileTest, NamedPipesAreRefusedOrWrittenOnlyWhileSomeoneReads) {
  const std::string pipe = Path("pipe.bmp");
  ASSERT_EQ(::mkfifo(pipe.c_str(), 0600), 0);
  ReplaceFile f;
  EXPECT_FALSE(f.Open(pipe, ReplaceFile::NonPlain::Refuse));
  EXPECT_EQ(f.reason(), "it is not a plain file");
  // Nobody reads: refused at once instead of waiting for ever.
  EXPECT_FALSE(f.Open(pipe, ReplaceFile::NonPlain::WriteInPlace));
  EXPECT_EQ(f.reason(), "it is a named pipe that no program reads");

  std::string got;
  std::thread reader([&] { got = Read(pipe); });
  bool opened = false;
  for (int i = 0; i < 500 && !opened; ++i) {  // until the reader has the pipe open
    opened = f.Open(pipe, ReplaceFile::NonPlain::WriteInPlace);
    if (!opened) ::usleep(2000);
  }
  ASSERT_TRUE(opened);
  EXPECT_TRUE(f.inPlace());
  EXPECT_TRUE(f.Write("through", 7));
  EXPECT_FALSE(f.WriteAt(0, "T", 1));
  EXPECT_EQ(f.reason(), "it cannot seek (a pipe)");
  EXPECT_TRUE(f.Commit());
  reader.join();
  EXPECT_EQ(got, "through");
  EXPECT_EQ(Names(), std::vector<std::string>{"pipe.bmp"});
}

TEST_F(ReplaceFileTest, AFailedWriteLeavesTheOlderFile) {
  const std::string path = Path("big.bin");
  Put(path, "older");
  rlimit old {};
  ::getrlimit(RLIMIT_FSIZE, &old);
  const sighandler_t oldHandler = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = old;
  small.rlim_cur = 4096;
  ::setrlimit(RLIMIT_FSIZE, &small);
  ReplaceFile f;
  const bool opened = f.Open(path, ReplaceFile::NonPlain::Refuse);
  const std::string block(10000, 'x');
  const bool written = opened && f.Write(block.data(), block.size());
  ::setrlimit(RLIMIT_FSIZE, &old);
  ::signal(SIGXFSZ, oldHandler);
  ASSERT_TRUE(opened);
  EXPECT_FALSE(written);
  EXPECT_EQ(f.reason(), "File too large");
  f.Abandon();
  EXPECT_EQ(Read(path), "older");
  EXPECT_EQ(Names(), std::vector<std::string>{"big.bin"});
}

// A child writes, then is ended by a signal: the file it was writing is
// removed, or, when it asked for that, given its name.
TEST_F(ReplaceFileTest, ATerminatingSignalRemovesOrCommitsWhatIsOpen) {
  for (const bool commit : {false, true}) {
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
      const std::string path = Path("signalled.bin");
      Put(path, "older");
      const pid_t child = ::fork();
      ASSERT_GE(child, 0);
      if (child == 0) {
        qz::CleanUpOnSignals();
        ReplaceFile f;
        if (!f.Open(path, ReplaceFile::NonPlain::Refuse) || !f.Write("partial", 7)) ::_exit(3);
        f.CommitOnSignal(commit);
        ::kill(::getpid(), signal);
        ::_exit(4);  // not reached: the signal ends the child
      }
      int status = 0;
      ASSERT_EQ(::waitpid(child, &status, 0), child);
      ASSERT_TRUE(WIFSIGNALED(status)) << status;
      EXPECT_EQ(WTERMSIG(status), signal);
      EXPECT_EQ(Read(path), commit ? "partial" : "older");
      EXPECT_EQ(Names(), std::vector<std::string>{"signalled.bin"});
    }
  }
}

// Threads that open, write and commit files one after the other, and a
// signal that comes at any moment: the handler runs on one thread while the
// others go on until the process ends, so a file a thread creates at any
// time, even after the clean-up has begun, must not stay.
TEST_F(ReplaceFileTest, NoTemporaryFileOutlivesASignalThatComesAtAnyMoment) {
  for (int round = 0; round < 40; ++round) {
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      qz::CleanUpOnSignals();
      auto writeOnAndOn = [this](const std::string& path) {
        for (;;) {
          ReplaceFile f;
          if (f.Open(path, ReplaceFile::NonPlain::Refuse) && f.Write("picture", 7)) f.Commit();
        }
      };
      std::thread other(writeOnAndOn, Path("b.bin"));
      writeOnAndOn(Path("a.bin"));
    }
    // Both threads at work, then the signal a little later each round.
    while (!fs::exists(dir_ / "a.bin") || !fs::exists(dir_ / "b.bin")) std::this_thread::yield();
    std::this_thread::sleep_for(std::chrono::microseconds(37 * round));
    ::kill(child, SIGTERM);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    ASSERT_EQ(Names(), (std::vector<std::string>{"a.bin", "b.bin"})) << "round " << round;
    fs::remove(dir_ / "a.bin");
    fs::remove(dir_ / "b.bin");
  }
}

}  // namespace
