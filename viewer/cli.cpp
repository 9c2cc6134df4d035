/*
 * Turns the program's arguments into a CommandLine, or into a refusal with its reason, and
 * supplies the usage, help and version texts. ParseCommandLine first rewrites --fit through
 * WithFitValue, has qz::cli::Parse match the result against kOptions, answers help and version,
 * and leaves the rest to TakeValues, which checks the values and fills the fields. One table
 * serves the parsing, the --fit rewriting and the option list of the help, so the three agree on
 * names. Refusals are returned as text rather than printed, and a caller has to look at action
 * before it uses the other fields.
 */
#include "cli.h"

#include <sys/stat.h>

#include <cerrno>
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <span>

#include "direct_open.h"
#include "file_names.h"
#include "mainunit.h"
#include "options.h"
#include "qz_version.h"

namespace orbvue {

namespace {

// Each mode is a bit of its own, so the sets are plain sums: 2 + 4 + 8 + 16 = 30 here, and 22 for
// kPictures, which leaves out --info because it draws nothing. A new batch mode has to be added
// here to get --cfg, --set and --convert.
constexpr unsigned kBatch = kModeRender | kModeExport | kModeInfo | kModeMovie;
constexpr unsigned kPictures = kModeRender | kModeExport | kModeMovie;

// A row with .mode selects that mode, while .modes lists the modes a row may be used in. A row
// with a .value takes an argument, and WithFitValue relies on that too. A new option needs a row
// here, a step in TakeValues that reads it by the same name, and a place in the handwritten
// kSynopsis.
constexpr qz::cli::Option kOptions[] = {
    {.name = "render", .value = "DIR", .help = "draw scenes into DIR as numbered pictures", .mode = kModeRender},
    {.name = "export", .value = "OUT", .help = "one picture of one scene: .bmp, .png, .emf or .gra", .mode = kModeExport},
    {.name = "info", .help = "print the trajectory's facts", .mode = kModeInfo},
    {.name = "movie", .value = "OUT", .help = "a movie through ffmpeg: .mp4, .webm or .gif", .mode = kModeMovie},
    {.name = "scenes", .value = "FIRST-LAST", .help = "scenes to draw, from 0: N, FIRST-LAST or FIRST- (default all)",
     .modes = kModeRender | kModeMovie},
    {.name = "step", .value = "K", .help = "draw every K-th scene (default 1)", .modes = kModeRender | kModeMovie},
    {.name = "scene", .value = "N", .help = "the scene, from 0 (default: the settings' scene)",
     .modes = kModeExport | kModeInfo},
    {.name = "size", .value = "WxH", .help = "picture size in pixels (default: the settings', else 500x400)",
     .modes = kPictures},
    {.name = "format", .value = "bmp|png", .help = "picture format (default bmp, 24-bit)", .modes = kModeRender},
    {.name = "png-level", .value = "L", .help = "PNG compression, 0 (none, fastest) to 9 (smallest; default 1)",
     .modes = kModeRender | kModeExport},
    {.name = "start-number", .value = "N", .help = "number of the first picture (default 0)", .modes = kModeRender},
    {.name = "name-by-scene", .help = "name each picture by its scene number", .modes = kModeRender},
    {.name = "overwrite", .help = "draw into a folder that already holds pictures", .modes = kModeRender},
    {.name = "transparent", .help = "PNG with a transparent background", .modes = kModeRender | kModeExport},
    {.name = "fit", .value = "box|atoms",
     .help = "zoom and centre so that the box (or the atoms drawn) fills the picture; --fit alone: box",
     .modes = kPictures},
    {.name = "antialias", .value = "K",
     .help = "smooth edges: draw K times larger and average each K x K block; 1 (as drawn) to 4, "
             "not for .emf or .gra",
     .modes = kPictures},
    {.name = "color-balls", .help = "metafile and GRA balls coloured from ball.dat (default white)",
     .modes = kModeExport},
    {.name = "legend", .help = "draw the legend box: a ball and a label for each colour shown", .modes = kPictures},
    {.name = "time-unit", .value = "TEXT", .help = "the unit the time text names (default: the legend's, else ps)",
     .modes = kPictures},
    {.name = "fps", .value = "N", .help = "movie frames per second (default 25)", .modes = kModeMovie},
    {.name = "json", .help = "print the facts as JSON", .modes = kModeInfo},
    {.name = "atom", .value = "N", .help = "the facts of atom N (from 1) of the scene in place of the trajectory's",
     .modes = kModeInfo},
    {.name = "cfg", .value = "FILE", .help = "settings to read in place of the trajectory's own", .modes = kBatch},
    {.name = "set", .value = "\"KEY : VALUE\"", .help = "one settings line, after the file's (repeatable)",
     .modes = kBatch, .repeatable = true},
    {.name = "convert", .value = "\"OPTIONS\"",
     .help = "qzconv's options for simulation output opened directly (default: --color type --radius type "
             "--bonds auto --format 32)",
     .modes = kModeWindow | kBatch, .optionsValue = true},
    {.name = "help", .shortName = 'h', .help = "print this help and exit"},
    {.name = "version", .help = "print the version and exit"},
};

constexpr const char* kSynopsis =
    "usage: orbvue [--convert \"OPTIONS\"] [FILE.qz | SIMULATION-OUTPUT]\n"
    "       orbvue --render DIR [--scenes FIRST-LAST] [--step K] [--size WxH] [--format bmp|png]\n"
    "                      [--png-level L] [--start-number N | --name-by-scene] [--overwrite]\n"
    "                      [--transparent] [--fit [box|atoms]] [--antialias K] [--legend]\n"
    "                      [--time-unit TEXT] FILE.qz\n"
    "       orbvue --export OUT.bmp|png|emf|gra [--scene N] [--size WxH] [--png-level L]\n"
    "                      [--transparent] [--color-balls] [--fit [box|atoms]] [--antialias K]\n"
    "                      [--legend] [--time-unit TEXT] FILE.qz\n"
    "       orbvue --movie OUT.mp4|webm|gif [--fps N] [--scenes FIRST-LAST] [--step K] [--size WxH]\n"
    "                      [--fit [box|atoms]] [--antialias K] [--legend] [--time-unit TEXT] FILE.qz\n"
    "       orbvue --info [--json] [--scene N] [--atom N] FILE.qz\n"
    "       orbvue --help | --version\n"
    "The batch modes also take --cfg FILE and --set \"KEY : VALUE\".\n"
    "Every mode opens simulation output (a LAMMPS dump, XYZ, XTC, TRR, DCD, qzconv's text\n"
    "input; gzip- or zstd-compressed or not) in place of FILE.qz: it is converted with\n"
    "qzconv's code into a cached trajectory first.\n";

constexpr const char* kDescription =
    "\n"
    "Without options, opens FILE.qz (a trajectory written by qzconv) in the viewer window.\n"
    "The other modes need no display. They open FILE.qz as the window does, with the\n"
    "settings file beside it (or --cfg FILE, then every --set line), and report problems\n"
    "on standard error with exit status 1; a wrong command line gives status 2.\n"
    "--render writes 0000.bmp, 0001.bmp, ... into DIR (created when missing; a folder that\n"
    "already holds pictures needs --overwrite). --movie pipes the pictures into ffmpeg.\n"
    "\n"
    "Options:\n";

// Keeps values within 32 bits, so the cast loses nothing where long is no wider: 2147483648 is
// refused. On failure value is left as it was.
bool Integer(const std::string& text, long& value) {
  long long v = 0;
  if (!qz::cli::ParseInteger(text, v) || v < INT32_MIN || v > INT32_MAX) return false;
  value = static_cast<long>(v);
  return true;
}

// Checks the values the table cannot: returns the reason of a refusal, or "".
std::string TakeValues(const qz::cli::Parsed& p, CommandLine& c) {
  // Mode and target come first because later checks read them, and --format has to be taken before
  // --png-level and --transparent, which test c.format. The first bad value ends the function and
  // leaves c partly filled; ParseCommandLine then marks it as a refusal.
  c.mode = p.mode;
  if (const std::string* v = p.Value("render")) c.target = *v;
  if (const std::string* v = p.Value("export")) c.target = *v;
  if (const std::string* v = p.Value("movie")) c.target = *v;
  if (c.Batch() && c.mode != kModeInfo && c.target.empty()) return "--" + std::string(p.modeOption->name) + " needs a name";

  if (c.mode == kModeExport) {
    const std::string ext = LowerExtension(c.target);
    if (ext != ".bmp" && ext != ".png" && ext != ".emf" && ext != ".gra")
      return "--export writes .bmp, .png, .emf or .gra files, not " + (ext.empty() ? "'" + c.target + "'" : ext);
  }
  if (c.mode == kModeMovie) {
    const std::string ext = LowerExtension(c.target);
    if (ext != ".mp4" && ext != ".webm" && ext != ".gif")
      return "--movie writes .mp4, .webm or .gif files, not " + (ext.empty() ? "'" + c.target + "'" : ext);
  }

  if (const std::string* v = p.Value("scenes")) {
    // The search starts at the second character so that a leading minus stays with its number:
    // "-5" counts as having no dash, reads as -5 and is refused below. "10-20" splits at index 2
    // into 10 and 20; "10-" ends at its dash, which sets last to -1.
    const size_t dash = v->find('-', 1);
    bool ok;
    if (dash == std::string::npos) {
      ok = Integer(*v, c.first);
      c.last = c.first;
    } else {
      // A LAST written out is a scene number: "5--6" is no range, and its
      // -6 must not pass for the open end (-1 inside).
      ok = Integer(v->substr(0, dash), c.first) &&
           (dash + 1 == v->size() ? (c.last = -1, true) : Integer(v->substr(dash + 1), c.last) && c.last >= 0);
    }
    // The order test leaves out the open end, whose -1 would otherwise count as smaller than
    // FIRST. A LAST beyond the trajectory passes, as no file is open yet; RangeOf deals with it.
    if (!ok || c.first < 0 || (c.last >= 0 && c.last < c.first))
      return "--scenes takes N, FIRST-LAST or FIRST- with 0 <= FIRST <= LAST, not '" + *v + "'";
  }
  if (const std::string* v = p.Value("step"))
    if (!Integer(*v, c.step) || c.step < 1) return "--step takes a whole number of at least 1, not '" + *v + "'";
  if (const std::string* v = p.Value("scene"))
    if (!Integer(*v, c.scene) || c.scene < 0) return "--scene takes a scene number, 0 or more, not '" + *v + "'";
  if (const std::string* v = p.Value("atom"))
    if (!Integer(*v, c.atom) || c.atom < 1) return "--atom takes an atom number, 1 or more, not '" + *v + "'";
  if (const std::string* v = p.Value("size")) {
    const size_t x = v->find('x');
    // "800x600" splits at index 3 into 800 and 600. The npos test has to come first: x + 1 would
    // wrap to 0, both numbers would be read from the whole text, and "500" would pass as 500x500.
    if (x == std::string::npos || !Integer(v->substr(0, x), c.width) || !Integer(v->substr(x + 1), c.height) ||
        c.width < 1 || c.height < 1 || c.width > kMaxPictureEdge || c.height > kMaxPictureEdge)
      return "--size takes WxH, each 1 to " + std::to_string(kMaxPictureEdge) + " pixels, not '" + *v + "'";
    c.sizeGiven = true;
  }
  if (const std::string* v = p.Value("format")) {
    if (*v != "bmp" && *v != "png") return "--format is bmp or png, not '" + *v + "'";
    c.format = *v;
  }
  if (const std::string* v = p.Value("png-level")) {
    if (!Integer(*v, c.pngLevel) || c.pngLevel < 0 || c.pngLevel > 9) return "--png-level needs a whole number from 0 to 9";
    // The picture kind comes from --format when rendering and from the target's extension when
    // exporting, so each mode is tested by its own source. A level given with the default bmp is
    // refused rather than ignored.
    if ((c.mode == kModeRender && c.format != "png") || (c.mode == kModeExport && LowerExtension(c.target) != ".png"))
      return "--png-level needs PNG pictures";
  }
  if (const std::string* v = p.Value("start-number")) {
    if (!Integer(*v, c.startNumber) || c.startNumber < 0)
      return "--start-number takes a whole number, 0 or more, not '" + *v + "'";
    c.startNumberGiven = true;
  }
  c.nameByScene = p.Has("name-by-scene");
  // Tests presence, not the value, so --start-number 0 is refused beside --name-by-scene as well.
  if (c.nameByScene && p.Has("start-number")) return "--start-number and --name-by-scene cannot be used together";
  c.overwrite = p.Has("overwrite");
  c.colorBalls = p.Has("color-balls");
  c.json = p.Has("json");
  c.transparent = p.Has("transparent");
  if (c.transparent) {
    if (c.mode == kModeRender && c.format != "png") return "--transparent needs PNG pictures: add --format png";
    if (c.mode == kModeExport && LowerExtension(c.target) != ".png") return "--transparent needs a .png picture";
  }
  if (const std::string* v = p.Value("fit")) {
    if (*v != "box" && *v != "atoms") return "--fit takes box or atoms, not '" + *v + "'";
    c.fit = *v;
  }
  if (const std::string* v = p.Value("antialias")) {
    // 0 in c.antialias means that the settings decide, so a typed 0 is refused, while 1 is a real
    // choice: draw without smoothing.
    if (!Integer(*v, c.antialias) || c.antialias < 1 || c.antialias > kMaxAntialias)
      return "--antialias takes a whole number from 1 to " + std::to_string(kMaxAntialias) + ", not '" + *v + "'";
    // The vector drawings have no pixels to average.
    if (c.mode == kModeExport && LowerExtension(c.target) != ".bmp" && LowerExtension(c.target) != ".png")
      return "--antialias needs a .bmp or .png picture";
  }
  c.legend = p.Has("legend");
  // The cast keeps UTF-8 bytes out of the control range: "µs" starts with 0xC2, which as a signed
  // char is negative and so below 0x20.
  if (const std::string* v = p.Value("time-unit")) {
    // It goes into a settings line, which keeps no blanks at its ends.
    const bool control = std::any_of(v->begin(), v->end(), [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7f; });
    if (v->empty() || control || v->front() == ' ' || v->back() == ' ')
      return "--time-unit takes a unit's name without control characters or blanks at its ends, not '" + *v + "'";
    c.timeUnit = *v;
  }
  if (const std::string* v = p.Value("fps")) {
    double fps = 0;
    // Written as !(fps > 0) rather than fps <= 0 so that NaN is refused as well.
    if (!qz::cli::ParseReal(*v, fps) || !(fps > 0) || fps > 1000)
      return "--fps takes a number above 0 and at most 1000, not '" + *v + "'";
    c.fps = fps;
  }

  if (const std::string* v = p.Value("cfg")) {
    if (v->empty()) return "--cfg needs a settings file";
    struct stat st {};
    // stat comes before fopen because fopen can succeed on a folder and can wait on a pipe that
    // has no writer; both are turned down as not plain files. The open then tests read permission,
    // and the file is closed again since just its name is kept.
    if (::stat(v->c_str(), &st) != 0) return "cannot read settings file " + *v + ": " + std::strerror(errno);
    if (!S_ISREG(st.st_mode)) return "cannot read settings file " + *v + ": not a plain file";
    std::FILE* f = std::fopen(v->c_str(), "rb");
    if (!f) return "cannot read settings file " + *v + ": " + std::strerror(errno);
    std::fclose(f);
    c.cfg = *v;
  }
  if (const std::string* v = p.Value("convert")) {
    std::string why;
    if (!CheckConvertOptions(*v, why)) return "--convert \"" + *v + "\": " + why;
    c.convert = *v;
  }
  // Each line as the settings reader will take it.
  for (const std::string& line : p.Values("set")) {
    // The parsed entry serves the check alone. The line is stored as typed and in the order given,
    // and a well-formed line with an unknown key is refused so that a misspelt key does not go
    // unnoticed.
    const auto entry = ParseSettingsLine(line);
    if (!entry) return "--set takes one settings line \"KEY : VALUE\", not '" + line + "'";
    if (!IsSettingsKey(entry->key))
      return "--set: '" + entry->key + "' is not a settings key (see the README for the keys)";
    c.settings.push_back(line);
  }

  // A batch mode needs exactly one file. The window may start with none, and sets further names
  // aside in extraFiles instead of refusing them.
  if (c.Batch()) {
    if (p.positionals.empty()) return "a trajectory file is needed";
    if (p.positionals.size() > 1) return "only one trajectory file can be given";
  }
  if (!p.positionals.empty()) {
    c.file = p.positionals[0];
    c.extraFiles.assign(p.positionals.begin() + 1, p.positionals.end());
  }
  return "";
}

// --fit's value may be left out: "--fit" alone, or followed by anything but
// "box" or "atoms", is "--fit=box" (options end at "--"; the value of
// another option, "--cfg --fit", stays that option's).
std::vector<std::string> WithFitValue(const std::vector<std::string>& args) {
  // "--fit atoms a.qz" becomes "--fit=atoms a.qz" and "--fit a.qz" becomes "--fit=box a.qz", so
  // the file name is not taken for the value of --fit. "--fit=atoms" is no exact match for "--fit"
  // and passes unchanged.
  std::vector<std::string> out;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--") {
      // Copies the marker and everything after it untouched, so a file that is itself named --fit
      // can be given there.
      out.insert(out.end(), args.begin() + static_cast<long>(i), args.end());
      break;
    }
    if (args[i] != "--fit") {
      out.push_back(args[i]);
      // The value of an option before it is its own, whatever it reads.
      for (const qz::cli::Option& o : kOptions)
        if (!o.value.empty() && o.name != "fit" && args[i] == "--" + std::string(o.name) && i + 1 < args.size()) {
          // Advancing i here keeps the value from being examined as an option in the next round.
          // The match needs the bare name, so "--cfg=x" takes no argument along.
          out.push_back(args[++i]);
          break;
        }
    } else if (i + 1 < args.size() && (args[i + 1] == "box" || args[i + 1] == "atoms")) {
      out.push_back("--fit=" + args[++i]);
    } else {
      out.push_back("--fit=box");
    }
  }
  return out;
}

}  // namespace

