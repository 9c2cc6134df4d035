// orbvue's command line: every option in the mode it belongs to, and every
// kind of wrong command line refused with its reason.
#include <cstdio>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "cli.h"
#include "fixtures.h"
#include "headless_host.h"
#include "mainunit.h"

namespace {

using namespace orbvue;
using Action = CommandLine::Action;

// The fields of an accepted command line that differ from a plain window start.
std::string Digest(const CommandLine& c) {
  // A default-built command line is the yardstick: a field is printed where it differs from this
  // one, so the expected strings stay short, and an option that changes a field it should leave
  // alone shows up as extra text. A changed default in CommandLine moves the yardstick with it.
  const CommandLine d;
  std::ostringstream s;
  // The mode is printed even for a plain start, so no digest is empty. The rows below expect one
  // number per mode: 1 for the window, 2 for --render, 4 for --export, 8 for --info and 16 for
  // --movie.
  s << "mode=" << c.mode;
  if (c.file != d.file) s << " file=" << c.file;
  // Names after the first are kept apart from the main file, in the order given: f.qz g.qz becomes
  // "file=f.qz extra=g.qz". The rows expect extra files in the window mode alone; --info with two
  // files is refused further down.
  for (const auto& f : c.extraFiles) s << " extra=" << f;
  if (c.target != d.target) s << " target=" << c.target;
  if (c.format != d.format) s << " format=" << c.format;
  if (c.cfg != d.cfg) s << " cfg=" << c.cfg;
  // Brackets mark where a line begins and ends, so a lost or added blank is seen. The lines are
  // printed in stored order, which lets a row check that repeated --set options keep the order of
  // the command line.
  for (const auto& l : c.settings) s << " set=[" << l << "]";
  // Both ends are printed as soon as one differs from its default. A single number sets both, so
  // "4" gives 4..4, while "4-" leaves the end open and gives 4..-1.
  if (c.first != d.first || c.last != d.last) s << " scenes=" << c.first << ".." << c.last;
  if (c.step != d.step) s << " step=" << c.step;
  if (c.scene != d.scene) s << " scene=" << c.scene;
  // The flag decides here, not a comparison with the defaults, so a size typed by the user is
  // printed even if it equals the default width and height.
  if (c.sizeGiven) s << " size=" << c.width << "x" << c.height;
  // The flag is needed beside the comparison for a number that is given but equals the default.
  // The row with --start-number 0 expects "start=0", so an explicit 0 must stay distinguishable
  // from no option at all.
  if (c.startNumber != d.startNumber || c.startNumberGiven) s << " start=" << c.startNumber;
  // There is no flag for this field, so a given level shows only if the default lies outside the
  // levels tested. The rows expect both png-level=0 and png-level=9 to be printed, so neither may
  // become the default.
  if (c.pngLevel != d.pngLevel) s << " png-level=" << c.pngLevel;
  if (c.nameByScene) s << " by-scene";
  if (c.overwrite) s << " overwrite";
  if (c.transparent) s << " transparent";
  if (c.colorBalls) s << " color-balls";
  if (c.json) s << " json";
  if (c.fps != d.fps) s << " fps=" << c.fps;
  // An empty string stands for no --fit at all. The option without a value must therefore be
  // stored as its meaning, box, or the digest could not tell the two apart.
  if (!c.fit.empty()) s << " fit=" << c.fit;
  // As with the PNG level, the default has to differ from a given value to be told from it: the
  // rows expect 1, 2, 3 and 4 each to be printed, so the default cannot be one of the four
  // accepted factors.
  if (c.antialias != d.antialias) s << " antialias=" << c.antialias;
  if (c.legend) s << " legend";
  if (!c.timeUnit.empty()) s << " time-unit=[" << c.timeUnit << "]";
  return s.str();
}

// Puts a command line into failure messages with each argument in its own brackets, so blanks and
// empty arguments remain visible: --time-unit followed by an empty string reads "[--time-unit][]".
std::string Joined(const std::vector<std::string>& args) {
  std::string s;
  for (const auto& a : args) s += "[" + a + "]";
  return s;
}

// Each row is parsed and its digest compared as one whole string. That checks the options given
// and, at the same time, that the other digested fields kept their defaults. A new CommandLine
// field is covered only once Digest prints it.
TEST(CommandLine, AcceptsEveryOptionInItsMode) {
  struct Case {
    std::vector<std::string> args;
    std::string digest;
  };
  // The expected text follows the order of the lines in Digest, not that of the arguments. For
  // example f.qz --export a.PNG --scene 3 --transparent gives "mode=4 file=f.qz target=a.PNG
  // scene=3 transparent", and --fps, though typed before --scenes, is printed after the size. The
  // files named are not created by this test: parsing has to accept a trajectory name without
  // opening it.
  const Case cases[] = {
      {{}, "mode=1"},
      {{"f.qz"}, "mode=1 file=f.qz"},
      {{"f.qz", "g.qz"}, "mode=1 file=f.qz extra=g.qz"},
      {{"--", "-odd.qz"}, "mode=1 file=-odd.qz"},
      {{"--render", "out", "f.qz"}, "mode=2 file=f.qz target=out"},
      {{"--render=out", "--scenes=3-7", "--step=2", "--size=64x48", "--format=png", "f.qz"},
       "mode=2 file=f.qz target=out format=png scenes=3..7 step=2 size=64x48"},
      {{"--render", "out", "--scenes", "4", "f.qz"}, "mode=2 file=f.qz target=out scenes=4..4"},
      {{"--render", "out", "--scenes", "4-", "f.qz"}, "mode=2 file=f.qz target=out scenes=4..-1"},
      {{"--render", "out", "--start-number", "100", "--overwrite", "f.qz"},
       "mode=2 file=f.qz target=out start=100 overwrite"},
      {{"--render", "out", "--start-number", "0", "f.qz"}, "mode=2 file=f.qz target=out start=0"},
      {{"--render", "out", "--name-by-scene", "--format", "png", "--transparent", "f.qz"},
       "mode=2 file=f.qz target=out format=png by-scene transparent"},
      {{"f.qz", "--export", "a.PNG", "--scene", "3", "--transparent"},
       "mode=4 file=f.qz target=a.PNG scene=3 transparent"},
      {{"--export", "a.emf", "--color-balls", "--size", "10x20", "f.qz"},
       "mode=4 file=f.qz target=a.emf size=10x20 color-balls"},
      {{"--export", "a.gra", "f.qz"}, "mode=4 file=f.qz target=a.gra"},
      {{"--export", "a.png", "--png-level", "9", "f.qz"}, "mode=4 file=f.qz target=a.png png-level=9"},
      {{"--render", "o", "--format", "png", "--png-level=0", "f.qz"}, "mode=2 file=f.qz target=o format=png png-level=0"},
      {{"--export", "a.bmp", "f.qz"}, "mode=4 file=f.qz target=a.bmp"},
      {{"--info", "f.qz"}, "mode=8 file=f.qz"},
      {{"--info", "--json", "--scene=0", "f.qz"}, "mode=8 file=f.qz scene=0 json"},
      {{"--movie", "m.mp4", "--fps", "12.5", "--scenes", "0-9", "--step", "3", "--size", "11x9", "f.qz"},
       "mode=16 file=f.qz target=m.mp4 scenes=0..9 step=3 size=11x9 fps=12.5"},
      {{"--movie", "m.webm", "f.qz"}, "mode=16 file=f.qz target=m.webm"},
      {{"--movie", "m.gif", "f.qz"}, "mode=16 file=f.qz target=m.gif"},
      {{"--info", "--set", "alpha : 30", "--set=MAGNIFICATION:2", "--set", "hide mol color : 1,3-5", "f.qz"},
       "mode=8 file=f.qz set=[alpha : 30] set=[MAGNIFICATION:2] set=[hide mol color : 1,3-5]"},
      {{"--export", "a.bmp", "--set", "thickness : 4", "f.qz"}, "mode=4 file=f.qz target=a.bmp set=[thickness : 4]"},
      {{"--render", "out", "--size", "8192x1", "f.qz"}, "mode=2 file=f.qz target=out size=8192x1"},
      {{"--info", "-"}, "mode=8 file=-"},
      // --fit's value may be left out; a word after it other than box or
      // atoms is no value of its own, and the value of another option stays
      // that option's.
      {{"--export", "a.png", "--fit", "f.qz"}, "mode=4 file=f.qz target=a.png fit=box"},
      {{"--export", "a.png", "f.qz", "--fit"}, "mode=4 file=f.qz target=a.png fit=box"},
      {{"--export", "a.emf", "--fit", "atoms", "f.qz"}, "mode=4 file=f.qz target=a.emf fit=atoms"},
      {{"--render", "o", "--fit", "box", "f.qz"}, "mode=2 file=f.qz target=o fit=box"},
      {{"--movie", "m.mp4", "--fit=atoms", "f.qz"}, "mode=16 file=f.qz target=m.mp4 fit=atoms"},
      {{"--export", "a.png", "--set", "fit on open : 1", "--fit", "f.qz"},
       "mode=4 file=f.qz target=a.png set=[fit on open : 1] fit=box"},
      {{"--export", "a.png", "--fit", "--", "atoms"}, "mode=4 file=atoms target=a.png fit=box"},
      {{"--render", "o", "--antialias", "1", "f.qz"}, "mode=2 file=f.qz target=o antialias=1"},
      {{"--export", "a.BMP", "--antialias", "4", "f.qz"}, "mode=4 file=f.qz target=a.BMP antialias=4"},
      {{"--export", "a.png", "--transparent", "--antialias=2", "f.qz"}, "mode=4 file=f.qz target=a.png transparent antialias=2"},
      {{"--movie", "m.webm", "--antialias", "3", "f.qz"}, "mode=16 file=f.qz target=m.webm antialias=3"},
      {{"--export", "a.gra", "--legend", "f.qz"}, "mode=4 file=f.qz target=a.gra legend"},
      {{"--render", "o", "--legend", "--time-unit", "tau", "f.qz"}, "mode=2 file=f.qz target=o legend time-unit=[tau]"},
      {{"--movie", "m.mp4", "--time-unit=\xc2\xb5s", "--legend", "f.qz"},
       "mode=16 file=f.qz target=m.mp4 legend time-unit=[\xc2\xb5s]"},
      {{"--export", "a.png", "--transparent", "--legend", "f.qz"}, "mode=4 file=f.qz target=a.png transparent legend"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    // EXPECT rather than ASSERT lets the remaining rows run after a failure. The parser's own
    // error text is added, since a refused row is explained by it better than by its digest.
    EXPECT_EQ(cl.action, Action::Run) << Joined(c.args) << " " << cl.error;
    EXPECT_EQ(Digest(cl), c.digest) << Joined(c.args);
  }
}

// Both options must win over a command line that is otherwise incomplete: --render out and --info
// without a trajectory would be refused if help or version were not asked for.
TEST(CommandLine, HelpAndVersionNeedNothingElse) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"--render", "out", "--help"}, {"f.qz", "-h"}})
    EXPECT_EQ(ParseCommandLine(args).action, Action::Help) << Joined(args);
  EXPECT_EQ(ParseCommandLine({"--version"}).action, Action::Version);
  EXPECT_EQ(ParseCommandLine({"--info", "--version"}).action, Action::Version);
  // Searching backwards from position 0 can match only at the very start, so this tests the prefix
  // and leaves the version that follows free to change.
  EXPECT_EQ(VersionText().rfind("orbvue (Orbvue) ", 0), 0u);
  // The help names every option the parser knows.
  const std::string help = HelpText();
  // The list is kept by hand, so an option added to the parser has to be added here too before its
  // place in the help is checked.
  for (const char* option : {"--render", "--export", "--movie", "--info", "--scenes", "--step", "--scene", "--size",
                             "--format", "--png-level", "--start-number", "--name-by-scene", "--overwrite", "--transparent",
                             "--color-balls", "--fit", "--antialias", "--fps", "--json", "--atom", "--cfg", "--set",
                             "--legend", "--time-unit", "--help", "--version"})
    EXPECT_NE(help.find(option), std::string::npos) << option;
}

