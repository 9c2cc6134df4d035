/*
 * Builds a fixed set of caption and value labels once, then refills the values and runs the dialog
 * modally on every showing. One index ties the lists together: row i of the table places label i,
 * and Show writes text i into it.
 */
#include "infoform.h"

#include <QLabel>
#include <QPushButton>

namespace orbvue {

namespace {

struct Row {
  const char* caption;
  const char* valueName;
  // Top left corners in dialog pixels: the caption's, then the value's.
  int cx, cy, vx, vy;
};

// The order must match the texts in Show: row 2, MolTotalText at (359, 69), receives r.MolTotal.
// Another row also means raising the 13 in both loops, in that list and in values_.
const Row kRows[13] = {
    {"File Name", "FileNameText", 16, 20, 130, 20},
    {"Molecule Type", "MolTypeText", 16, 69, 130, 69},
    {"Molecules Total", "MolTotalText", 230, 69, 359, 69},
    {"Step Number", "StepNumberText", 16, 102, 130, 102},
    {"Time Step", "TimeStepText", 230, 102, 359, 102},
    {"Region Size", "RegionSizeText", 16, 151, 130, 151},
    {"Scene Count", "SceneCountText", 16, 191, 130, 191},
    {"Time", "TimeText", 230, 191, 302, 191},
    {"Visible Mols", "VisibleMolText", 16, 224, 130, 224},
    {"Bonds", "BondText", 230, 224, 302, 224},
    {"View \u03b1", "ViewAlphaText", 16, 257, 130, 257},
    {"View \u03b2", "ViewBetaText", 230, 257, 302, 257},
    {"Magnification", "MagText", 16, 290, 130, 290},
};

}  // namespace

InfoForm::InfoForm(QWidget* parent) : QDialog(parent, Qt::Tool) {
  setObjectName(QStringLiteral("InfoForm"));
  setWindowTitle(QStringLiteral("Infomation"));
  resize(458, 387);
  QPalette pal = palette();
  pal.setColor(QPalette::Window, Qt::white);
  setPalette(pal);
  setAutoFillBackground(true);
  QFont f = font();
  f.setPixelSize(15);
  setFont(f);
  for (int i = 0; i < 13; ++i) {
    auto* caption = new QLabel(QString::fromUtf8(kRows[i].caption), this);
    caption->move(kRows[i].cx, kRows[i].cy);
    // Empty until Show fills it; the dialog, as parent, deletes it.
    values_[i] = new QLabel(this);
    values_[i]->setObjectName(QString::fromUtf8(kRows[i].valueName));
    values_[i]->move(kRows[i].vx, kRows[i].vy);
    values_[i]->setTextInteractionFlags(Qt::TextSelectableByMouse);
  }
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setGeometry(187, 328, 75, 25);
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
}

void InfoForm::Show(const InfoReport& r) {
  const std::string* texts[13] = {&r.FileName,   &r.MolType,    &r.MolTotal,    &r.StepNumber, &r.TimeStep,
                                  &r.RegionSize, &r.SceneCount, &r.Time,        &r.VisibleMols, &r.Bonds,
                                  &r.ViewAlpha,  &r.ViewBeta,   &r.Magnification};
  for (int i = 0; i < 13; ++i) {
    values_[i]->setText(QString::fromStdString(*texts[i]));
    // No layout manages these labels, so without this a value longer than the label's old size
    // would be cut off.
    values_[i]->adjustSize();
  }
  exec();
}

}  // namespace orbvue
