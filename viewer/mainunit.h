// The viewer's state and commands. TMainForm knows no widgets: it draws into
// BackBitmap and talks to the toolkit through Host.
#pragma once

#include <QImage>

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "direct_open.h"
#include "file_names.h"
#include "host.h"
#include "huge_pages.h"
#include "legend.h"
#include "render/camera.h"
#include "render/sprites.h"
#include "trajectory.h"

namespace orbvue {

struct FrameScratch;
struct PickedBall;

inline constexpr const char* kAppTitle = "Orbvue Ver.4.04";
inline constexpr const char* kMessageTitle = "Orbvue";
// The program as its users start it.
inline constexpr const char* kProgramName = "orbvue";

// The largest picture, and window client area, in pixels per side: at four
// bytes a pixel, 8192 x 8192 is 256 MiB. Every size that reaches the window
// or a picture (Window Size, settings files, --size) is held to it before
// anything is allocated.
inline constexpr int kMaxPictureSide = 8192;

// Colours are 0x00BBGGRR: red + green x 256 + blue x 65536.
inline constexpr uint32_t Rgb(uint32_t r, uint32_t g, uint32_t b) { return r | (g << 8) | (b << 16); }
inline uint32_t ToQRgb(uint32_t c) {
  return 0xff000000u | ((c & 0xff) << 16) | (c & 0xff00) | ((c >> 16) & 0xff);
}

// The open trajectory and what the open derives from its header.
struct TrajectoryState {
  qz::Trajectory TrajFile;
  std::string FileName;  // as opened: the name every later command uses
  // The trajectory read: FileName, or for simulation output opened
  // directly, the trajectory converted from it in the cache.
  std::string DataFileName;
  bool Converted = false;  // FileName is simulation output, DataFileName its conversion
  bool Format01 = false;
  int32_t MolType = 0;
  int32_t AtomTotal = 0;
  int32_t BondTotal = 0;
  int32_t SceneCount = 0;  // usable scenes; 0: no trajectory open
  int32_t RegionSize[3] = {0, 0, 0};
  int32_t RegionCenter[3] = {0, 0, 0};
  double StartTime = 0;
  double SceneTime = 0;
  int64_t HeaderBytes = 0;
  int64_t SceneBytes = 0;
  std::vector<double> RadiusClass{1.0};  // distinct radii, largest first
  std::vector<int32_t> RadiusClassOf;    // per radius-table entry
  std::array<uint32_t, 16> BondColor{};
  std::string AnimeDir;
  // The legend beside the trajectory (NAME.legend), read at each open;
  // empty unless LegendFile is Read.
  qz::Legend Legend;
  qz::LegendFound LegendFile = qz::LegendFound::None;

