#include "mainunit.h"

#include "export/ball_colors.h"
#include "export/bmp.h"
#include "huge_pages.h"
#include "plain_file.h"
#include "facts.h"
#include "render/frame.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "input_kind.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

namespace orbvue {

namespace {

bool FileExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

// Classes by exchanges, largest first, as below, when the table holds at
// most kFewClasses distinct values (the usual case: a few kinds of atom in a
// table of millions): one pass through a small hash table finds them in order
// of first appearance and gives every entry its class. False, with nothing
// decided, for a table of more.
constexpr size_t kFewClasses = 4096;
bool BuildFewRadiusClasses(const std::vector<double>& table, std::vector<double>& classes,
                           std::vector<int32_t>& classOf) {
  constexpr int kHashBits = 13;  // twice kFewClasses slots
  constexpr uint32_t kFree = 0xffffffffu;
  std::vector<uint64_t> slotBits(size_t{1} << kHashBits);
  std::vector<uint32_t> slotClass(size_t{1} << kHashBits, kFree);
  std::vector<uint64_t> seen;  // bits of each distinct value, by first appearance
  seen.reserve(kFewClasses);
  for (size_t j = 0; j < table.size(); ++j) {
    const uint64_t bits = std::bit_cast<uint64_t>(table[j]);
    size_t h = static_cast<size_t>((bits * 0x9e3779b97f4a7c15ull) >> (64 - kHashBits));
    while (slotClass[h] != kFree && slotBits[h] != bits) h = (h + 1) & ((size_t{1} << kHashBits) - 1);
    if (slotClass[h] == kFree) {
      if (seen.size() == kFewClasses) return false;
      slotBits[h] = bits;
      slotClass[h] = static_cast<uint32_t>(seen.size());
      seen.push_back(bits);
    }
    classOf[j] = static_cast<int32_t>(slotClass[h]);  // first-appearance number for now
  }
  classes.resize(seen.size());
  for (size_t i = 0; i < seen.size(); ++i) classes[i] = std::bit_cast<double>(seen[i]);
  for (size_t i = 0; i + 1 < classes.size(); ++i)
    for (size_t j = i + 1; j < classes.size(); ++j)
      if (classes[i] < classes[j]) std::swap(classes[i], classes[j]);
  // Where each first-appearance number ended up.
  std::vector<std::pair<uint64_t, int32_t>> classByBits(classes.size());
  for (size_t k = 0; k < classes.size(); ++k) classByBits[k] = {std::bit_cast<uint64_t>(classes[k]), static_cast<int32_t>(k)};
  std::sort(classByBits.begin(), classByBits.end());
  std::vector<int32_t> finalOf(seen.size());
  for (size_t i = 0; i < seen.size(); ++i)
    finalOf[i] = std::lower_bound(classByBits.begin(), classByBits.end(), std::pair<uint64_t, int32_t>{seen[i], 0})->second;
  for (int32_t& c : classOf) c = finalOf[static_cast<size_t>(c)];
  return true;
}

// Distinct values in order of first appearance, compared bit for bit, then
// ordered largest first by exchanges; the class index of every entry. A table
// may hold millions of entries, all distinct: everything here is a sort or a
// binary search.
void BuildRadiusClasses(const std::vector<double>& table, std::vector<double>& classes, std::vector<int32_t>& classOf) {
  classes.clear();
  qz::ReserveHuge(classOf, table.size());
  classOf.assign(table.size(), 0);
  if (table.empty()) return;
  if (BuildFewRadiusClasses(table, classes, classOf)) return;
  // (bits, first position) of every distinct value, ordered by bits.
  std::vector<std::pair<uint64_t, size_t>> byBits(table.size());
  for (size_t j = 0; j < table.size(); ++j) byBits[j] = {std::bit_cast<uint64_t>(table[j]), j};
  std::sort(byBits.begin(), byBits.end());
  byBits.erase(std::unique(byBits.begin(), byBits.end(),
                           [](const auto& a, const auto& b) { return a.first == b.first; }),
               byBits.end());
  // In order of first appearance, as the exchanges start from that order.
  std::vector<std::pair<size_t, uint64_t>> firstSeen(byBits.size());
  for (size_t i = 0; i < byBits.size(); ++i) firstSeen[i] = {byBits[i].second, byBits[i].first};
  std::sort(firstSeen.begin(), firstSeen.end());
  classes.resize(firstSeen.size());
  for (size_t i = 0; i < firstSeen.size(); ++i) classes[i] = std::bit_cast<double>(firstSeen[i].second);
  // More than kFewClasses classes: the exchanges' order for any table
  // without NaN, in n log n; NaN goes last.
  std::stable_sort(classes.begin(), classes.end(), [](double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return !std::isnan(a) && std::isnan(b);
    return a > b;
  });
  // The class of every distinct value, by bits, then of every entry.
  std::vector<std::pair<uint64_t, int32_t>> classByBits(classes.size());
  for (size_t k = 0; k < classes.size(); ++k) classByBits[k] = {std::bit_cast<uint64_t>(classes[k]), static_cast<int32_t>(k)};
  std::sort(classByBits.begin(), classByBits.end());
  for (size_t j = 0; j < table.size(); ++j) {
    const uint64_t bits = std::bit_cast<uint64_t>(table[j]);
    const auto it = std::lower_bound(classByBits.begin(), classByBits.end(), std::pair<uint64_t, int32_t>{bits, 0});
    classOf[j] = it->second;
  }
}

// A sprite sheet: a plain file of at most 64 MiB (a 4096 x 4096 sheet of
// 32-bit pixels) that decodes as a picture.
bool LoadSheet(const std::string& path, QImage& sheet) {
  constexpr size_t kLimit = size_t{64} << 20;
  std::string bytes;
  if (qz::ReadPlainFile(path, kLimit, bytes) != qz::PlainFileResult::Read) return false;
  // The common BMP layout is decoded here: the toolkit's decoder loads every
  // image plugin installed before it reads a byte, even when told the format.
  sheet = DecodeBmp24(reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  if (!sheet.isNull()) return true;
  // Other layouts and formats go to the toolkit's decoders, a BMP named as one.
  const char* format = bytes.size() >= 2 && bytes[0] == 'B' && bytes[1] == 'M' ? "BMP" : nullptr;
  return sheet.loadFromData(reinterpret_cast<const uchar*>(bytes.data()), static_cast<int>(bytes.size()), format);
}

int32_t SaturateToInt(double v) { return TruncToInt(v); }

}  // namespace

std::string PictureSizeLimitText() {
  const std::string side = std::to_string(kMaxPictureSide);
  return "The window and pictures can be at most " + side + " x " + side + " pixels!";
}

std::string MissingSheetText() { return std::string("Put \"ball.bmp\" with \"") + kProgramName + "\"!"; }

TMainForm::TMainForm(Host& h, std::string programDir, const std::vector<std::string>& args, OpenOptions options)
    : Options(std::move(options)), host(h), ProgramDir(std::move(programDir)) {
  if (!ProgramDir.empty() && ProgramDir.back() != '/') ProgramDir += '/';
  if (!ProgramDir.empty())
    ShareDir = (std::filesystem::path(ProgramDir) / ".." / "share" / "orbvue").lexically_normal().string() + "/";
  host.SetApplicationTitle(kAppTitle);
  host.SetCaption(kAppTitle);
  View.ForeColor = Rgb(255, 255, 255);
  View.BackColor = 0;
  host.SetBackgroundColor(View.BackColor);
  // The first step that can give a message: a caller that warns of a
  // missing sheet itself puts that warning before all others, as here.
  LoadStartupSheet();
  Sprites.Swatches = BuildColorSwatches(Sprites.BallBitmap);
  View.TimePosX = host.ClientWidth();
  View.TimePosY = 0;

  if (!args.empty()) {
    OpenDialogFileName = args[0];
    SaveDialogFolder = FolderOf(args[0]);
    if (OpenTrajectory(args[0])) return;
    // A refused file leaves the window as a start without one would.
  }
  ReadStartupSettings();
  Traj.SceneCount = 0;
  Traj.RadiusClass = {1.0};
  DrawDemonstration();
}

TMainForm::~TMainForm() {
  // A conversion still running is stopped: nothing of it is kept.
  CancelConversion();
}

bool UsableBallSheet(const QImage& sheet) {
  return !sheet.isNull() && sheet.height() >= 4 && sheet.width() >= 4 * (sheet.height() / 4);
}

void TMainForm::LoadStartupSheet() {
  std::string path = ProgramDir + "ball.bmp";
  if (!FileExists(path) && !ShareDir.empty() && FileExists(ShareDir + "ball.bmp")) path = ShareDir + "ball.bmp";
  if (!FileExists(path)) {
    ProgramSheetMissing = true;
    if (!Options.callerWarnsOfMissingSheet) host.Message(MissingSheetText(), kMessageTitle, MessageIcon::Exclamation);
    return;
  }
  QImage sheet;
  if (!LoadBallSheet(path, sheet)) {
    host.Message("\"ball.bmp\" is incorrect!", kMessageTitle, MessageIcon::Exclamation);
    return;
  }
  Sprites.BallBitmap = sheet;
}

// Reads and decodes `path` as an RGB32 sheet. The open of a trajectory
// without a sheet of its own takes the program's, read at the start: while
// that file is unchanged the picture decoded then serves.
bool TMainForm::LoadBallSheet(const std::string& path, QImage& sheet) {
  struct stat st {};
  const bool known = ::stat(path.c_str(), &st) == 0;
  LoadedSheet& last = lastSheet_;
  if (known && !last.sheet.isNull() && last.path == path && last.device == st.st_dev && last.inode == st.st_ino &&
      last.size == st.st_size && last.modified == st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec &&
      last.changed == st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec) {
    sheet = last.sheet;
    return true;
  }
  QImage decoded;
  if (!LoadSheet(path, decoded)) return false;
  sheet = decoded.convertToFormat(QImage::Format_RGB32);
  last = LoadedSheet{};
  if (known) {
    last = {path, static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino), static_cast<int64_t>(st.st_size),
            st.st_mtim.tv_sec * 1000000000ll + st.st_mtim.tv_nsec, st.st_ctim.tv_sec * 1000000000ll + st.st_ctim.tv_nsec,
            sheet};
  }
  return true;
}

void TMainForm::RebuildSprites() {
  Sprites.Balls.Build(Sprites.BallBitmap, Cam.PixelScale(), View.BallMag, Traj.RadiusClass);
}

void TMainForm::DrawDemonstration() {
  const int W = std::clamp(host.ClientWidth(), 1, kMaxPictureSide);
  const int H = std::clamp(host.ClientHeight(), 1, kMaxPictureSide);
  BackBitmap = NewPicture(W, H);
  BackBitmap.fill(ToQRgb(View.BackColor));
  RebuildSprites();
  for (int j = 0; j < 16; ++j)
    for (int i = 0; i < 16; ++i)
      BlitSprite(BackBitmap, Sprites.Balls.Get(0, j), W / 2 + 21 * i - 160, H / 2 + 21 * j - 160);
  host.ShowPicture(BackBitmap);
}

void TMainForm::FormPaint() { host.ShowPicture(BackBitmap); }

PickedBall TMainForm::BallAt(int x, int y) const {
  // Only a frame of this trajectory's atoms, drawn into the picture on show.
  if (opening_ || !TrajectoryOpen() || !Frame || Frame->drawnAtoms != Traj.AtomTotal ||
      Buf.DepthKey.size() < static_cast<size_t>(Traj.AtomTotal))
    return {};
  return PickAtom(*Frame, Buf.DepthKey.data(), x, y);
}

std::optional<std::string> TMainForm::AtomText(int32_t index) {
  const auto facts = FactsOfAtom(*this, index);
  if (!facts) return std::nullopt;
  std::string text;
  for (const auto& [key, value] : AtomFactsRows(*facts)) text += (text.empty() ? "" : "\n") + key + " " + value;
  return text;
}

void TMainForm::FormMouseRest(int x, int y, bool buttonDown) {
  const PickedBall ball = buttonDown ? PickedBall{} : BallAt(x, y);
  const auto text = ball.atom >= 0 ? AtomText(ball.atom) : std::nullopt;
  if (!text) {
    host.HideToolTip();
    return;
  }
  const int half = ball.size / 2;
  host.ShowToolTip(*text, x, y, {ball.x - half, ball.y - half, ball.size, ball.size});
}

void TMainForm::FormResize() {
  // A message box of an open runs the event loop: the open draws when done.
  if (opening_) return;
  const int W = std::clamp(host.ClientWidth(), 1, kMaxPictureSide);
  const int H = std::clamp(host.ClientHeight(), 1, kMaxPictureSide);
  // Already drawn at this size (by the open, or a tick of the animation).
  if (BackBitmap.width() == W && BackBitmap.height() == H) return;
  if (!TrajectoryOpen()) {
    DrawDemonstration();
    return;
  }
  // Drawn also while the animation runs, as its next tick may be far off.
  // It is no animation frame: none is written, and the caption keeps naming
  // the last one.
  const bool saving = Opt.SaveAnime;
  const std::string caption = Caption;
  Opt.SaveAnime = false;
  RenderScene(false);
  Opt.SaveAnime = saving;
  if (saving && Caption != caption) host.SetCaption(Caption = caption);
}

void TMainForm::OpenMenuClick() {
  const auto path = host.ChooseOpenFile(OpenDialogFileName);
  if (!path) return;
  FormPaint();
  OpenTrajectory(*path);
}

void TMainForm::HandleDroppedFile(const std::vector<std::string>& paths) {
  if (paths.empty()) return;
  SaveDialogFolder = FolderOf(paths[0]);
  FormPaint();
  OpenTrajectory(paths[0]);
}

// A direct open's conversion on a thread of its own.
struct ConversionJob {
  std::atomic<bool> stop{false};
  std::thread thread;
};

bool TMainForm::OpenTrajectory(const std::string& path) {
  // The file opened last is the one shown: a conversion still running for
  // an earlier one is let go.
  CancelConversion();
  return OpenTrajectory(path, path);
}

bool TMainForm::OpenTrajectory(const std::string& path, const std::string& dataPath) {
  // The new file is checked before the current one is let go, so a refused
  // file leaves the open trajectory as it was.
  qz::Trajectory file;
  if (!file.Open(dataPath)) {
    switch (file.error()) {
      case qz::TrajectoryError::NotQZ: {
        // Simulation output is converted, then opened; a compressed
        // trajectory needs unpacking.
        const qz::SniffedFile sniffed = dataPath == path ? qz::SniffFile(path) : qz::SniffedFile{};
        if (IsSimulationKind(sniffed.kind)) return OpenSimulation(path);
        if (sniffed.kind == qz::InputKind::Trajectory)  // only when compressed
          host.Message(std::string("This file is not QZ file!\n\nIt looks like a compressed trajectory: decompress it "
                                   "with ") + qz::DecompressCommand(sniffed) + " first.",
                       kMessageTitle, MessageIcon::Stop);
        else
          host.Message("This file is not QZ file!", kMessageTitle, MessageIcon::Stop);
        break;
      }
      case qz::TrajectoryError::CannotOpen:
        // One message naming the file and the reason.
        host.Message(file.message().find(path) != std::string::npos ? file.message()
                                                                    : "Cannot open " + path + ": " + file.message(),
                     kMessageTitle, MessageIcon::Stop);
        break;
      default:
        host.Message("This QZ file is damaged and cannot be shown.\n" + file.message(), kMessageTitle,
                     MessageIcon::Stop);
        break;
    }
    return false;
  }
  if (file.SceneCount() <= 0) {
    host.Message("This QZ file holds no complete scene.", kMessageTitle, MessageIcon::Stop);
    return false;
  }

  const bool wasRunning = host.TimerEnabled();
  host.SetTimerEnabled(false);  // no tick may render while the arrays change
  opening_ = true;
  struct Done {
    bool& flag;
    ~Done() { flag = false; }
  } done{opening_};
  // Nothing of the last picture can be pointed at any more.
  if (Frame) Frame->drawnAtoms = 0;
  host.HideToolTip();

  // 1-2: the application title, the file.
  OpenDialogFileName = path;
  Traj.FileName = path;
  Traj.DataFileName = dataPath;
  Traj.Converted = dataPath != path;
  host.SetApplicationTitle(NameOf(path));
  Traj.TrajFile = std::move(file);
  qz::Trajectory& t = Traj.TrajFile;
  const qz::TrajectoryHeader& h = t.header();

  // 3-4: variant and header.
  Traj.Format01 = t.Format01();
  Traj.MolType = h.MolType;
  Traj.AtomTotal = t.AtomTotal();
  Traj.BondTotal = t.BondTotal();
  Traj.StartTime = h.StartTime;
  Traj.SceneTime = h.SceneTime;

  // 5: region.
  const double mins[3] = {h.XMin, h.YMin, h.ZMin}, maxs[3] = {h.XMax, h.YMax, h.ZMax};
  for (int a = 0; a < 3; ++a) {
    Traj.RegionSize[a] = SaturateToInt((maxs[a] - mins[a]) * 100);
    Traj.RegionCenter[a] = SaturateToInt((mins[a] + maxs[a]) * 50);
  }

  // 6: the eye at four longest region edges, keeping the pixel scale. A
  // region without extent would put the eye on the centre (and divide by
  // zero): one length unit stands in for it then.
  int64_t longest = std::max<int64_t>({Traj.RegionSize[0], Traj.RegionSize[1], Traj.RegionSize[2]});
  if (longest <= 0) longest = 100;
  Cam.Magnification = static_cast<float>(Cam.Magnification / static_cast<double>(Cam.EyeDistance));
  Cam.EyeDistance = SaturateToInt(-4.0 * static_cast<double>(longest));
  Cam.Magnification = static_cast<float>(Cam.Magnification * static_cast<double>(Cam.EyeDistance));

  // 7: radius classes.
  BuildRadiusClasses(t.RadiusTable(), Traj.RadiusClass, Traj.RadiusClassOf);
  t.ReleaseRadiusTable();  // nothing reads it again

  // 8: layout and usable scenes.
  Traj.HeaderBytes = t.HeaderBytes();
  Traj.SceneBytes = t.SceneBytes();
  Traj.SceneCount = t.SceneCount();

  // 9: scene arrays; the file backs at least one scene of this size.
  const size_t records = static_cast<size_t>(Traj.AtomTotal) + static_cast<size_t>(Traj.BondTotal);
  // Same sizes as the last trajectory's keep their storage; others are let
  // go before the new storage is taken.
  auto fresh = [](auto& v, size_t n) {
    if (v.size() != n) std::remove_reference_t<decltype(v)>().swap(v);
  };
  fresh(Buf.AtomRecs, static_cast<size_t>(Traj.AtomTotal));
  fresh(Buf.BondRecs, static_cast<size_t>(Traj.BondTotal));
  fresh(Buf.DepthKey, records);
  fresh(Buf.DrawOrder, records);
  Buf.AtomRecs.assign(static_cast<size_t>(Traj.AtomTotal), qz::AtomRecord{});
  Buf.BondRecs.assign(static_cast<size_t>(Traj.BondTotal), qz::BondRecord{});
  Buf.DepthKey.assign(records, 0.0f);
  Buf.DrawOrder.resize(records);
  Buf.SceneInMemory = -1;
  Buf.SceneReadFailed = false;
  for (size_t i = 0; i < records; ++i) Buf.DrawOrder[i] = static_cast<int32_t>(i);
  Buf.SortedEntries = static_cast<int64_t>(records);  // all keys 0: in order

  // 10: box corners.
  for (int k = 0; k < 8; ++k)
    for (int a = 0; a < 3; ++a) {
      const int32_t half = Traj.RegionSize[a] / 2;
      Buf.BoxCorner[k][a] = (k >> a) & 1 ? -half : half;
    }

  // What the colours and times of this trajectory stand for, read anew at
  // each open. A file there that is no legend is one warning, and the
  // pictures are labelled as without one.
  Traj.Legend = qz::Legend{};
  Traj.LegendFile = qz::ReadLegendBeside(dataPath, Traj.Legend);
  // The unit goes into the caption and the pictures as it stands: one line.
  for (char& c : Traj.Legend.timeUnit)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  if (Traj.LegendFile == qz::LegendFound::Invalid)
    host.Message("The legend " + qz::LegendPath(dataPath) + " cannot be read; the colours are labelled without it.",
                 kMessageTitle, MessageIcon::Exclamation);

  // 11-12: colours shown, then the trajectory's settings.
  Vis.MolColorShown.fill(true);
  Vis.BondColorShown.fill(true);
  ApplyTrajectorySettings();

  // 13: popup marks for the hidden colours.
  for (int i = 0; i < 16; ++i) host.SetMenuChecked("HideMol" + std::to_string(i) + "Menu", !Vis.MolColorShown[i]);

  // 14: per-atom and per-molecule flags.
  Vis.AtomShown.assign(static_cast<size_t>(Traj.AtomTotal), 1);
  Vis.MolLabelled.assign(static_cast<size_t>(Traj.Molecules()), 0);

  // 15: frame saving off.
  SetFrameSaving(false);

  // 16-17: the fixed slice is decided by the first render; slice captions.
  View.FixSliceNow = Opt.FixSlice;
  SetFixSliceMark(Opt.FixSlice);
  SetNotFixSliceMark(Opt.NotFixSlice);

  // 18: menus.
  SetTrajectoryMenus();

  // 19: the folder of animation frames.
  const std::string dir = FolderOf(path);
  Traj.AnimeDir = dir + "Anime";

  // 20-21: the sprite sheet and bond colours beside the trajectory.
  LoadTrajectorySheet(dir);
  if (Traj.BondTotal > 0) ReadBondColors(dir);

  // A scene from the previous trajectory or the settings may lie outside this one.
  View.Scene = std::clamp(View.Scene, 0, Traj.SceneCount - 1);

  // 22: swatches, sprites, the first picture.
  Sprites.Swatches = BuildColorSwatches(Sprites.BallBitmap);
  RebuildSprites();
  if (Options.callerDraws && !View.FixSliceNow) {
    // The caller renders next. The records are read but not yet wrapped, so
    // no scene counts as in memory: its render reads again.
    if (ReadSceneRecords()) Buf.SceneInMemory = -1;
  } else {
    RenderScene(true);
    // The fit needs the box of the scene drawn: it follows the first picture.
    if (View.FitOnOpen && Options.pictures && !Options.callerDraws && !Buf.SceneReadFailed &&
        FitView(FitTarget::Box))
      RenderScene(false);
  }
  if (SettingsAnimation.value_or(wasRunning)) host.SetTimerEnabled(true);
  return true;
}

bool TMainForm::OpenSimulation(const std::string& path) {
  ConvertRequest request;
  request.input = path;
  if (const auto text = ConvertOptionsText()) {
    request.options = *text;
    request.optionsGiven = true;
  }
  request.cacheDir = Options.cacheDir;
  request.cacheLimit = Options.cacheLimit;
  const std::string name = NameOf(path);
  auto progressText = [name](double part) {
    return "Converting " + name + ": " + std::to_string(static_cast<int>(part * 100)) + "%";
  };
  if (Options.convertInForeground) {
    bool shown = false;
    if (Options.convertProgress)
      request.progress = [&](double part) {
        std::fprintf(stderr, "\r%s: %s", kProgramName, progressText(part).c_str());
        shown = true;
      };
    const ConvertResult result = ConvertToCache(request);
    if (shown) std::fputs("\n", stderr);
    return ConversionEnded(conversionNumber_, path, result);
  }

  // The window stays with what it shows (the trajectory open before, if
  // any) while the caption follows the conversion; what the thread posts
  // runs on the window's thread, and only while this conversion is the
  // current one.
  conversion_ = std::make_unique<ConversionJob>();
  const uint64_t number = ++conversionNumber_;
  request.stop = &conversion_->stop;
  Host& h = host;
  request.progress = [this, &h, number, progressText](double part) {
    h.Post([this, number, text = progressText(part)] {
      if (conversion_ && number == conversionNumber_) host.SetCaption(text);
    });
  };
  host.SetCaption(progressText(0));
  conversion_->thread = std::thread([this, &h, number, request, path] {
    ConvertResult result = ConvertToCache(request);
    h.Post([this, number, path, result = std::move(result)] {
      if (conversion_ && number == conversionNumber_) ConversionEnded(number, path, result);
    });
  });
  return false;
}

bool TMainForm::ConversionEnded(uint64_t, const std::string& path, const ConvertResult& result) {
  if (conversion_) {
    conversion_->thread.join();
    conversion_.reset();
    host.SetCaption(Caption.empty() ? std::string(kAppTitle) : Caption);
  }
  ConversionReused = result.reused;
  ConversionNotice = result.notice;
  ConversionOptionsWrong = result.usage;
  switch (result.status) {
    case ConvertResult::Status::Ready:
      if (!result.notice.empty()) std::fprintf(stderr, "%s: %s: %s\n", kProgramName, path.c_str(), result.notice.c_str());
      return OpenTrajectory(path, result.trajectory);
    case ConvertResult::Status::Failed:
      host.Message(result.message, kMessageTitle, MessageIcon::Stop);
      return false;
    case ConvertResult::Status::Stopped:
      break;
  }
  return false;
}

void TMainForm::CancelConversion() {
  if (!conversion_) return;
  conversion_->stop = true;
  conversion_->thread.join();
  conversion_.reset();
  // What it posted is dropped: it is no longer the current conversion.
  ++conversionNumber_;
  host.SetCaption(Caption.empty() ? std::string(kAppTitle) : Caption);
}

void TMainForm::SetTrajectoryMenus() {
  for (const char* item : {"CopyEMFMenu", "SaveGRAMenu", "SaveAnimeMenu", "SaveCFGMenu", "SceneMenu", "ViewMenu",
                           "CameraMenu", "InfoMenu"})
    host.SetMenuEnabled(item, true);
  host.SetPopupEnabled(true);
}

void TMainForm::LoadTrajectorySheet(const std::string& trajDir) {
  QImage sheet;
  if (FileExists(trajDir + "ball.bmp") && LoadBallSheet(trajDir + "ball.bmp", sheet)) {
    Sprites.BallBitmap = sheet;
    return;
  }
  std::string fallback = ProgramDir + "ball.bmp";
  if (!FileExists(fallback) && !ShareDir.empty() && FileExists(ShareDir + "ball.bmp")) fallback = ShareDir + "ball.bmp";
  if (!FileExists(fallback)) return;
  if (LoadBallSheet(fallback, sheet))
    Sprites.BallBitmap = sheet;
  else
    host.Message("\"ball.bmp\" is incorrect!", kMessageTitle, MessageIcon::Exclamation);
}

void TMainForm::ReadBondColors(const std::string& trajDir) {
  // Groups the file does not give stay yellow.
  Traj.BondColor.fill(Rgb(255, 255, 0));
  if (!ReadColorFile(trajDir + "bondc.dat", Traj.BondColor) && !ReadColorFile(ProgramDir + "bondc.dat", Traj.BondColor) &&
      !ShareDir.empty())
    ReadColorFile(ShareDir + "bondc.dat", Traj.BondColor);
}

void TMainForm::FormClose() {
  host.SetTimerEnabled(false);
  Traj.TrajFile.Close();
  Traj.SceneCount = 0;
  Buf = SceneBuffers{};
  Vis.AtomShown.clear();
  Vis.MolLabelled.clear();
}

}  // namespace orbvue
