// The settings files: orbvue.cfg beside the program and the settings file
// beside each trajectory. Both hold lines of "key : value".

#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>

#include "editunit.h"
#include "plain_file.h"
#include "replace_file.h"
#include "mainunit.h"

namespace orbvue {

namespace {

// Longer lines are cut into pieces of this length, each read as a line.
constexpr size_t kLineLength = 255;
// Bytes of a settings file read at most; Save CFG writes about 1,200.
constexpr size_t kReadLimit = 64 * 1024;

// The warning for a file longer than that; `name` as the file's other
// warnings call it.
std::string TooLong(const std::string& name) {
  return name + " is too long!\n\nOnly its first " + std::to_string(kReadLimit) + " bytes are read.";
}

using Entry = SettingsEntry;

bool IsBlank(char c) { return static_cast<unsigned char>(c) <= ' '; }

std::string Trim(const std::string& s) {
  size_t b = 0, e = s.size();
  while (b < e && IsBlank(s[b])) ++b;
  while (e > b && IsBlank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

void AddEntry(const std::string& line, std::vector<Entry>& entries) {
  if (auto entry = ParseSettingsLine(line)) entries.push_back(std::move(*entry));
}

// The lines of `path` that hold ":"; false when it cannot be opened (only
// plain files are read: a device would never end). A settings file is a few
// hundred bytes: no more than kReadLimit bytes are read (`cut` tells when the
// file is longer), and the last line ends where they end.
bool ReadEntries(const std::string& path, std::vector<Entry>& entries, bool& cut) {
  entries.clear();
  cut = false;
  std::string text;
  if (path.empty()) return false;
  const qz::PlainFileResult r = qz::ReadPlainFile(path, kReadLimit, text);
  if (r != qz::PlainFileResult::Read && r != qz::PlainFileResult::Cut) return false;
  cut = r == qz::PlainFileResult::Cut;
  std::string line;
  bool pending = false;  // a line, possibly empty, has begun
  for (const char c : text) {
    if (c == '\n') {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      AddEntry(line, entries);
      line.clear();
      pending = false;
      continue;
    }
    if (line.size() == kLineLength) {
      AddEntry(line, entries);
      line.clear();
    }
    line.push_back(c);
    pending = true;
  }
  if (pending) AddEntry(line, entries);
  return true;
}

bool SameTextAscii(const std::string& a, const char* b) {
  const size_t n = std::strlen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool Flag(const std::string& value) { return value != "0"; }

// "R,G,B": three decimal integers, each after optional white space, joined by
// commas; anything after the third is ignored.
std::optional<uint32_t> ParseColor(const std::string& value) {
  const char* p = value.c_str();
  const char* const end = p + value.size();
  int64_t part[3];
  for (int k = 0; k < 3; ++k) {
    if (k > 0) {
      if (p == end || *p != ',') return std::nullopt;
      ++p;
    }
    while (p != end && (*p == ' ' || (*p >= '\t' && *p <= '\r'))) ++p;
    if (p != end && *p == '+' && ++p != end && *p == '-') return std::nullopt;  // from_chars takes "-" only
    int32_t v = 0;
    const auto r = std::from_chars(p, end, v);
    if (r.ec != std::errc()) return std::nullopt;
    part[k] = v;
    p = r.ptr;
  }
  return static_cast<uint32_t>(part[0] + part[1] * 256 + part[2] * 65536);
}

// The custom colours of the colour dialog: slot A holds the foreground and
// slot B the background colour the settings gave.
constexpr int kForeSlot = 0, kBackSlot = 1;

// What a width or height too large for a picture is told.
std::string SizeLimit() { return "at most " + std::to_string(kMaxPictureSide) + "."; }

int32_t Times50(int32_t n) { return static_cast<int32_t>(static_cast<uint32_t>(n) * 50u); }

// printf("%.Nf") in the "C" locale, whatever locale the toolkit has set.
std::string Fixed(double v, int decimals) {
  char buf[400];
  const auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed, decimals);
  return r.ec == std::errc() ? std::string(buf, r.ptr) : std::string("0");
}

std::string ColorText(uint32_t v) {
  return std::to_string(v % 256) + "," + std::to_string(v / 256 % 256) + "," + std::to_string(v / 65536);
}

std::string HiddenList(const std::array<bool, 16>& shown) {
  std::string list;
  for (int i = 0; i < 16; ++i)
    if (!shown[i]) list += (list.empty() ? "" : ",") + std::to_string(i);
  return list;
}

}  // namespace

std::optional<SettingsEntry> ParseSettingsLine(const std::string& line) {
  const size_t colon = line.find(':');
  if (colon == std::string::npos) return std::nullopt;
  return SettingsEntry{Trim(line.substr(0, colon)), Trim(line.substr(colon + 1))};
}

bool IsSettingsKey(const std::string& key) {
  for (const std::string& k : SettingsKeys())
    if (SameTextAscii(key, k.c_str())) return true;
  return false;
}

std::vector<std::string> TMainForm::StartupSettingsFiles() const {
  std::vector<std::string> files{ProgramDir + "orbvue.cfg"};
  // XDG: an unset, empty or relative $XDG_CONFIG_HOME means ~/.config.
  const char* config = std::getenv("XDG_CONFIG_HOME");
  if (config && config[0] == '/') {
    files.push_back(std::string(config) + "/orbvue/orbvue.cfg");
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    files.push_back(std::string(home) + "/.config/orbvue/orbvue.cfg");
  }
  // Last, the defaults the install gives (share/orbvue, beside ball.bmp):
  // any file of the user's own comes first and stands in for them whole.
  if (!ShareDir.empty()) files.push_back(ShareDir + "orbvue.cfg");
  return files;
}

const std::vector<std::string>& SettingsKeys() {
  static const std::vector<std::string> keys = {
      "top", "left", "width", "height", "foreground color(R,G,B)", "background color(R,G,B)",
      "animation(off=0)", "anime interval", "scene", "step", "expand speed x", "expand speed y", "expand speed z",
      "expand rate x", "expand rate y", "expand rate z", "magnification", "ball mag", "alpha", "beta",
      "shift right", "shift up", "x center", "y center", "z center", "fix slice(off=0)", "thickness",
      "fix thickness", "not fix slice(off=0)", "not fix thickness", "frame(off=0)", "perspective(off=0)",
      "number(off=0)", "hide mol(off=0)", "hide mol color", "hide bond(off=0)", "hide bond color", "time(off=0)",
      "time font size", "time position x", "time position y", "thick bond(off=0)", "fit on open", "smooth", "legend",
      "time unit"};
  return keys;
}

void TMainForm::ReadStartupSettings() {
  std::vector<Entry> entries;
  bool found = false, cut = false;
  for (const std::string& file : StartupSettingsFiles())
    if ((found = ReadEntries(file, entries, cut))) break;
  if (!found) return;
  if (cut) host.Message(TooLong("\"orbvue.cfg\""), kMessageTitle, MessageIcon::Exclamation);
  auto warn = [this](const std::string& key, const char* what) {
    host.Message("\"orbvue.cfg\" is incorect!\n\n\"" + key + "\" must be " + what, kMessageTitle,
                 MessageIcon::Exclamation);
  };
  for (const Entry& e : entries) {
    const std::string& k = e.key;
    if (k == "top" || k == "left" || k == "width" || k == "height") {
      const auto v = StrToInt(e.value);
      const bool size = k == "width" || k == "height";
      if (!v) {
        warn(k, "integer.");
      } else if (size && *v > kMaxPictureSide) {
        warn(k, SizeLimit().c_str());
      } else if (k == "top") {
        host.SetWindowPos(host.WindowLeft(), *v);
      } else if (k == "left") {
        host.SetWindowPos(*v, host.WindowTop());
      } else if (k == "width") {
        host.SetClientSize(*v, host.ClientHeight());
      } else {
        host.SetClientSize(host.ClientWidth(), *v);
      }
    } else if (k == "foreground color(R,G,B)" || k == "background color(R,G,B)") {
      const auto c = ParseColor(e.value);
      if (!c) {
        warn(k, "list of integers.");
      } else if (k[0] == 'f') {
        View.ForeColor = *c;
        CustomColors[kForeSlot] = *c;
      } else {
        View.BackColor = *c;
        CustomColors[kBackSlot] = *c;
        host.SetBackgroundColor(*c);
      }
    }
  }
}

void TMainForm::ApplyTrajectorySettings() {
  SettingsAnimation.reset();
  // Each open fits only when the settings it reads ask: a file saved
  // without the key reopens exactly as saved, whatever the last open read.
  View.FitOnOpen = false;
  // A unit belongs to its trajectory too: one the settings do not name is
  // the legend's.
  View.TimeUnit.clear();
  std::vector<Entry> entries;
  bool cut = false;
  const std::string& given = Options.settingsOverride;
  bool found = ReadEntries(given.empty() ? SettingsFileName() : given, entries, cut);
  for (const std::string& file : StartupSettingsFiles()) {
    if (found) break;
    found = ReadEntries(file, entries, cut);
  }
  if (cut) host.Message(TooLong("cfg file"), kMessageTitle, MessageIcon::Exclamation);
  if (found) ApplySettingsEntries(entries);
  if (Options.settingsLines.empty()) return;
  // The command line's lines come after the file's. The reader takes the
  // first of two equal keys, so the earlier of two equal lines is dropped:
  // on a command line the later one wins.
  std::vector<Entry> lines;
  for (const std::string& line : Options.settingsLines) AddEntry(line, lines);
  for (size_t i = 0; i < lines.size(); ++i)
    for (size_t j = i + 1; j < lines.size(); ++j)
      if (SameTextAscii(lines[i].key, lines[j].key.c_str())) {
        lines[i].key.clear();
        break;
      }
  std::erase_if(lines, [](const Entry& e) { return e.key.empty(); });
  RefusedSettingsLines.clear();
  ApplySettingsEntries(lines, &RefusedSettingsLines);
}

void TMainForm::ApplySettingsEntries(const std::vector<SettingsEntry>& entries, std::vector<std::string>* refusals) {

  // The first entry of `key`, letter case aside.
  auto find = [&entries](const char* key) -> const Entry* {
    for (const Entry& e : entries)
      if (SameTextAscii(e.key, key)) return &e;
    return nullptr;
  };
  // `text` is the warning's heading, an empty line, then the reason.
  auto warn = [&](const Entry& e, const std::string& text) {
    if (!refusals) {
      host.Message(text, kMessageTitle, MessageIcon::Exclamation);
      return;
    }
    const size_t reason = text.find("\n\n");
    refusals->push_back("--set \"" + e.key + " : " + e.value + "\" is refused: " +
                        (reason == std::string::npos ? text : text.substr(reason + 2)));
  };
  auto mustBe = [](const char* key, const char* what) {
    return std::string("cfg file is incorrect!\n\n\"") + key + "\" must be " + what;
  };
  // Integer and real keys: a bad value is reported and then taken as `fallback`
  // (if any) in its place.
  auto integer = [&](const char* key, const std::function<void(int32_t)>& set,
                     std::optional<int32_t> fallback) {
    const Entry* e = find(key);
    if (!e) return;
    const auto v = StrToInt(e->value);
    if (!v) warn(*e, mustBe(key, "integer."));
    if (v || fallback) set(v ? *v : *fallback);
  };
  auto real = [&](const char* key, const std::function<void(double)>& set, double fallback) {
    const Entry* e = find(key);
    if (!e) return;
    const auto v = StrToFloat(e->value);
    if (!v) warn(*e, mustBe(key, "real number."));
    set(v ? *v : fallback);
  };
  auto flag = [&](const char* key, const std::function<void(bool)>& set) {
    if (const Entry* e = find(key)) set(Flag(e->value));
  };
  auto menuFlag = [&](const char* key, bool& target, const char* item) {
    flag(key, [&](bool on) {
      target = on;
      host.SetMenuChecked(item, on);
    });
  };
  auto color = [&](const char* key, const std::function<void(uint32_t)>& set) {
    const Entry* e = find(key);
    if (!e) return;
    if (const auto c = ParseColor(e->value))
      set(*c);
    else
      warn(*e, std::string("cfg file is incorect!\n\n\"") + key + "\" must be list of integers.");
  };
  auto list = [&](const char* key, std::array<bool, 16>& table, const char* shownName) {
    const Entry* e = find(key);
    if (!e || e->value.empty()) return;
    if (!ToggleColorList(table, e->value)) warn(*e, mustBe(shownName, "list of integers."));
  };
  // A slice switch, and the thickness on the line right after it.
  auto slice = [&](const char* key, bool& on, int32_t& thickness) {
    const Entry* e = find(key);
    if (!e) return;
    on = Flag(e->value);
    const Entry* next = e + 1;
    if (next == entries.data() + entries.size() || next->key != "thickness") return;
    const auto n = StrToInt(next->value);
    if (!n) warn(*next, mustBe("thickness", "integer."));
    thickness = n ? Times50(*n) : 500;
  };

  integer("top", [&](int32_t v) { host.SetWindowPos(host.WindowLeft(), v); }, std::nullopt);
  integer("left", [&](int32_t v) { host.SetWindowPos(v, host.WindowTop()); }, std::nullopt);
  // A size beyond the pictures' limit is refused like a bad value.
  // A size below a pixel is the batch run's to refuse when it comes from a
  // file; typed on the command line it is refused here, with its line.
  auto side = [&](const char* key, const std::function<void(int32_t)>& set) {
    integer(key, [&](int32_t v) {
      if (v > kMaxPictureSide)
        warn(*find(key), mustBe(key, SizeLimit().c_str()));
      else if (v < 1 && refusals)
        warn(*find(key), mustBe(key, "at least 1."));
      else
        set(v);
    }, std::nullopt);
  };
  side("width", [&](int32_t v) { host.SetClientSize(v, host.ClientHeight()); });
  side("height", [&](int32_t v) { host.SetClientSize(host.ClientWidth(), v); });
  color("foreground color(R,G,B)", [&](uint32_t c) {
    View.ForeColor = c;
    CustomColors[kForeSlot] = c;
  });
  color("background color(R,G,B)", [&](uint32_t c) {
    View.BackColor = c;
    CustomColors[kBackSlot] = c;
    host.SetBackgroundColor(c);
  });

  // The timer is off while the open runs; the open starts it afterwards.
  flag("animation(off=0)", [&](bool on) { SettingsAnimation = on; });
  integer("anime interval", [&](int32_t v) { host.SetTimerInterval(static_cast<uint32_t>(v)); }, 1);
  integer("scene", [&](int32_t v) { View.Scene = v; }, 0);
  integer("step", [&](int32_t v) { View.Step = v; }, 1);
  static const char* const kSpeed[3] = {"expand speed x", "expand speed y", "expand speed z"};
  static const char* const kRate[3] = {"expand rate x", "expand rate y", "expand rate z"};
  for (int a = 0; a < 3; ++a) real(kSpeed[a], [&](double v) { View.ExpandSpeed[a] = static_cast<float>(v); }, 0);
  for (int a = 0; a < 3; ++a) real(kRate[a], [&](double v) { View.ExpandRate[a] = static_cast<float>(v); }, 1.0);
  real("magnification", [&](double v) { SetZoomRate(Cam, v); }, 1.0);
  real("ball mag", [&](double v) { View.BallMag = static_cast<float>(v); }, 1.0);

  integer("alpha", [&](int32_t v) { Cam.Alpha = v; }, 0);
  if (find("alpha")) SetViewAngles(Cam);
  integer("beta", [&](int32_t v) { Cam.Beta = v; }, 0);
  if (find("beta")) SetViewAngles(Cam);
  integer("shift right", [&](int32_t v) { Cam.ShiftRight = v; }, 0);
  integer("shift up", [&](int32_t v) { Cam.ShiftUp = v; }, 0);
  static const char* const kCenter[3] = {"x center", "y center", "z center"};
  for (int a = 0; a < 3; ++a) real(kCenter[a], [&](double v) { View.Center[a] = HundredthsFromUnits(v); }, 0);

  slice("fix slice(off=0)", Opt.FixSlice, View.FixThickness);
  integer("fix thickness", [&](int32_t n) { View.FixThickness = Times50(n); }, 10);  // bad: 500
  slice("not fix slice(off=0)", Opt.NotFixSlice, View.NotFixThickness);
  integer("not fix thickness", [&](int32_t n) { View.NotFixThickness = Times50(n); }, 10);  // bad: 500

  menuFlag("frame(off=0)", Opt.Framed, "FramedMenu");
  menuFlag("perspective(off=0)", Cam.Perspective, "PerspectiveMenu");
  menuFlag("number(off=0)", Opt.Numbered, "NumberedMenu");
  menuFlag("hide mol(off=0)", Opt.HideMol, "HideMolMenu");
  list("hide mol color", Vis.MolColorShown, "hide mol color");
  menuFlag("hide bond(off=0)", Opt.HideBond, "HideBondMenu");
  list("hide bond color", Vis.BondColorShown, "hide bondl color");
  menuFlag("time(off=0)", Opt.DispTime, "DispTimeMenu");
  integer("time font size", [&](int32_t v) { View.TimeFontSize = v; }, std::nullopt);
  integer("time position x", [&](int32_t v) { View.TimePosX = v; }, host.ClientWidth());
  integer("time position y", [&](int32_t v) { View.TimePosY = v; }, 0);
  menuFlag("thick bond(off=0)", Opt.ThickBond, "ThickBondMenu");
  flag("fit on open", [&](bool on) { View.FitOnOpen = on; });
  // Smooth: twice the size when on. A file without the key leaves it as it
  // is, since only a file saved with it on names it.
  flag("smooth", [&](bool on) {
    View.Smooth = on ? 2 : 1;
    host.SetMenuChecked("SmoothMenu", on);
  });
  menuFlag("legend", Opt.Legend, "LegendMenu");
  // The unit the time text names; a value that is no text of one line is
  // refused, and the legend's unit (or ps) stays.
  if (const Entry* e = find("time unit")) {
    if (std::any_of(e->value.begin(), e->value.end(), [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7f; }))
      warn(*e, mustBe("time unit", "text without control characters."));
    else
      View.TimeUnit = e->value;
  }

  host.SetMenuChecked("FixSliceMenu", Opt.FixSlice);
  host.SetMenuChecked("NotFixSliceMenu", Opt.NotFixSlice);
}

void TMainForm::SaveCFGMenuClick() {
  if (!TrajectoryOpen()) return;
  const auto d = [](int64_t v) { return std::to_string(v); };
  const auto f = [](double v) { return Fixed(v, 6); };
  const auto f2 = [](double v) { return Fixed(v, 2); };
  // "" marks the empty line between groups.
  const std::string lines[] = {
      "top    : " + d(host.WindowTop()),
      "left   : " + d(host.WindowLeft()),
      "width  : " + d(host.ClientWidth()),
      "height : " + d(host.ClientHeight()),
      "",
      "foreground color(R,G,B) : " + ColorText(View.ForeColor),
      "background color(R,G,B) : " + ColorText(View.BackColor),
      "",
      "animation(off=0) : " + d(host.TimerEnabled()),
      "anime interval   : " + d(static_cast<int32_t>(host.TimerInterval())),
      "",
      "scene : " + d(View.Scene),
      "step  : " + d(View.Step),
      "",
      "expand speed x : " + f(View.ExpandSpeed[0]),
      "expand speed y : " + f(View.ExpandSpeed[1]),
      "expand speed z : " + f(View.ExpandSpeed[2]),
      "",
      "expand rate x : " + f(View.ExpandRate[0]),
      "expand rate y : " + f(View.ExpandRate[1]),
      "expand rate z : " + f(View.ExpandRate[2]),
      "",
      "magnification : " + f(ZoomRate(Cam)),
      "ball mag      : " + f(View.BallMag),
      "",
      "alpha : " + d(Cam.Alpha),
      "beta  : " + d(Cam.Beta),
      "",
      "shift right : " + d(Cam.ShiftRight),
      "shift up    : " + d(Cam.ShiftUp),
      "",
      "x center : " + f2(View.Center[0] * 0.01),
      "y center : " + f2(View.Center[1] * 0.01),
      "z center : " + f2(View.Center[2] * 0.01),
      "",
      "fix slice(off=0) : " + d(Opt.FixSlice),
      "fix thickness    : " + d(View.FixThickness / 50),
      "not fix slice(off=0) : " + d(Opt.NotFixSlice),
      "not fix thickness    : " + d(View.NotFixThickness / 50),
      "",
      "frame(off=0)       : " + d(Opt.Framed),
      "perspective(off=0) : " + d(Cam.Perspective),
      "",
      "number(off=0) : " + d(Opt.Numbered),
      "",
      "hide mol(off=0)  : " + d(Opt.HideMol),
      "hide mol color   : " + HiddenList(Vis.MolColorShown),
      "",
      "hide bond(off=0) : " + d(Opt.HideBond),
      "hide bond color   : " + HiddenList(Vis.BondColorShown),
      "",
      "time(off=0)   : " + d(Opt.DispTime),
      "time font size  : " + d(View.TimeFontSize),
      "time position x : " + d(View.TimePosX),
      "time position y : " + d(View.TimePosY),
      "",
      "thick bond(off=0)  : " + d(Opt.ThickBond),
  };
  std::string text;
  for (const std::string& line : lines) text += line + "\n";
  // Written only when on: a file saved without it keeps its bytes, and
  // older readers pass over a key they do not know.
  if (View.FitOnOpen) text += "\nfit on open : 1\n";
  if (View.Smooth > 1) text += "\nsmooth : 1\n";
  if (Opt.Legend) text += "\nlegend : 1\n";
  if (!View.TimeUnit.empty()) text += "\ntime unit : " + View.TimeUnit + "\n";

  // Written whole or not at all: a full disk keeps the older settings. The
  // reader takes only plain files, so a device or a pipe in the file's
  // place (a link to /dev/null, say) is refused, not written to.
  const std::string path = SettingsFileName();
  qz::ReplaceFile file;
  if (file.Open(path, qz::ReplaceFile::NonPlain::Refuse) && file.Write(text.data(), text.size()) && file.Commit())
    return;
  std::string reason = file.reason();
  if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
  host.Message("Cannot write the settings to " + path + ".\n" + reason, kMessageTitle, MessageIcon::Exclamation);
}

std::string TMainForm::SettingsFileName() const {
  // Simulation output keeps its settings under the name of what it holds:
  // run.lammpstrj and run.lammpstrj.gz both have run.cfg.
  const std::string name = Traj.Converted ? WithoutCompressionSuffix(OpenDialogFileName) : OpenDialogFileName;
  const size_t dot = name.find_last_of('.');
  return (dot == std::string::npos ? name + "." : name.substr(0, dot + 1)) + "cfg";
}

std::optional<std::string> TMainForm::ConvertOptionsText() const {
  if (Options.convertOptions) return Options.convertOptions;
  // The first start-up settings file found, as ReadStartupSettings reads it.
  std::vector<Entry> entries;
  bool cut = false;
  for (const std::string& file : StartupSettingsFiles())
    if (ReadEntries(file, entries, cut)) break;
  for (const Entry& e : entries)
    if (e.key == "convert options") return e.value;
  return std::nullopt;
}

}  // namespace orbvue