  // Molecules in a scene: the atoms over MolType, or every atom on its own
  // when MolType is 0.
  int32_t Molecules() const { return MolType != 0 ? AtomTotal / MolType : AtomTotal; }
  // Atoms in one molecule, as molecule numbers count them.
  int32_t AtomsPerMolecule() const { return MolType != 0 ? MolType : 1; }
};

// The arrays of the current scene and what the last render left.
struct SceneBuffers {
  qz::HugeVector<qz::AtomRecord> AtomRecs;
  qz::HugeVector<qz::BondRecord> BondRecs;
  int32_t CurRegionSize[3] = {0, 0, 0};
  int32_t BoxCorner[8][3] = {};
  bool FaceAway[6] = {};
  qz::HugeVector<float> DepthKey;
  qz::HugeVector<int32_t> DrawOrder;
  // DrawOrder's first SortedEntries records are far to near; the render
  // leaves what cannot show (hidden, empty, outside the picture) after them,
  // in record order.
  int64_t SortedEntries = 0;
  int32_t VisibleMolCount = 0;
  int32_t VisibleBondCount = 0;
  // The scene AtomRecs and BondRecs hold, -1 before the first read.
  int32_t SceneInMemory = -1;
  // The last render was asked for a scene that could not be read (the file
  // was cut short or changed after it was opened) and drew nothing.
  bool SceneReadFailed = false;
};

// The on/off options; the menus mirror them.
struct ViewOptions {
  bool Framed = true;
  bool Numbered = false;
  bool FixSlice = false;
  bool NotFixSlice = false;
  bool HideMol = false;
  bool HideBond = false;
  bool DispTime = false;
  bool ThickBond = false;
  bool SaveAnime = false;
  bool Legend = false;  // the legend box in the pictures and exports
};

// View state that persists across scenes and trajectories.
struct ViewState {
  int32_t Scene = 0;
  int32_t Step = 1;
  float BallMag = 1.0f;
  int32_t Center[3] = {0, 0, 0};
  float ExpandSpeed[3] = {0, 0, 0};
  float ExpandRate[3] = {1, 1, 1};
  int32_t FixThickness = 0;
  int32_t NotFixThickness = 0;
  bool FixSliceNow = false;
  uint32_t ForeColor = Rgb(255, 255, 255);
  uint32_t BackColor = 0;
  int32_t TimePosX = 0;
  int32_t TimePosY = 0;
  int32_t TimeFontSize = 25;  // points: the window font of 33 pixels
  // The unit the time text names, from the settings ("time unit"); empty:
  // the legend's, else picoseconds.
  std::string TimeUnit;
  int32_t AnimeFrameNo = 0;
  // The settings read at this open ask for a fit of the box once the first
  // picture is drawn ("fit on open"; off unless they say so).
  bool FitOnOpen = false;
  // Smooth edges: pictures drawn at this many times their size and averaged
  // down (render/smooth.h); 1 draws them as they are. The View menu's Smooth
  // gives 2, --antialias any of 1 to 4. Kept from one open to the next.
  int32_t Smooth = 1;
};

struct Visibility {
  std::array<bool, 16> MolColorShown{};
  std::array<bool, 16> BondColorShown{};
  std::vector<uint8_t> AtomShown;
  std::vector<uint8_t> MolLabelled;
};

struct SpriteState {
  QImage BallBitmap;  // the sprite sheet
  BallSprites Balls;
  std::vector<QImage> Swatches;  // 16 colour-popup swatches
};

struct DragState {
  int32_t DragStartX = 0, DragStartY = 0;
  int32_t DragStartAlpha = 0, DragStartBeta = 0;
  int32_t DragStartShiftRight = 0, DragStartShiftUp = 0;
};

// Corner numbers of the six faces of the region box: a start corner, its two
// neighbours along the face's edges, then the opposite corner.
inline constexpr int kBoxFace[6][4] = {{0, 1, 2, 3}, {0, 4, 1, 5}, {0, 2, 4, 6},
                                       {7, 5, 6, 4}, {7, 6, 3, 2}, {7, 3, 5, 1}};

// What Fit fills the picture with: the region box, or the atoms of the
// scene that show, with their balls.
enum class FitTarget { Box, Atoms };

enum class MouseButton { Left, Right, Middle };
inline constexpr int kKeyEnter = 13;

// One "key : value" line of a settings file, trimmed.
struct SettingsEntry {
  std::string key, value;
};

// How a form opens its trajectory and draws: the window's way unless a
// batch run asks for another.
struct OpenOptions {
  // Read in place of the trajectory's own settings file when not empty (--cfg).
  std::string settingsOverride;
  // Lines of the settings-file syntax applied after the file's own settings
  // (--set), the later of two equal keys winning.
  std::vector<std::string> settingsLines;
  // False: renders count and decide what shows, and draw no picture (what
  // --info needs).
  bool pictures = true;
  // The caller draws every picture it wants right after the open (the batch
  // modes): the open then only checks that its scene can be read, unless
  // its render decides a fixed slice.
  bool callerDraws = false;
  // No ball.bmp beside the program (or in the installed share folder) is not
  // warned about at the start but left in ProgramSheetMissing, for a caller
  // that warns only when the open found no sheet beside the trajectory
  // either.
  bool callerWarnsOfMissingSheet = false;
  // Simulation output is converted on the calling thread before the open
  // goes on (the batch modes), not on a thread of its own.
  bool convertInForeground = false;
  // The conversion options of a direct open (--convert); when absent, the
  // start-up settings' "convert options", else kDefaultConvertOptions.
  std::optional<std::string> convertOptions;
  // Where converted trajectories are kept; "": DefaultCacheDir().
  std::string cacheDir;
  uint64_t cacheLimit = kDefaultCacheLimit;
  // A foreground conversion prints its progress on standard error.
  bool convertProgress = false;
};

struct ConversionJob;

class TMainForm {
 public:
  // Start-up: default state, the sprite sheet from the program's folder, then
  // the trajectory named by `args[0]` when given, else the demonstration
  // picture of all ball colours; every later open as `options` say.
  TMainForm(Host& host, std::string programDir, const std::vector<std::string>& args, OpenOptions options = {});
  ~TMainForm();

