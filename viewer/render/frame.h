// The window's drawing of one scene, on both cores: one pass over the atoms
// and one over the bonds (projection, depth key, visibility, counts), a
// radix sort of what can show, far to near, a gather of the draw items in
// that order, then the picture drawn in horizontal bands, every band walking
// the items that reach its rows. What shows follows draw_rules.h, as the
// exports' walk does (draw_walk.h).
#pragma once

#include <QImage>

#include <cstdint>
#include <memory>
#include <vector>

#include "draw_rules.h"
#include "huge_pages.h"
#include "sprites.h"

class QPainter;

namespace orbvue {

class TMainForm;

// Reused from frame to frame; sized by the first frames after an open.
struct FrameScratch {
  qz::HugeVector<int32_t> screen;   // x, y per atom
  std::vector<uint8_t> atomFlags;   // per atom
  // Per atom in the sort: its sprite slot, the top bit set when it carries
  // a number; written in record order, so that the gather reads one word.
  qz::HugeVector<uint32_t> ballSlot;
  std::vector<uint8_t> bondSorted;  // per bond slot: in the sort
  // Sort entries and draw items. Left uninitialised: only the part a frame
  // uses is ever touched, so the memory of entries that never show (balls
  // outside the picture) is not taken.
  std::unique_ptr<uint64_t[]> sortA;
  qz::HugeArray<uint64_t> sortB;
  // A drawn bond's ends and pen, at its place in the order, so that the
  // drawing threads read them in sequence.
  struct BondLine {
    int32_t x1, y1, x2, y2;
    int32_t width;
    int32_t group;
  };
  qz::HugeArray<BondLine> lines;
  // The same per bond slot, written by the pass over the bonds for those it
  // sorts: the gather then reads one place per bond instead of the record
  // and then both ends.
  qz::HugeArray<BondLine> bondLine;
  size_t bondLineSize = 0;
  // For the lower band of a two-band frame: the places in the order of the
  // draw items that reach its rows, in order, written by each part of the
  // order from the part's first place on. The upper band's list takes the
  // place of the sorted entries, behind the gather that reads them.
  qz::HugeArray<uint32_t> lowerItems;
  size_t sortSize = 0;
  // Per sprite slot (drawn edge / 2 x 16 + colour, BallSprites::Slot): the
  // frame draws such a ball; its cut sprite, or null to draw from the sheet.
  std::vector<uint8_t> spriteUsed;
  std::vector<const Sprite*> spriteOf;
  qz::HugeVector<int32_t> fullOrder;  // the exports' order, when the render's is partial

  // Smooth: the picture drawn at K times its size before it is averaged
  // down, and the sprites of that size (smooth.cpp).
  QImage smoothPicture;
  BallSprites smoothBalls;

  // Milliseconds of the last frame's phases, for the benchmarks.
  enum Phase { kAtoms, kBonds, kSort, kGather, kDraw, kRest, kPhases };
  double phaseMs[kPhases] = {};

  // The atoms of the last frame and its picture's size: what PickAtom
  // answers from. 0 atoms: no frame to point into.
  int32_t drawnAtoms = 0;
  int drawnWidth = 0, drawnHeight = 0;
};

// What a frame reads, and the arrays it writes: the form's state narrowed to
// one picture's needs (FrameInputOf takes it from the form).
struct FrameInput {
  // The scene, re-centred.
  const qz::AtomRecord* atomRecs = nullptr;
  const qz::BondRecord* bondRecs = nullptr;
  int32_t atoms = 0, bonds = 0;
  // Radius class per radius-table entry: one per atom of a molecule, or one
  // per atom without molecules.
  const int32_t* radiusClassOf = nullptr;
  DrawSwitches switches;
  uint8_t* atomShown = nullptr;          // per atom; a fixed slice decided now clears entries
  const uint8_t* molLabelled = nullptr;  // per atom, or per molecule
  // The view.
  const Camera* cam = nullptr;
  bool framed = false;
  const int32_t (*boxCorner)[3] = nullptr;  // the region's eight corners
  const bool* faceAway = nullptr;           // per face: behind the molecules
  BallSprites* balls = nullptr;             // sprite sizes and the cache of cut sprites
  uint32_t bondColor[16] = {};              // QRgb per bond colour group
  uint32_t foreColor = 0;                   // QRgb of the box and the numbers
  // Written: every record's depth key, and every record in drawing order.
  float* depthKey = nullptr;
  int32_t* drawOrder = nullptr;
};

FrameInput FrameInputOf(TMainForm& form);

// What a frame found: VisibleMolCount, VisibleBondCount and SortedEntries.
struct FrameCounts {
  int32_t atoms = 0, bonds = 0;
  int64_t sorted = 0;
};

// A new RGB32 picture, its pixels not yet set. A large one is backed by
// 2 MiB pages, so that its first fill does not fault every 4 KiB.
QImage NewPicture(int width, int height);

// Every pixel of an RGB32 picture set to `color` (opaque), as
// QImage::fill does, on both cores.
void FillPicture(QImage& picture, uint32_t color);

// Steps 8, 10, 11 and 12 of a render: back faces, depth keys and order,
// atoms and bonds, front faces, into `picture` (RGB32), on which `painter`
// is open. Everything is projected into the picture's own size.
FrameCounts DrawFrame(const FrameInput& in, FrameScratch& scratch, QImage& picture, QPainter& painter);

// A ball of the last frame: its atom (-1: none), the pixel of its centre and
// its drawn edge in pixels.
struct PickedBall {
  int32_t atom = -1;
  int32_t x = 0, y = 0;
  int32_t size = 0;
};

// The ball the last frame drew last at pixel (x, y) of its picture: of the
// balls whose disc holds the pixel's centre, the nearest to the eye, as the
// frame's order put them (at equal depth the later record). One pass over
// the frame's per-atom arrays, no sort and no allocation; `depthKey` is the
// frame's (FrameInput::depthKey).
PickedBall PickAtom(const FrameScratch& scratch, const float* depthKey, int x, int y);

// Every record far to near, as the exports walk them: DrawOrder itself when
// the last render sorted everything, else DrawOrder's sorted part with the
// records that did not show put in their places.
const qz::HugeVector<int32_t>& FullDrawOrder(TMainForm& form);

}  // namespace orbvue
