// Simulation output opened directly: the option words, the cache's names,
// reuse, bound and folder checks, the converter's bytes and messages as
// qzconv gives them, a stopped conversion, and the form opening through it
// on a thread and in the batch modes' way.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "direct_open.h"
#include "file_names.h"
#include "fixtures.h"
#include "gzip_text.h"
#include "legend.h"
#include "viewer_fixture.h"

namespace {

using namespace orbvue;
using orbvue::testing::TempDir;
namespace fs = std::filesystem;

// Gives the whole file, byte for byte. A file that cannot be opened gives an empty string, so two
// missing files compare equal; where that matters, existence is compared as well.
std::string Read(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces what the file held. The stream is a temporary, closed at the end of the statement, so
// size and time are settled before the next call looks at them.
void Write(const std::string& path, const std::string& bytes) {
  std::ofstream(path, std::ios::binary) << bytes;
}

std::string Data(const std::string& name) { return std::string(QZ_SOURCE_DIR) + "/tests/data/" + name; }

// The files of a folder, by name.
std::vector<std::string> Names(const std::string& dir) {
  // With an error code given, a folder that does not exist yields an empty list and no exception.
  // The names are sorted because a folder is listed in no set order.
  std::vector<std::string> names;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(dir, ec)) names.push_back(e.path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

// Runs a command through the shell; its exit status, standard error in `err`.
int Shell(const std::string& command, std::string* err = nullptr) {
  // The process number keeps test programs running side by side from writing to the same file.
  const std::string errFile = fs::temp_directory_path() / ("direct-open-err-" + std::to_string(::getpid()));
  const int status = std::system((command + " 2>" + errFile).c_str());
  if (err) *err = Read(errFile);
  fs::remove(errFile);
  // std::system returns a wait status, not the exit code, which has to be taken out of it. A shell
  // ended by a signal gives -1.
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// A LAMMPS dump of `frames` frames of `atoms` atoms, 3.7 apart (no bond by
// any rule), of types 1 to `kinds` in turn.
std::string Dump(int frames, int atoms, int kinds = 2) {
  // Each frame is 9 header lines and one line per atom, a layout that the check of a line number
  // further down counts on.
  std::string s;
  char line[160];
  for (int f = 0; f < frames; ++f) {
    std::snprintf(line, sizeof line,
                  "ITEM: TIMESTEP\n%d\nITEM: NUMBER OF ATOMS\n%d\nITEM: BOX BOUNDS pp pp pp\n0 40\n0 40\n0 40\n"
                  "ITEM: ATOMS id type x y z\n",
                  100 * f, atoms);
    s += line;
    for (int i = 0; i < atoms; ++i) {
      // Digits of the index give the place: index 123 in frame 0 is x = 11.1, y = 7.4, z = 3.7,
      // with id 124 and, of two kinds, type 2. The 0.01 per frame makes the frames differ.
      std::snprintf(line, sizeof line, "%d %d %.4f %.4f %.4f\n", i + 1, 1 + i % kinds, 3.7 * (i % 10) + 0.01 * f,
                    3.7 * ((i / 10) % 10), 3.7 * ((i / 100) % 10));
      s += line;
    }
  }
  return s;
}

// Blanks and tabs part words unless quoted or escaped, touching quoted pieces join into one word,
// an empty pair of quotes is an empty word, and a backslash within single quotes stays as it is.
TEST(DirectOpen, OptionWordsSplitAsAShellSplitsThem) {
  struct Case {
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"", {}},
      {"  --color type\t--radius  type ", {"--color", "type", "--radius", "type"}},
      {"--elements '1=O, 2=H'", {"--elements", "1=O, 2=H"}},
      {"--elements \"1=O, 2=H\"", {"--elements", "1=O, 2=H"}},
      {"--colors a\\ b=1", {"--colors", "a b=1"}},
      {"--x ''", {"--x", ""}},
      {"--x \"a\\\"b\"'c'", {"--x", "a\"bc"}},
      {"--x 'a\\b'", {"--x", "a\\b"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_TRUE(SplitOptionWords(c.text, words, error)) << c.text;
    EXPECT_EQ(words, c.words) << c.text;
  }
  // In the last text the escaped quote belongs to the word, so the opening quote is still not
  // closed.
  for (const std::string bad : {"--x 'open", "--x \"open", "--x \"a\\\""}) {
    std::vector<std::string> words;
    std::string error;
    EXPECT_FALSE(SplitOptionWords(bad, words, error)) << bad;
    EXPECT_NE(error.find("not closed"), std::string::npos) << bad;
  }
}

// Each refused text is paired with words that its reason must contain. The reason must also fit on
// one line, even where the parser is the one that refuses.
TEST(DirectOpen, OptionsAreCheckedByTheConvertersOwnParser) {
  std::string why;
  EXPECT_TRUE(CheckConvertOptions(kDefaultConvertOptions, why)) << why;
  EXPECT_TRUE(CheckConvertOptions("", why)) << why;
  EXPECT_TRUE(CheckConvertOptions("--bonds none --format 32", why)) << why;
  const std::pair<std::string, std::string> refused[] = {
      {"--color purple", "purple"},
      {"--no-such-option", "no-such-option"},
      {"--help", "--help and --version convert nothing"},
      {"extra.txt", "file names are not conversion options"},
      {"--color 'type", "not closed"},
  };
  for (const auto& [text, words] : refused) {
    EXPECT_FALSE(CheckConvertOptions(text, why)) << text;
    EXPECT_NE(why.find(words), std::string::npos) << text << ": " << why;
    EXPECT_EQ(why.find('\n'), std::string::npos) << why;
  }
}

// Starts from one key and changes one part at a time, gathering the names that result. They must
// differ from the first and from one another, or an old conversion would be opened for a changed
// input.
TEST(DirectOpen, TheCacheNameFollowsPathSizeTimeOptionsAndRelease) {
  TempDir dir;
  const std::string input = dir / "run.lammpstrj";
  Write(input, Dump(1, 4));
  std::string error;
  CacheKey key;
  ASSERT_TRUE(CacheKeyOf(input, {"--color", "type"}, key, error)) << error;
  const std::string name = CacheFileName(key);
  // The name starts with the input's own file name, extension included, and ends in .qz, so that
  // it opens as a trajectory.
  EXPECT_EQ(name.rfind("run.lammpstrj-", 0), 0u) << name;
  EXPECT_EQ(LowerExtension(name), ".qz");
  CacheKey same;
  ASSERT_TRUE(CacheKeyOf(dir / "./run.lammpstrj", {"--color", "type"}, same, error));
  EXPECT_EQ(CacheFileName(same), name) << "the same file by another path";

  // Each change of the key gives another name.
  std::vector<std::string> names{name};
  // Copied from the first key again before each change, so that one part alone differs.
  CacheKey k = key;
  k.words = {"--color", "group"};
  names.push_back(CacheFileName(k));
  k = key;
  k.words = {"--color type"};  // one word is not two
  names.push_back(CacheFileName(k));
  k = key;
  k.release = "0.0/1";
  names.push_back(CacheFileName(k));
  // Touched: only the modification time changes.
  struct timespec times[2] = {{0, UTIME_OMIT}, {key.modifiedNs / 1000000000 + 5, 0}};
  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
  ASSERT_TRUE(CacheKeyOf(input, key.words, k, error));
  names.push_back(CacheFileName(k));
  // Grown, with its time set back.
  Write(input, Dump(1, 4) + " ");
  // Puts the first modification time back to the nanosecond, so the one byte added above is the
  // only difference.
  times[1] = {key.modifiedNs / 1000000000, key.modifiedNs % 1000000000};
  ASSERT_EQ(::utimensat(AT_FDCWD, input.c_str(), times, 0), 0);
  ASSERT_TRUE(CacheKeyOf(input, key.words, k, error));
  // Makes sure the time really was restored. Otherwise the name could differ by the time and say
  // nothing about the size.
  EXPECT_EQ(k.modifiedNs, key.modifiedNs);
  names.push_back(CacheFileName(k));
  std::sort(names.begin(), names.end());
  // On a sorted list unique() returns the end only when no two neighbours are equal, so this means
  // that six different names were made.
  EXPECT_EQ(std::unique(names.begin(), names.end()), names.end());

  EXPECT_FALSE(CacheKeyOf(dir / "missing.dump", {}, k, error));
  EXPECT_NE(error.find("missing.dump"), std::string::npos);
}

// A folder is accepted when it can be made private to this user or already is. A plain file, a
// folder open to others, a symbolic link and a relative path are refused, the first three with the
// path named in the message.
TEST(DirectOpen, ACacheFolderNotOfThisUsersOwnIsRefused) {
  TempDir dir;
  std::string error;
  // Made with its parents, for this user alone.
  const std::string made = dir / "a/b/orbvue";
  ASSERT_TRUE(PrepareCacheDir(made, error)) << error;
  struct stat st {};
  ASSERT_EQ(::stat(made.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
  EXPECT_TRUE(PrepareCacheDir(made, error)) << "an existing one of ours";

  Write(dir / "file", "x");
  ASSERT_EQ(::mkdir((dir / "open").c_str(), 0700), 0);
  // chmod is needed for this, as the mode given to mkdir is cut down by the process's umask.
  ASSERT_EQ(::chmod((dir / "open").c_str(), 0777), 0);
  // The link leads to the folder accepted above, so it can only be refused for being a link.
  fs::create_symlink(made, dir / "link");
  for (const std::string& bad : {dir / "file", dir / "open", dir / "link"}) {
    // Emptied so that a message left by the case before cannot satisfy the check.
    error.clear();
    EXPECT_FALSE(PrepareCacheDir(bad, error)) << bad;
    EXPECT_NE(error.find(bad), std::string::npos) << error;
  }
  EXPECT_FALSE(PrepareCacheDir("relative/orbvue", error));

  // A conversion into a refused folder says so and writes nothing.
  ConvertRequest r;
  r.input = Data("water_spce.dump");
  r.cacheDir = dir / "open";
  const ConvertResult result = ConvertToCache(r);
  EXPECT_EQ(result.status, ConvertResult::Status::Failed);
  EXPECT_NE(result.message.find(dir / "open"), std::string::npos) << result.message;
  EXPECT_TRUE(Names(dir / "open").empty());
}

// With a bound of 250, the 500 bytes lose c, a and d, in order of use, and end at 200. Stopping
// one earlier would leave 300. The file named in the call stays although it is the oldest, and a
// legend goes with its trajectory.
TEST(DirectOpen, TheCacheKeepsItsBoundDroppingTheLeastRecentlyUsed) {
  TempDir dir;
  // Five entries of 100 bytes, used at times 1 to 5 (e the oldest), each
  // with its legend; a file that is no trajectory is never counted.
  const char* order[] = {"e", "c", "a", "d", "b"};
  for (int i = 0; i < 5; ++i) {
    const std::string path = dir / (std::string(order[i]) + ".qz");
    Write(path, std::string(100, 'x'));
    Write(dir / (std::string(order[i]) + ".legend"), "1\tO\n");
    // The modification time stands for the last use; the access time is left alone.
    const struct timespec times[2] = {{0, UTIME_OMIT}, {1000 + i, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
  }
  Write(dir / "notes.txt", std::string(1000, 'n'));
  // e is the oldest but the one being opened.
  TrimCache(dir.path(), 250, dir / "e.qz");
  EXPECT_EQ(Names(dir.path()), (std::vector<std::string>{"b.legend", "b.qz", "e.legend", "e.qz", "notes.txt"}));
  // Were the 1000 bytes of notes.txt counted, the folder would be over this bound and something
  // would be dropped.
  TrimCache(dir.path(), 1000, dir / "b.qz");
  EXPECT_EQ(Names(dir.path()).size(), 5u) << "within the bound nothing goes";
}

// qzconv's own run of `input` with `options` into `out`; its standard error.
std::string Qzconv(const std::string& options, const std::string& input, const std::string& out, int expect = 0) {
  std::string err;
  EXPECT_EQ(Shell(std::string(QZCONV_EXE) + " " + options + " '" + input + "' '" + out + "' >/dev/null", &err), expect)
      << err;
  return err;
}

// Converts each input twice through the cache and once with the qzconv program. The first result
// must match the program's byte for byte, and the second must be the same file found again.
TEST(DirectOpen, ConvertsAsQzconvDoesAndReusesTheResult) {
  TempDir dir;
  struct Case {
    std::string input, options;
    bool given;
  };
  const Case cases[] = {
      {Data("water_spce.dump"), kDefaultConvertOptions, false},
      {Data("lammps_custom_xu.dump.gz"), kDefaultConvertOptions, false},
      {Data("ase_cu3au.xyz"), kDefaultConvertOptions, false},
      {Data("si_sw.dump"), "--color coordination --bonds auto", true},
      {Data("water_spce.dump"), "--elements '1=O,2=H' --color type --bonds auto", true},
  };
  for (const Case& c : cases) {
    ConvertRequest r;
    r.input = c.input;
    r.options = c.options;
    r.optionsGiven = c.given;
    // The cases share one folder. Two of them have the same input with different options, so the
    // later one also shows that it does not pick up the other's entry.
    r.cacheDir = dir / "cache";
    ConvertResult first = ConvertToCache(r);
    ASSERT_EQ(first.status, ConvertResult::Status::Ready) << c.input << ": " << first.message;
    EXPECT_FALSE(first.reused);
    EXPECT_EQ(first.notice, "") << c.input;
    EXPECT_EQ(FolderOf(first.trajectory), dir / "cache/");
    // The bytes and the legend of qzconv with the same options.
    const std::string theirs = dir / "theirs.qz";
    Qzconv(c.options, c.input, theirs);
    EXPECT_EQ(Read(first.trajectory), Read(theirs)) << c.input << " " << c.options;
    // Compared apart from the contents, since Read gives an empty string for a missing file as
    // well as for an empty one.
    EXPECT_EQ(fs::exists(qz::LegendPath(first.trajectory)), fs::exists(dir / "theirs.legend")) << c.input;
    EXPECT_EQ(Read(qz::LegendPath(first.trajectory)), Read(dir / "theirs.legend")) << c.input;
    // qzconv may write no legend for the next input, and one left from this case would then be
    // taken for its result.
    fs::remove(dir / "theirs.legend");

    // Again: found, not converted (a write would give the file a new inode).
    struct stat before {}, after {};
    ASSERT_EQ(::stat(first.trajectory.c_str(), &before), 0);
    const ConvertResult second = ConvertToCache(r);
    ASSERT_EQ(second.status, ConvertResult::Status::Ready);
    EXPECT_TRUE(second.reused);
    EXPECT_EQ(second.trajectory, first.trajectory);
    ASSERT_EQ(::stat(second.trajectory.c_str(), &after), 0);
    EXPECT_EQ(before.st_ino, after.st_ino);
  }
  // Nothing but trajectories and legends is left behind.
  for (const std::string& name : Names(dir / "cache")) {
    const std::string ext = LowerExtension(name);
    EXPECT_TRUE(ext == ".qz" || ext == ".legend") << name;
  }
}

// The default options may be given up when the input does not allow them; options the user gave
// may not. The same input therefore succeeds with a notice in the first half and fails in the
// second.
TEST(DirectOpen, DefaultsThatCannotBeHadFallBackToQzconvsOwn) {
  TempDir dir;
  // More kinds than the table of cut-offs by pairs of kinds takes.
  const std::string input = dir / "kinds.dump";
  // 1025 atoms of 1025 kinds give every atom a type of its own, one kind more than the limit of
  // 1024.
  Write(input, Dump(2, 1025, 1025));
  ConvertRequest r;
  r.input = input;
  r.cacheDir = dir / "cache";
  const ConvertResult result = ConvertToCache(r);
  ASSERT_EQ(result.status, ConvertResult::Status::Ready) << result.message;
  EXPECT_NE(result.notice.find("--bonds auto takes at most 1024 kinds"), std::string::npos) << result.notice;
  // The comma operator runs qzconv first and then yields the path, so the file exists by the time
  // it is read.
  EXPECT_EQ(Read(result.trajectory), Read((Qzconv("", input, dir / "plain.qz"), dir / "plain.qz")));
  // Options given are kept to: the same file fails with them.
  r.options = kDefaultConvertOptions;
  r.optionsGiven = true;
  const ConvertResult given = ConvertToCache(r);
  EXPECT_EQ(given.status, ConvertResult::Status::Failed);
  EXPECT_FALSE(given.message.empty());
}

TEST(DirectOpen, AFailedConversionGivesQzconvsMessageAndKeepsNothing) {
  TempDir dir;
  const std::string bad = dir / "bad.dump";
  std::string text = Dump(2, 4);
  // The search from the end finds the second frame's atom, leaving the first frame good. The
  // replacement has the same length and moves no line.
  text.replace(text.rfind("3 1"), 3, "3 x");  // atom 3 of the second frame
  Write(bad, text);
  // Three ways to fail: a type that is no number, and two prepared inputs that qzconv refuses as
  // well, with exit status 1.
  for (const std::string& input : {bad, Data("lammps_count_changes.dump"), Data("lammps_triclinic.dump")}) {
    ConvertRequest r;
    r.input = input;
    r.cacheDir = dir / "cache";
    const ConvertResult result = ConvertToCache(r);
    ASSERT_EQ(result.status, ConvertResult::Status::Failed) << input;
    EXPECT_FALSE(result.usage);
    // qzconv's lines without its name: the fault of the default options'
    // run, which qzconv's own defaults would meet too or sooner.
    std::string theirs = Qzconv(kDefaultConvertOptions, input, dir / "x.qz", 1);
    std::string expected;
    // Builds the expected text from qzconv's errors: warnings are left out, the 8 characters of
    // "qzconv: " are cut off, and the lines are joined without a final newline. It relies on each
    // line of the output ending in a newline.
    for (size_t p = 0; p < theirs.size();) {
      size_t end = theirs.find('\n', p);
      std::string line = theirs.substr(p, end - p);
      p = end + 1;
      if (line.rfind("qzconv: warning: ", 0) == 0) continue;
      expected += (expected.empty() ? "" : "\n") + line.substr(line.rfind("qzconv: ", 0) == 0 ? 8 : 0);
    }
    EXPECT_EQ(result.message, expected) << input;
    EXPECT_NE(result.message.find(input), std::string::npos) << result.message;
    // Names whatever was left behind, as a bare check for an empty folder would not tell which
    // file it was.
    for (const std::string& name : Names(dir / "cache")) ADD_FAILURE() << input << " left " << name;
  }
  // The line of the bad number is named.
  ConvertRequest r;
  r.input = bad;
  r.cacheDir = dir / "cache";
  EXPECT_NE(ConvertToCache(r).message.find("line 25"), std::string::npos);
}

// The flag is set either before the conversion starts, when no progress may be reported, or from
// the first progress call, after which no second one may come. Both ways end as Stopped, not
// Failed, with an empty cache folder.
TEST(DirectOpen, AStoppedConversionLeavesNothing) {
  TempDir dir;
  // Larger than one read of the converter: it stops between two.
  const std::string input = dir / "big.dump";
  Write(input, Dump(3, 30000));
  // Guards the premise of the test: a smaller input could be read in one go, leaving no point
  // between two reads at which to stop.
  ASSERT_GT(fs::file_size(input), size_t{2} << 20);
  for (const bool atOnce : {true, false}) {
    std::atomic<bool> stop{atOnce};
    int calls = 0;
    ConvertRequest r;
    r.input = input;
    r.cacheDir = dir / "cache";
    r.stop = &stop;
    r.progress = [&](double part) {
      EXPECT_GE(part, 0.0);
      EXPECT_LE(part, 1.0);
      ++calls;
      stop = true;
    };
    const ConvertResult result = ConvertToCache(r);
    EXPECT_EQ(result.status, ConvertResult::Status::Stopped) << atOnce << " " << result.message;
    EXPECT_EQ(calls, atOnce ? 0 : 1);
    // The text after << is worked out only if the check fails, so front() is not called on an
    // empty list.
    EXPECT_TRUE(Names(dir / "cache").empty()) << Names(dir / "cache").front();
  }
}

// The form over a headless host, its conversions kept in the test's folder.
class DirectOpenForm : public orbvue::testing::ViewerTest<> {
 protected:
  // The cache folder is set before a test starts its form, which keeps the conversions out of the
  // user's own cache.
  DirectOpenForm() : ViewerTest(200, 160) { options.cacheDir = dir / "cache"; }
  // Runs what the conversion posts until it has ended.
  void Finish() {
    // Waits at most 3000 times 10 ms, about 30 seconds, so a conversion that hangs fails the test
    // instead of blocking it. The posted work runs here, on the test's thread.
    for (int i = 0; i < 3000 && form->Converting(); ++i)
      if (host.WaitForPosted(std::chrono::milliseconds(10))) host.RunPosted();
    // A failed ASSERT leaves only this function, so the test that called it goes on and has to
    // check the outcome itself.
    ASSERT_FALSE(form->Converting());
  }
};

TEST_F(DirectOpenForm, TheWindowConvertsOnAThreadAndThenOpens) {
  const std::string input = dir / "run.lammpstrj";
  // Copied so that the settings beside the input lie in the test's own folder and the name shown
  // in the captions is known.
  fs::copy_file(Data("water_spce.dump"), input);
  Start({});
  // False means only that nothing is open yet. The caption changes at once, before any posted work
  // has run, and the trajectory appears after Finish().
  EXPECT_FALSE(form->OpenTrajectory(input)) << "opened later";
  EXPECT_TRUE(form->Converting());
  EXPECT_EQ(host.caption(), "Converting run.lammpstrj: 0%");
  Finish();
  ASSERT_TRUE(form->TrajectoryOpen()) << LastMessage();
  // The form goes by the input's name for caption and settings, while the data is read from the
  // converted file in the cache.
  EXPECT_EQ(form->Traj.FileName, input);
  EXPECT_EQ(FolderOf(form->Traj.DataFileName), dir / "cache/");
  EXPECT_EQ(form->Traj.SceneCount, 4);
  // Scenes are counted from 0 in the caption, so 4 scenes show as 0/3.
  EXPECT_EQ(host.caption().rfind(input + "   0/3   ", 0), 0u) << host.caption();
  EXPECT_EQ(host.appTitle(), "run.lammpstrj");
  EXPECT_EQ(form->SettingsFileName(), dir / "run.cfg");
  EXPECT_TRUE(host.messages().empty()) << LastMessage();
  // The legend written beside the conversion labels the colours.
  EXPECT_EQ(form->Traj.LegendFile, qz::LegendFound::Read);
  EXPECT_EQ(form->LegendLabel(form->Buf.AtomRecs[0].ColorCode), "type 1");
}

TEST_F(DirectOpenForm, EscStopsTheConversionAndKeepsTheTrajectoryOpenBefore) {
  const std::string input = dir / "big.dump";
  // Large enough that the conversion should still be running when Esc is pressed.
  Write(input, Dump(3, 30000));
  orbvue::testing::TrajectorySpec spec;
  spec.sceneAtoms = {{{1, 0, 0, 0}}};
  Open(spec, "before.qz");
  ASSERT_TRUE(form->TrajectoryOpen());
  const std::string caption = host.caption();
  EXPECT_FALSE(form->OpenTrajectory(input));
  ASSERT_TRUE(form->Converting());
  // The character 0x1b is Esc. The conversion has to be over when this call returns, not some time
  // later.
  form->FormKeyPress(U'\x1b');
  EXPECT_FALSE(form->Converting());
  EXPECT_EQ(host.caption(), caption);
  // What it posted before it stopped changes nothing.
  host.RunPosted();
  EXPECT_EQ(host.caption(), caption);
  EXPECT_EQ(form->Traj.FileName, dir / "before.qz");
  EXPECT_TRUE(form->TrajectoryOpen());
  // A .qz is let pass here; any other extension counts as a leftover.
  for (const std::string& name : Names(dir / "cache"))
    EXPECT_EQ(LowerExtension(name), ".qz") << "a temporary left: " << name;
  EXPECT_TRUE(host.messages().empty()) << LastMessage();
}

TEST_F(DirectOpenForm, AFailedConversionIsOneMessageAndTheOpenTrajectoryStays) {
  orbvue::testing::TrajectorySpec spec;
  spec.sceneAtoms = {{{1, 0, 0, 0}}};
  Open(spec, "before.qz");
  EXPECT_FALSE(form->OpenTrajectory(Data("lammps_count_changes.dump")));
  Finish();
  // One message and no more, and the trajectory opened before it must still be the current one.
  ASSERT_EQ(host.messages().size(), 1u);
  EXPECT_EQ(host.messages()[0].icon, MessageIcon::Stop);
  EXPECT_NE(LastMessage().find("lammps_count_changes.dump"), std::string::npos) << LastMessage();
  EXPECT_EQ(form->Traj.FileName, dir / "before.qz");
}

TEST_F(DirectOpenForm, BatchOpensAtOnceWithTheSettingsBesideTheInput) {
  // The conversion then runs inside Start(), so the trajectory is open when that returns and
  // Finish() is not needed.
  options.convertInForeground = true;
  struct Case {
    std::string name, settings;
  };
  // A compressed file keeps the settings of what it holds.
  const Case cases[] = {{"run.lammpstrj", "run.cfg"}, {"run.lammpstrj.gz", "run.cfg"}, {"water.dump.GZ", "water.cfg"}};
  for (const Case& c : cases) {
    const std::string input = dir / c.name;
    const std::string text = Read(Data("water_spce.dump"));
    // LowerExtension ignores case, so the .GZ input is compressed too and has to be recognised as
    // such by the form.
    Write(input, LowerExtension(c.name) == ".gz" ? qz::testing::Gzip(text) : text);
    Write(dir / c.settings, "scene : 2\n");
    Start({input});
    ASSERT_TRUE(form->TrajectoryOpen()) << c.name << ": " << LastMessage();
    EXPECT_EQ(form->SettingsFileName(), dir / c.settings);
    // The scene comes from the settings file, so a 2 shows that the file was found and read, and
    // not merely named.
    EXPECT_EQ(form->View.Scene, 2) << c.name;
    fs::remove(dir / c.settings);
  }
  // A trajectory keeps its own rule.
  orbvue::testing::TrajectorySpec spec;
  spec.sceneAtoms = {{{1, 0, 0, 0}}};
  Open(spec, "t.qz.gz");
  // Here only the last extension is replaced, giving t.qz.cfg, whereas run.lammpstrj.gz above lost
  // both and gave run.cfg.
  EXPECT_EQ(form->SettingsFileName(), dir / "t.qz.cfg");
}

// Goes through the sources by rank: the defaults, then the start-up settings, then the command
// line over those settings. Each Start() makes the form anew, so the changed settings are read
// again.
TEST_F(DirectOpenForm, OptionsComeFromTheCommandLineElseTheStartupSettings) {
  options.convertInForeground = true;
  const std::string input = dir / "w.dump";
  fs::copy_file(Data("water_spce.dump"), input);
  // The converter puts the atoms of type 1 (O) first.
  auto colours = [&] {
    return std::vector<int>{form->Buf.AtomRecs.front().ColorCode, form->Buf.AtomRecs.back().ColorCode};
  };
  Start({input});
  const auto byType = colours();
  EXPECT_NE(byType[0], byType[1]) << "O and H by type";
  EXPECT_GT(form->Traj.BondTotal, 0);
  Write(dir / "prog/orbvue.cfg", "convert options : --color group --bonds none\n");
  Start({input});
  // Bonds and colours both change, so both options of the settings line are seen to arrive.
  EXPECT_EQ(form->Traj.BondTotal, 0);
  EXPECT_NE(colours(), byType);
  // The command line's over the settings'.
  options.convertOptions = "--color type --bonds auto";
  Start({input});
  EXPECT_GT(form->Traj.BondTotal, 0);
  EXPECT_EQ(colours(), byType);
  Write(dir / "prog/orbvue.cfg", "convert options : --color purple\n");
  // Taken away again, or the command line's options would hide the bad ones in the settings.
  options.convertOptions.reset();
  Start({input});
  EXPECT_FALSE(form->TrajectoryOpen());
  // Wrong options are told apart from an input that cannot be converted, and nothing is opened.
  EXPECT_TRUE(form->ConversionOptionsWrong);
  EXPECT_NE(LastMessage().find("purple"), std::string::npos) << LastMessage();
}

#ifdef ORBVUE_EXE
// Runs the built program itself. One picture is exported from qzconv's file and one straight from
// the compressed dump, and the two must be the same bytes.
TEST(DirectOpenProgram, ExportOfACompressedDumpIsThePictureOfItsConversion) {
  TempDir dir;
  // Sends the program's cache into the test's folder; the program adds its own orbvue folder below
  // it. The / binds tighter than the +, so the path is complete before the strings are joined.
  const std::string env = "XDG_CACHE_HOME='" + dir / "cache" + "' ";
  const std::string input = Data("lammps_custom_xu.dump.gz");
  Qzconv(kDefaultConvertOptions, input, dir / "run.qz");
  std::string err;
  ASSERT_EQ(Shell(env + ORBVUE_EXE " --export '" + dir / "a.png" + "' --size 120x90 --scene 2 '" + dir / "run.qz" + "'",
                &err),
            0)
      << err;
  ASSERT_EQ(Shell(env + ORBVUE_EXE " --export '" + dir / "b.png" + "' --size 120x90 --scene 2 '" + input + "'", &err), 0)
      << err;
  // Standard error goes to a file in these runs, not to a terminal, so no percentages may appear
  // in it.
  EXPECT_EQ(err.find('%'), std::string::npos) << "no progress on a file: " << err;
  EXPECT_EQ(Read(dir / "a.png"), Read(dir / "b.png"));
  EXPECT_EQ(Names(dir / "cache/orbvue").size(), 2u);  // the trajectory and its legend

  // A wrong --convert is a wrong command line.
  EXPECT_EQ(Shell(env + ORBVUE_EXE " --info --convert '--color purple' '" + input + "'", &err), 2);
  EXPECT_NE(err.find("--convert \"--color purple\""), std::string::npos) << err;
  // A failed conversion: qzconv's message, status 1.
  EXPECT_EQ(Shell(env + ORBVUE_EXE " --info '" + Data("lammps_triclinic.dump") + "'", &err), 1);
  EXPECT_NE(err.find("lammps_triclinic.dump"), std::string::npos) << err;
}
#endif

}  // namespace