  // Opening.
  void OpenMenuClick();
  void HandleDroppedFile(const std::vector<std::string>& paths);
  // Opens `path`; false when the file was refused (the current trajectory,
  // if any, then stays open). Simulation output is converted first: in the
  // window on a thread of its own, the open following when it is done
  // (false meanwhile), in the batch modes at once.
  bool OpenTrajectory(const std::string& path);
  // Opens the trajectory `dataPath` under the name `path`.
  bool OpenTrajectory(const std::string& path, const std::string& dataPath);
  // A conversion of a direct open is running.
  bool Converting() const { return conversion_ != nullptr; }
  // Stops it: nothing of it is kept, and the trajectory open before stays.
  void CancelConversion();
  // Why the last direct open could not use the default options ("" when it could).
  std::string ConversionNotice;
  // The last direct open found its trajectory in the cache.
  bool ConversionReused = false;
  // The last direct open failed for its options: a mistake of the command line.
  bool ConversionOptionsWrong = false;
  // The options of a direct open as OpenOptions and the start-up settings
  // give them; nothing for the defaults.
  std::optional<std::string> ConvertOptionsText() const;
  void FormClose();

  // Drawing.
  void RenderScene(bool readScene);
  // RenderScene's read of View.Scene: false, with the message shown and
  // SceneReadFailed set, when the scene cannot be read.
  bool ReadSceneRecords();
  void FormPaint();
  // The client area has a new size, whatever changed it (the frame, Window
  // Size, a settings file): the picture follows, as Enter would draw it.
  void FormResize();
  std::string TimeText() const;
  // The unit of the scene times: the settings', else the legend's, else ps.
  std::string TimeUnitName() const;
  // What colour code `code` stands for: the legend file's label, else
  // without a legend file the coordination colours' ("0 bonds" ... "4 or
  // more", "group 2"); "" when nothing says.
  std::string LegendLabel(int code) const;

  bool TrajectoryOpen() const { return Traj.SceneCount > 0; }
  void RebuildSprites();

  // Keyboard, mouse and the window's own commands.
  void FormKeyPress(char32_t character);
  void FormKeyDown(int key);  // kKeyEnter is the only key handled
  void FormDblClick();
  void FormMouseDown(MouseButton button, int x, int y);
  void FormMouseMove(bool leftDown, bool rightDown, int x, int y);
  void FormMouseWheel(bool ctrl, int delta);
  // The pointer has rested at (x, y): the facts of the ball under it in a
  // tooltip, or none (no ball there, a button down, no trajectory).
  void FormMouseRest(int x, int y, bool buttonDown);
  // The ball the picture on show has at (x, y), from the last frame drawn.
  PickedBall BallAt(int x, int y) const;
  // The tooltip's text of atom `index` (from 0): its facts, one per line.
  std::optional<std::string> AtomText(int32_t index);
  void ExitMenuClick();