TEST(CommandLine, RefusesWithAReason) {
  // Real files are needed because --cfg is checked while parsing. The directory holds a readable
  // s.cfg and a folder of a similar name, and missing.cfg is deliberately left out, which gives
  // one case for each outcome.
  orbvue::testing::TempDir dir;
  // The stream is a temporary, closed at the end of this statement, so the text is on disk before
  // the parser looks at the file.
  std::ofstream(dir / "s.cfg") << "alpha : 3\n";
  std::filesystem::create_directory(dir / "folder.cfg");
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // Messages are compared in full, so rewording one in the parser means changing its rows here. An
  // option of another mode "does not go with" the mode given, but "needs" one when there is none.
  // Where two things are wrong, the row fixes which is reported: -v alone names the unknown
  // option, not the missing trajectory. --render followed by --info has no value, yet --scenes
  // followed by -3 takes -3 as its value and refuses that.
  const Case cases[] = {
      // Unknown options and forms.
      {{"--rendr", "out", "f.qz"}, "unknown option '--rendr' (did you mean --render?)"},
      {{"-v"}, "unknown option '-v'"},
      {{"-x", "f.qz"}, "unknown option '-x'"},
      {{"--window", "f.qz"}, "unknown option '--window'"},
      // Options outside their mode.
      {{"--render", "out", "--scene", "1", "f.qz"}, "--scene does not go with --render (only with --export or --info)"},
      {{"--info", "--scenes", "1", "f.qz"}, "--scenes does not go with --info (only with --render or --movie)"},
      {{"--scenes", "1-2", "f.qz"}, "--scenes needs --render or --movie"},
      {{"--info", "--fit", "f.qz"}, "--fit does not go with --info (only with --render, --export or --movie)"},
      {{"--export", "a.png", "--fit=sphere", "f.qz"}, "--fit takes box or atoms, not 'sphere'"},
      {{"--size", "10x10", "f.qz"}, "--size needs --render, --export or --movie"},
      {{"--cfg", "x.cfg", "f.qz"}, "--cfg needs --render, --export, --info or --movie"},
      {{"--set", "alpha : 1", "f.qz"}, "--set needs --render, --export, --info or --movie"},
      {{"--info", "--size", "1x1", "f.qz"}, "--size does not go with --info (only with --render, --export or --movie)"},
      {{"--export", "a.png", "--overwrite", "f.qz"}, "--overwrite does not go with --export (only with --render)"},
      {{"--export", "a.png", "--json", "f.qz"}, "--json does not go with --export (only with --info)"},
      {{"--render", "o", "--fps", "10", "f.qz"}, "--fps does not go with --render (only with --movie)"},
      {{"--movie", "m.mp4", "--transparent", "f.qz"},
       "--transparent does not go with --movie (only with --render or --export)"},
      {{"--render", "o", "--color-balls", "f.qz"}, "--color-balls does not go with --render (only with --export)"},
      {{"--info", "--format", "png", "f.qz"}, "--format does not go with --info (only with --render)"},
      {{"--info", "--legend", "f.qz"}, "--legend does not go with --info (only with --render, --export or --movie)"},
      {{"--legend", "f.qz"}, "--legend needs --render, --export or --movie"},
      {{"--info", "--time-unit", "s", "f.qz"},
       "--time-unit does not go with --info (only with --render, --export or --movie)"},
      {{"--export", "a.png", "--time-unit", "", "f.qz"},
       "--time-unit takes a unit's name without control characters or blanks at its ends, not ''"},
      {{"--export", "a.png", "--time-unit", "t\tau", "f.qz"},
       "--time-unit takes a unit's name without control characters or blanks at its ends, not 't\tau'"},
      {{"--export", "a.png", "--time-unit", " ps", "f.qz"},
       "--time-unit takes a unit's name without control characters or blanks at its ends, not ' ps'"},
      {{"--movie", "m.gif", "--start-number", "3", "f.qz"},
       "--start-number does not go with --movie (only with --render)"},
      // Modes.
      {{"--render", "o", "--export", "a.png", "f.qz"}, "--render and --export cannot be used together"},
      {{"--info", "--info", "f.qz"}, "--info is given twice"},
      {{"--render"}, "--render needs a value: --render DIR"},
      {{"--render", "--info", "f.qz"}, "--render needs a value: --render DIR"},
      {{"--info=1", "f.qz"}, "--info takes no value"},
      {{"--render=", "f.qz"}, "--render needs a name"},
      // Values.
      {{"--export", "a.jpg", "f.qz"}, "--export writes .bmp, .png, .emf or .gra files, not .jpg"},
      {{"--export", "noext", "f.qz"}, "--export writes .bmp, .png, .emf or .gra files, not 'noext'"},
      {{"--movie", "m.avi", "f.qz"}, "--movie writes .mp4, .webm or .gif files, not .avi"},
      {{"--render", "o", "--scenes", "5-2", "f.qz"}, "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '5-2'"},
      {{"--render", "o", "--scenes", "-3", "f.qz"}, "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '-3'"},
      {{"--render", "o", "--scenes", "a-b", "f.qz"}, "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not 'a-b'"},
      // A negative LAST is no open end, in either mode.
      {{"--render", "o", "--scenes", "5--6", "f.qz"}, "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '5--6'"},
      {{"--render", "o", "--scenes", "5--1", "f.qz"}, "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '5--1'"},
      {{"--movie", "m.mp4", "--scenes", "5--6", "f.qz"},
       "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '5--6'"},
      {{"--movie", "m.gif", "--scenes", "0--1", "f.qz"},
       "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '0--1'"},
      {{"--render", "o", "--scenes", "99999999999", "f.qz"},
       "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '99999999999'"},
      {{"--render", "o", "--step", "0", "f.qz"}, "--step takes a whole number of at least 1, not '0'"},
      {{"--export", "a.bmp", "--scene", "-1", "f.qz"}, "--scene takes a scene number, 0 or more, not '-1'"},
      {{"--export", "a.bmp", "--scene", "1.5", "f.qz"}, "--scene takes a scene number, 0 or more, not '1.5'"},
      {{"--export", "a.bmp", "--size", "0x10", "f.qz"}, "--size takes WxH, each 1 to 8192 pixels, not '0x10'"},
      {{"--export", "a.bmp", "--size", "8193x10", "f.qz"}, "--size takes WxH, each 1 to 8192 pixels, not '8193x10'"},
      {{"--export", "a.bmp", "--size", "640*480", "f.qz"}, "--size takes WxH, each 1 to 8192 pixels, not '640*480'"},
      {{"--render", "o", "--format", "jpg", "f.qz"}, "--format is bmp or png, not 'jpg'"},
      {{"--render", "o", "--format", "png", "--png-level", "10", "f.qz"}, "--png-level needs a whole number from 0 to 9"},
      {{"--render", "o", "--png-level", "3", "f.qz"}, "--png-level needs PNG pictures"},
      {{"--export", "a.bmp", "--png-level", "3", "f.qz"}, "--png-level needs PNG pictures"},
      {{"--movie", "m.mp4", "--png-level", "3", "f.qz"}, "--png-level does not go with --movie (only with --render or --export)"},
      {{"--render", "o", "--start-number", "-1", "f.qz"}, "--start-number takes a whole number, 0 or more, not '-1'"},
      {{"--render", "o", "--start-number", "2", "--name-by-scene", "f.qz"},
       "--start-number and --name-by-scene cannot be used together"},
      {{"--render", "o", "--transparent", "f.qz"}, "--transparent needs PNG pictures: add --format png"},
      {{"--export", "a.bmp", "--transparent", "f.qz"}, "--transparent needs a .png picture"},
      {{"--render", "o", "--antialias", "0", "f.qz"}, "--antialias takes a whole number from 1 to 4, not '0'"},
      {{"--render", "o", "--antialias", "5", "f.qz"}, "--antialias takes a whole number from 1 to 4, not '5'"},
      {{"--movie", "m.gif", "--antialias", "two", "f.qz"}, "--antialias takes a whole number from 1 to 4, not 'two'"},
      {{"--export", "a.emf", "--antialias", "2", "f.qz"}, "--antialias needs a .bmp or .png picture"},
      {{"--export", "a.GRA", "--antialias", "1", "f.qz"}, "--antialias needs a .bmp or .png picture"},
      {{"--info", "--antialias", "2", "f.qz"}, "--antialias does not go with --info (only with --render, --export or --movie)"},
      {{"--movie", "m.mp4", "--fps", "0", "f.qz"}, "--fps takes a number above 0 and at most 1000, not '0'"},
      {{"--movie", "m.mp4", "--fps", "ten", "f.qz"}, "--fps takes a number above 0 and at most 1000, not 'ten'"},
      {{"--info", "--cfg", dir / "missing.cfg", "f.qz"},
       "cannot read settings file " + dir / "missing.cfg" + ": No such file or directory"},
      {{"--info", "--cfg", dir / "folder.cfg", "f.qz"},
       "cannot read settings file " + dir / "folder.cfg" + ": not a plain file"},
      {{"--info", "--set", "alpha 30", "f.qz"}, "--set takes one settings line \"KEY : VALUE\", not 'alpha 30'"},
      {{"--info", "--set", "alpah : 30", "f.qz"}, "--set: 'alpah' is not a settings key (see the README for the keys)"},
      // Files.
      {{"--info"}, "a trajectory file is needed"},
      {{"--render", "o"}, "a trajectory file is needed"},
      {{"--info", "f.qz", "g.qz"}, "only one trajectory file can be given"},
  };
  for (const Case& c : cases) {
    const CommandLine cl = ParseCommandLine(c.args);
    EXPECT_EQ(cl.action, Action::Refuse) << Joined(c.args);
    EXPECT_EQ(cl.error, c.error) << Joined(c.args);
  }
  // The counterpart to the two --cfg refusals: the same arguments with a readable plain file are
  // accepted, so those rows fail because of the file and not because of the option.
  EXPECT_EQ(ParseCommandLine({"--info", "--cfg", dir / "s.cfg", "f.qz"}).action, Action::Run);
}

