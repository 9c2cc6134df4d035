// RenderScene: the one drawing routine of the window.

#include <QFont>
#include <QFontMetrics>
#include <QPainter>

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "draw_walk.h"
#include "frame.h"
#include "fonts.h"
#include "legend_box.h"
#include "mainunit.h"
#include "smooth.h"
#include "worker.h"

namespace orbvue {

namespace {

// Draws nothing: a render for its counts alone.
class CountingPainter : public ScenePainter {
 public:
  void Face(const Pixel[4], bool) override {}
  void Ball(int, int, int, int) override {}
  void Label(int, int, int) override {}
  void Bond(int, int, int, int, int, int) override {}
};

}  // namespace

std::string TMainForm::TimeUnitName() const {
  if (!View.TimeUnit.empty()) return View.TimeUnit;
  return Traj.Legend.timeUnit.empty() ? "ps" : Traj.Legend.timeUnit;
}

std::string TMainForm::TimeText() const {
  const float t = static_cast<float>(View.Scene * Traj.SceneTime + Traj.StartTime);
  const double st = Traj.SceneTime;
  // Times in picoseconds switch to nanoseconds for long steps; a unit of
  // another name is not scaled, only given the decimals its step needs.
  const std::string named = TimeUnitName();
  const bool ps = named == "ps";
  double value = t;
  int decimals = 0;
  const char* unit = "ps";
  if (st < 0.01) {
    decimals = 3;
  } else if (st < 0.1) {
    decimals = 2;
  } else if (st < 1) {
    decimals = 1;
  } else if (st < 100 || !ps) {
    decimals = 0;
  } else {
    value = static_cast<double>(t) * 0.001;
    unit = "ns";
    decimals = st < 1000 ? 1 : 0;
  }
  char text[400];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text + (ps ? std::string(unit) : named);
}

DrawSwitches DrawSwitchesOf(const TMainForm& f, WalkMode mode) {
  DrawSwitches s;
  s.molType = f.Traj.MolType;
  s.hideMol = f.Opt.HideMol;
  s.hideBond = f.Opt.HideBond;
  s.numbered = f.Opt.Numbered;
  s.thickBond = f.Opt.ThickBond;
  s.fixSliceNow = mode == WalkMode::Render && f.View.FixSliceNow;
  s.notFixSlice = f.Opt.NotFixSlice;
  s.fixThickness = f.View.FixThickness;
  s.notFixThickness = f.View.NotFixThickness;
  for (int k = 0; k < 16; ++k) {
    s.molColorShown[k] = f.Vis.MolColorShown[k];
    s.bondColorShown[k] = f.Vis.BondColorShown[k];
  }
  s.pixelScale = f.Cam.PixelScale();
  for (int a = 0; a < 3; ++a) s.halfBox[a] = 0.5 * f.Buf.CurRegionSize[a];
  return s;
}

void DrawFaces(const Camera& cam, const int32_t (*corner)[3], const bool* faceAway, int W, int H,
               ScenePainter& painter, bool back) {
  for (int face = 0; face < 6; ++face) {
    if (faceAway[face] != back) continue;
    Pixel c[4];
    const int order[4] = {kBoxFace[face][0], kBoxFace[face][1], kBoxFace[face][3], kBoxFace[face][2]};
    for (int i = 0; i < 4; ++i) {
      const int32_t* k = corner[order[i]];
      c[i].ok = ProjectPoint(cam, ViewTransform(cam, k[0], k[1], k[2]), W, H, c[i].x, c[i].y);
    }
    painter.Face(c, back);
  }
}

void DrawWalk(TMainForm& f, ScenePainter& painter, WalkMode mode) {
  const Camera& cam = f.Cam;
  const int W = f.host.ClientWidth(), H = f.host.ClientHeight();
  if (f.Opt.Framed) DrawFaces(cam, f.Buf.BoxCorner, f.Buf.FaceAway, W, H, painter, true);

  const int32_t atoms = f.Traj.AtomTotal;
  const int32_t m = f.Traj.MolType != 0 ? f.Traj.MolType : atoms;
  const int32_t molType = f.Traj.MolType;
  const bool render = mode == WalkMode::Render;
  const DrawSwitches switches = DrawSwitchesOf(f, mode);

  // Pass 1, in atom order (sequential reads): where every atom lands and
  // whether its ball is drawn.
  struct AtomDraw {
    int32_t x, y;
    uint8_t flags;  // kProjected, kBall, kLabel
    uint8_t color;
    int32_t cls;
  };
  constexpr uint8_t kProjected = 1, kBall = 2, kLabel = 4;
  thread_local std::vector<AtomDraw> pre;
  pre.resize(static_cast<size_t>(atoms));
  int32_t counted = 0;
  for (int32_t p = 0, r = 0; p < atoms; ++p, r = r + 1 == m ? 0 : r + 1) {
    const qz::AtomRecord& a = f.Buf.AtomRecs[p];
    AtomDraw& d = pre[p];
    const ViewPoint vp = ViewTransform(cam, a.X, a.Y, a.Z);
    d.flags = ProjectPoint(cam, vp, W, H, d.x, d.y) ? kProjected : 0;
    d.color = a.ColorCode;
    d.cls = f.Traj.RadiusClassOf[r];
    if (FixedSliceDrops(switches, vp.d)) {
      f.Vis.AtomShown[p] = 0;
      continue;
    }
    if (!AtomShows(switches, a.ColorCode, f.Vis.AtomShown.data(), p, vp.d)) continue;
    ++counted;
    if (!(d.flags & kProjected)) continue;
    d.flags |= kBall;
    if (AtomCarriesLabel(switches, f.Vis.MolLabelled.data(), p, r)) d.flags |= kLabel;
  }
  if (render) f.Buf.VisibleMolCount += counted;

  // Pass 2, far to near. The exports need every record in its place; the
  // render's own order may hold only what showed.
  const qz::HugeVector<int32_t>& order = render ? f.Buf.DrawOrder : FullDrawOrder(f);
  const size_t total = order.size();
  constexpr size_t kAhead = 8;  // bench/HISTORY.md, trial C: the 1,000,000-atom walk 164 -> 67 ms
  for (size_t n = 0; n < total; ++n) {
    if (n + kAhead < total) {
      const int32_t q = order[n + kAhead];
      if (q < atoms)
        __builtin_prefetch(&pre[q]);
      else
        __builtin_prefetch(&f.Buf.BondRecs[q - atoms]);
    }
    const int32_t p = order[n];
    if (p < atoms) {
      const AtomDraw& d = pre[p];
      if (!(d.flags & kBall)) continue;
      painter.Ball(d.x, d.y, d.cls, d.color);
      if (d.flags & kLabel) painter.Label(d.x, d.y, LabelNumber(molType, p));
    } else {
      const qz::BondRecord& b = f.Buf.BondRecs[p - atoms];
      if (!BondJoinsAtoms(b, atoms) || !BondShows(switches, b.BondCode)) continue;
      const int width = BondPenWidth(switches, b.BondCode);
      const qz::AtomRecord& a1 = f.Buf.AtomRecs[b.Atom1 - 1];
      const qz::AtomRecord& a2 = f.Buf.AtomRecs[b.Atom2 - 1];
      if (render) ++f.Buf.VisibleBondCount;
      if (!WithinHalfBox(switches, a1, a2)) continue;
      const AtomDraw& e1 = pre[b.Atom1 - 1];
      const AtomDraw& e2 = pre[b.Atom2 - 1];
      if ((e1.flags & kProjected) && (e2.flags & kProjected))
        painter.Bond(e1.x, e1.y, e2.x, e2.y, qz::BondColorGroup(b.BondCode), width);
    }
  }

  if (f.Opt.Framed) DrawFaces(cam, f.Buf.BoxCorner, f.Buf.FaceAway, W, H, painter, false);
}

bool TMainForm::ReadSceneRecords() {
  Buf.SceneReadFailed = false;
  if (!Traj.TrajFile.ReadScene(View.Scene, Buf.AtomRecs.data(), Buf.BondRecs.data(), RunParts)) {
    Buf.SceneReadFailed = true;
    host.SetTimerEnabled(false);
    host.Message("Scene " + std::to_string(View.Scene) + " cannot be read from " + Traj.FileName +
                     ".\nThe file may have been cut short or changed since it was opened.",
                 kMessageTitle, MessageIcon::Stop);
    if (Buf.SceneInMemory >= 0) View.Scene = Buf.SceneInMemory;
    return false;
  }
  Buf.SceneInMemory = View.Scene;
  return true;
}

void TMainForm::RenderScene(bool readScene) {
  if (!TrajectoryOpen()) return;
  // 9 (its read): first, so that a scene that cannot be read leaves the
  // picture, caption and state of the scene in memory. The read changes the
  // records only when it succeeds.
  Buf.SceneReadFailed = false;
  if (readScene && !ReadSceneRecords()) return;
  const bool paint = Options.pictures;
  // 1-2: background at the current client size, never beyond the limit.
  // Smooth fills the larger picture it draws in instead (smooth.cpp).
  int smooth = 1;
  if (paint) {
    const int W = std::clamp(host.ClientWidth(), 1, kMaxPictureSide);
    const int H = std::clamp(host.ClientHeight(), 1, kMaxPictureSide);
    if (BackBitmap.width() != W || BackBitmap.height() != H || BackBitmap.format() != QImage::Format_RGB32)
      BackBitmap = NewPicture(W, H);
    if (!Frame) Frame = std::make_unique<FrameScratch>();
    smooth = PrepareSmoothPicture(*Frame, SmoothScaleFor(View.Smooth, W, H), W, H);
    FillPicture(smooth > 1 ? Frame->smoothPicture : BackBitmap, ToQRgb(View.BackColor));
  }

  // 3: eye.
  ComputeEyePos(Cam);

  // 4-5: region at this scene, wrap centre and corners.
  double c[3];
  for (int a = 0; a < 3; ++a) {
    const double grow = std::pow(static_cast<double>(View.ExpandRate[a]), View.Scene);
    Buf.CurRegionSize[a] = TruncToInt(static_cast<double>(int64_t{TruncToInt(grow * Traj.RegionSize[a])} +
                                                          TruncToInt(View.ExpandSpeed[a] * 100.0 * View.Scene)));
    int32_t pos, neg;
    if (Traj.RegionCenter[a] == 0) {
      c[a] = 0;
      pos = Buf.CurRegionSize[a] / 2;
      neg = -(Buf.CurRegionSize[a] / 2);
    } else {
      c[a] = static_cast<double>(int64_t{TruncToInt(grow * Traj.RegionCenter[a])} +
                                 TruncToInt(View.Scene * static_cast<double>(View.ExpandSpeed[a]) * 50));
      pos = TruncToInt(static_cast<double>(int64_t{Buf.CurRegionSize[a]} - Traj.RegionSize[a] / 2));
      neg = -(Traj.RegionSize[a] / 2);
    }
    for (int k = 0; k < 8; ++k) Buf.BoxCorner[k][a] = (k >> a) & 1 ? neg : pos;
  }

  // 6: counters.
  Buf.VisibleMolCount = 0;
  Buf.VisibleBondCount = 0;

  // 7: which faces lie behind the molecules. The components fit 26 bits, the
  // normal 53 and the dot product 80: 128-bit products, so that no region
  // however grown can overflow them and turn faces around.
  if (Opt.Framed) {
    for (int face = 0; face < 6; ++face) {
      const int32_t* c0 = Buf.BoxCorner[kBoxFace[face][0]];
      const int32_t* c1 = Buf.BoxCorner[kBoxFace[face][1]];
      const int32_t* c2 = Buf.BoxCorner[kBoxFace[face][2]];
      int64_t u[3], w[3], e[3];
      for (int a = 0; a < 3; ++a) {
        u[a] = (int64_t{c1[a]} - c0[a]) / 100;
        w[a] = (int64_t{c2[a]} - c0[a]) / 100;
        e[a] = (int64_t{c0[a]} - Cam.EyePos[a]) / 100;
      }
      using Wide = __int128;
      const Wide nx = Wide{u[1]} * w[2] - Wide{u[2]} * w[1];
      const Wide ny = Wide{u[2]} * w[0] - Wide{u[0]} * w[2];
      const Wide nz = Wide{u[0]} * w[1] - Wide{u[1]} * w[0];
      Buf.FaceAway[face] = e[0] * nx + e[1] * ny + e[2] * nz > 0;
    }
  }

  // 9: wrap the scene just read into the periodic window.
  if (readScene) {
    // One pass over the atoms; the plain shift where no centre is set.
    int32_t rc[3], shift[3];
    double L[3];
    for (int a = 0; a < 3; ++a) {
      rc[a] = Traj.RegionCenter[a];
      shift[a] = View.Center[a];
      L[a] = Buf.CurRegionSize[a];
    }
    auto wrap = [&](int32_t& v, int a) {
      if (shift[a] == 0) {
        v = TruncToInt(static_cast<double>(int64_t{v} - rc[a]));
        return;
      }
      const double s = static_cast<double>(int64_t{v} + shift[a] - static_cast<int64_t>(c[a]));
      if (L[a] == 0) {
        v = TruncToInt(s + c[a] - rc[a]);
        return;
      }
      const double k = std::ceil(s / L[a] - 0.5);
      v = TruncToInt(s - k * L[a] + c[a] - rc[a]);
    };
    if (shift[0] == 0 && shift[1] == 0 && shift[2] == 0) {
      for (qz::AtomRecord& atom : Buf.AtomRecs) {
        atom.X = TruncToInt(static_cast<double>(int64_t{atom.X} - rc[0]));
        atom.Y = TruncToInt(static_cast<double>(int64_t{atom.Y} - rc[1]));
        atom.Z = TruncToInt(static_cast<double>(int64_t{atom.Z} - rc[2]));
      }
    } else {
      for (qz::AtomRecord& atom : Buf.AtomRecs) {
        wrap(atom.X, 0);
        wrap(atom.Y, 1);
        wrap(atom.Z, 2);
      }
    }
  }

  // 8, 10, 11, 12: faces, depth order, atoms and bonds.
  if (!paint) {
    // Counted and decided as always; nothing drawn, no sprite cut.
    CountingPainter counter;
    DrawWalk(*this, counter, WalkMode::Render);
  } else if (smooth > 1) {
    const FrameCounts counts = DrawSmoothPicture(*this, smooth);
    Buf.VisibleMolCount += counts.atoms;
    Buf.VisibleBondCount += counts.bonds;
    Buf.SortedEntries = counts.sorted;
  } else {
    QPainter painter(&BackBitmap);
    if (!Frame) Frame = std::make_unique<FrameScratch>();
    const FrameCounts counts = DrawFrame(FrameInputOf(*this), *Frame, BackBitmap, painter);
    Buf.VisibleMolCount += counts.atoms;
    Buf.VisibleBondCount += counts.bonds;
    Buf.SortedEntries = counts.sorted;

    // 13: time text.
    if (Opt.DispTime) DrawTimeText(*this, painter, BackBitmap, 1);
    // Last, over everything: what the colours stand for.
    if (Opt.Legend) DrawLegend(LayoutLegend(*this, BackBitmap.width(), BackBitmap.height()), Sprites.Balls, BackBitmap, painter);
  }

  // 14-15: show, caption. A tooltip told of the picture before.
  host.HideToolTip();
  host.ShowPicture(BackBitmap);
  Caption = Traj.FileName + "   " + std::to_string(View.Scene) + "/" + std::to_string(Traj.SceneCount - 1) + "   " +
            TimeText();
  host.SetCaption(Caption);

  // 16: the next animation frame. A frame that cannot be written is reported
  // once and frame saving ends, rather than a message at every render.
  if (Opt.SaveAnime && !SaveAnimeFrame()) SetFrameSaving(false);

  // 17.
  View.FixSliceNow = false;
}

}  // namespace orbvue