  // Settings files.
  void ReadStartupSettings();
  void ApplyTrajectorySettings();
  void SaveCFGMenuClick();
  // The settings file of the open trajectory: its path up to the last ".", then "cfg".
  std::string SettingsFileName() const;
  // How this form opens and draws.
  OpenOptions Options;
  // The values of Options.settingsLines that the reader refused, one sentence each
  // naming the line: never shown as warnings, since a value typed on the
  // command line that cannot be used ends a batch run as a usage error.
  std::vector<std::string> RefusedSettingsLines;
  // Where orbvue.cfg is looked for, in order: the program's folder, then the
  // user's configuration folder ($XDG_CONFIG_HOME/orbvue, else ~/.config/orbvue),
  // then the install's defaults in ShareDir.
  std::vector<std::string> StartupSettingsFiles() const;
  // The animation the settings of the last open asked for: started once the open is done.
  std::optional<bool> SettingsAnimation;

  // View.
  void SetXCenterMenuClick();
  void SetYCenterMenuClick();
  void SetZCenterMenuClick();
  void SetCenteratMenuClick();
  void BallMagMenuClick();
  void FramedMenuClick();
  void PerspectiveMenuClick();
  void FitMenuClick();
  // Zooms and pans so that `target`, as the last render left the scene,
  // fills the picture (FitCamera); the sprites follow the zoom, and the
  // caller draws. Atoms when none shows fit the box. False when nothing could
  // be fitted (no trajectory, or every point behind the eye).
  bool FitView(FitTarget target);
  void NumberedMenuClick();
  void PickMolMenuClick();
  void FixSliceMenuClick();
  void NotFixSliceMenuClick();
  void HideMolMenuClick();
  void HideMolColorMenuClick();
  void HideBondMenuClick();
  void HideBondColorMenuClick();
  void HideMolNMenuClick(int color);  // the colour popup's items
#define ORBVUE_POPUP_ITEM(n) \
  void HideMol##n##MenuClick() { HideMolNMenuClick(n); }
  ORBVUE_POPUP_ITEM(0) ORBVUE_POPUP_ITEM(1) ORBVUE_POPUP_ITEM(2) ORBVUE_POPUP_ITEM(3)
  ORBVUE_POPUP_ITEM(4) ORBVUE_POPUP_ITEM(5) ORBVUE_POPUP_ITEM(6) ORBVUE_POPUP_ITEM(7)
  ORBVUE_POPUP_ITEM(8) ORBVUE_POPUP_ITEM(9) ORBVUE_POPUP_ITEM(10) ORBVUE_POPUP_ITEM(11)
  ORBVUE_POPUP_ITEM(12) ORBVUE_POPUP_ITEM(13) ORBVUE_POPUP_ITEM(14) ORBVUE_POPUP_ITEM(15)
#undef ORBVUE_POPUP_ITEM
  void DispTimeMenuClick();
  void ChangeTimeTextMenuClick();
  void ThickBondMenuClick();
  void SmoothMenuClick();
  void LegendMenuClick();
  void FGColorMenuClick();
  void BGColorMenuClick();

  // Info.
  void InformationMenuClick();
  void DistanceMenuClick();
  InfoReport BuildInfoReport() const;
  // Picture export.
  void CopyBMPMenuClick();
  void SaveBMPMenuClick();
  void SaveAnimeMenuClick();
  void CopyEMFMenuClick();
  void SaveGRAMenuClick();
  // Writes the next animation frame and appends its name to the caption.
  bool SaveAnimeFrame();
  Host::SaveRequest SaveDialogFor(const char* title, const char* extension, int filterIndex,
                                  const char* proposed) const;

  // Scenes and animation.
  void StepMenuClick();
  void BackStepMenuClick();
  void GotoMenuClick();
  void AnimateMenuClick();
  void AnimeIntervalClick();
  void ChangeStepMenuClick();
  void ExpandSpeedMenuClick();
  void ExpandRateMenuClick();
  void AnimeTimerTimer();