CommandLine ParseCommandLine(const std::vector<std::string>& given) {
  CommandLine c;
  qz::cli::Parsed parsed;
  std::string error;
  const std::vector<std::string> args = WithFitValue(given);
  // A failed parse returns before help is looked at, so an unknown option is refused even beside
  // --help.
  if (!qz::cli::Parse(kOptions, args, kModeWindow, parsed, error)) {
    c.action = CommandLine::Action::Refuse;
    c.error = error;
    return c;
  }
  // Help and version win over everything else on the line.
  if (parsed.Has("help")) {
    // TakeValues is skipped, so bad values and a missing file do not matter here: "--render out
    // --step 0 --help" gives the help.
    c.action = CommandLine::Action::Help;
    return c;
  }
  if (parsed.Has("version")) {
    c.action = CommandLine::Action::Version;
    return c;
  }
  c.error = TakeValues(parsed, c);
  if (!c.error.empty()) c.action = CommandLine::Action::Refuse;
  return c;
}

std::string UsageText() { return kSynopsis; }

// kDescription ends with the "Options:" heading, so the list generated from the table has to
// follow it directly.
std::string HelpText() { return std::string(kSynopsis) + kDescription + qz::cli::OptionsHelp(kOptions); }

// QZ_VERSION has to be a string literal, since it is joined to its neighbours at compile time.
std::string VersionText() { return "orbvue (Orbvue) " QZ_VERSION "\n"; }

}  // namespace orbvue
