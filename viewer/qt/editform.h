// The input dialog: a title that states what is asked, one edit box, OK and
// Cancel. Created once and reused by every prompt.
#pragma once

#include <QDialog>

#include <optional>

class QLineEdit;

namespace orbvue {

class EditForm : public QDialog {
  Q_OBJECT
 public:
  explicit EditForm(QWidget* parent);
  // Shows the dialog modally with `title` and the proposed `text`; the
  // answer, or nothing on Cancel (also Esc and the close box).
  std::optional<QString> Ask(const QString& title, const QString& text);

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edit_;
};

}  // namespace orbvue