  // Camera.
  void ZoomInMenuClick();
  void ZoomOutMenuClick();
  void ZoomToMenuClick();
  void RightMenuClick();
  void LeftMenuClick();
  void UpMenuClick();
  void DownMenuClick();
  void AngleMenuClick();
  void ShiftRightMenuClick();
  void ShiftLeftMenuClick();
  void ShiftUpMenuClick();
  void ShiftDownMenuClick();
  void ShiftMenuClick();
  void WindowSizeMenuClick();

  // The prompt pattern: nothing on Cancel; a bad answer is reported.
  std::optional<int32_t> PromptInt(const std::string& title, const std::string& proposed);
  std::optional<double> PromptReal(const std::string& title, const std::string& proposed);

  Host& host;
  std::string ProgramDir;
  // The installed support files (share/orbvue beside the program's bin
  // folder): looked in after the trajectory's and the program's folders.
  std::string ShareDir;
  // The start found no ball.bmp beside the program or in ShareDir.
  bool ProgramSheetMissing = false;
  TrajectoryState Traj;
  SceneBuffers Buf;
  Camera Cam;
  ViewOptions Opt;
  ViewState View;
  Visibility Vis;
  SpriteState Sprites;
  DragState Drag;
  QImage BackBitmap;
  std::unique_ptr<FrameScratch> Frame;  // the render's reused arrays
  std::string Caption;  // the window caption as last set
  std::string OpenDialogFileName;
  std::string SaveDialogFolder;
  std::array<uint32_t, 16> CustomColors{};

 private:
  void DrawDemonstration();
  void LoadStartupSheet();
  void ReadBondColors(const std::string& trajDir);
  void LoadTrajectorySheet(const std::string& trajDir);
  bool LoadBallSheet(const std::string& path, QImage& sheet);
  void SetTrajectoryMenus();
  void RedrawIfIdle();
  void MoveScene(int64_t delta);
  void SetSceneClamped(int64_t scene);
  void TurnAlpha(int32_t degrees);
  void TurnBeta(int32_t degrees);
  void Zoom(long double factor);
  void PromptExpansion(float (&target)[3], const char* title);
  void SetCenter(int axis, const char* title, const std::string& proposed);
  void SetPopupMarks();
  void SetFrameSaving(bool on);
  void SetFixSliceMark(bool on);
  void SetNotFixSliceMark(bool on);
  // A bad value is warned about, or, with `refusals`, listed there.
  void ApplySettingsEntries(const std::vector<SettingsEntry>& entries, std::vector<std::string>* refusals = nullptr);

  // The sprite sheet decoded last and the identity of its file.
  struct LoadedSheet {
    std::string path;
    uint64_t device = 0, inode = 0;
    int64_t size = -1, modified = 0, changed = 0;
    QImage sheet;
  } lastSheet_;
  // From the moment an open starts changing the state to its first picture:
  // nothing may draw from the half-made state meanwhile.
  bool opening_ = false;
  // A direct open's conversion on its thread; the number of the last one
  // started, so that what an older one posts is dropped.
  bool OpenSimulation(const std::string& path);
  bool ConversionEnded(uint64_t number, const std::string& path, const ConvertResult& result);
  std::unique_ptr<ConversionJob> conversion_;
  uint64_t conversionNumber_ = 0;
};

// "The window and pictures can be at most 8192 x 8192 pixels!"
std::string PictureSizeLimitText();

// Every key of the trajectory settings file, in the order they are applied.
const std::vector<std::string>& SettingsKeys();

// One "key : value" line as the settings reader takes it, key and value
// trimmed of blanks; nothing for a line without ":".
std::optional<SettingsEntry> ParseSettingsLine(const std::string& line);
// Whether `key` names a settings key as the reader compares keys (ASCII
// letters in either case).
bool IsSettingsKey(const std::string& key);

// A sprite sheet the balls can be cut from: 4 x 4 tiles of at least one pixel.
bool UsableBallSheet(const QImage& sheet);
// "Put "ball.bmp" with "orbvue"!": the start-up's warning when the program
// has no sheet of its own.
std::string MissingSheetText();

}  // namespace orbvue