// --set knows exactly the keys the settings reader applies: those Save CFG
// writes ("fit on open" and "smooth" only while on), and "thickness", read after a
// slice switch.
TEST(CommandLine, SettingsKeysAreTheReadersKeys) {
  orbvue::testing::TempDir dir;
  orbvue::testing::TrajectorySpec spec;
  // One scene with one atom is enough, as only the settings are looked at; the form needs an open
  // trajectory so that the settings file gets its name, t.cfg beside t.qz.
  spec.sceneAtoms = {{{1, 0, 0, 0}}};
  spec.Write(dir / "t.qz");
  HeadlessHost host(500, 400);
  TMainForm form(host, dir.path(), {dir / "t.qz"});
  // These settings have to be in place before the save below, since the keys it writes are what
  // the parser's list is compared with. A key written only under some condition needs that
  // condition set up here.
  form.View.FitOnOpen = true;
  form.View.Smooth = 2;
  form.Opt.Legend = true;
  form.View.TimeUnit = "tau";
  form.SaveCFGMenuClick();
  std::ifstream saved(dir / "t.cfg");
  std::vector<std::string> written;
  for (std::string line; std::getline(saved, line);) {
    if (line.empty()) continue;
    // The key is what stands before the first colon, less the blanks that pad it: "time(off=0) :
    // 1" gives "time(off=0)". A line without a colon would be taken whole and make the comparison
    // fail, not be passed over.
    std::string key = line.substr(0, line.find(':'));
    while (!key.empty() && key.back() == ' ') key.pop_back();
    written.push_back(key);
  }
  std::vector<std::string> keys = SettingsKeys();
  // Save CFG does not write this key, so it is taken out of the copy before the lists are
  // compared. The loop at the end asks for the list afresh and so still tries it.
  std::erase(keys, std::string("thickness"));
  // Comparing vectors checks order and number as well as names: SettingsKeys must list the keys in
  // the order Save CFG writes them, and a key missing, added or repeated on one side fails.
  EXPECT_EQ(keys, written);
  for (const std::string& key : SettingsKeys()) {
    std::string upper = key;
    // The cast to unsigned char comes first because toupper is undefined for negative values other
    // than EOF, which a plain char can hold.
    for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    // Each key is tried in capitals, such as "ALPHA : 1", to show that case does not matter. The
    // value is the same 1 throughout, as it is the key that is being tested.
    EXPECT_EQ(ParseCommandLine({"--info", "--set", upper + " : 1", "f.qz"}).action, Action::Run) << key;
  }
}

}  // namespace
