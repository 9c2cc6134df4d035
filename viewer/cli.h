// orbvue's command line: one option table for the window and the batch modes.
// Parsing touches no toolkit, so a wrong command line is refused before any
// display is opened.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace orbvue {

enum CliMode : unsigned {
  kModeWindow = 1,
  kModeRender = 2,
  kModeExport = 4,
  kModeInfo = 8,
  kModeMovie = 16,
};

// Largest picture edge the batch modes draw: the window's limit too (a
// picture of 8192 x 8192 takes 256 MB).
inline constexpr long kMaxPictureEdge = 8192;
// Largest --antialias: render/smooth.h's kMaxSmoothScale.
inline constexpr long kMaxAntialias = 4;

struct CommandLine {
  enum class Action { Run, Help, Version, Refuse };
  Action action = Action::Run;
  unsigned mode = kModeWindow;
  std::string error;  // Refuse: one line, without the program name

  std::string file;                // the trajectory
  std::vector<std::string> extraFiles;  // window mode: files after the first (not opened)
  std::string target;              // --render DIR, --export OUT, --movie OUT
  std::string format = "bmp";      // --render pictures
  std::string cfg;                 // --cfg FILE
  std::vector<std::string> settings;  // --set lines, in order
  std::optional<std::string> convert;  // --convert: the options of a direct open
  long first = 0, last = -1;       // --scenes; last -1: to the end
  long step = 1;
  long scene = -1;                 // --scene; -1: the settings' scene
  long width = 500, height = 400;
  bool sizeGiven = false;
  long startNumber = 0;
  bool startNumberGiven = false;   // --start-number, even 0: the pictures' names are chosen
  long pngLevel = 1;               // PNG compression, 0 to 9
  bool nameByScene = false;
  bool overwrite = false;
  bool transparent = false;
  bool colorBalls = false;
  std::string fit;                 // --fit: "box" or "atoms"; "": the settings' zoom
  long antialias = 0;              // --antialias K, 1 to 4; 0: the settings' smooth (off unless set)
  bool legend = false;             // --legend
  std::string timeUnit;            // --time-unit; "": the settings' or the legend's
  bool json = false;
  long atom = 0;                   // --atom, from 1; 0: the trajectory's facts
  double fps = 25;

  bool Batch() const { return mode != kModeWindow; }
};

// Parses the arguments (without the program name). Never fails silently: an
// unknown option, an option of another mode or a bad value gives Refuse with
// a reason.
CommandLine ParseCommandLine(const std::vector<std::string>& args);

// The synopsis printed after a refusal, and the whole help.
std::string UsageText();
std::string HelpText();
std::string VersionText();

}  // namespace orbvue
