// The information dialog: thirteen facts about the trajectory and the view.
#pragma once

#include <QDialog>

#include "host.h"

class QLabel;

namespace orbvue {

class InfoForm : public QDialog {
  Q_OBJECT
 public:
  explicit InfoForm(QWidget* parent);
  void Show(const InfoReport& report);

 private:
  QLabel* values_[13] = {};
};

}  // namespace orbvue
