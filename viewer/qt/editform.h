// The input dialog: a title that states what is asked, one edit box, OK and
// Cancel. Created once and reused by every prompt.
#pragma once

#include <QDialog>

#include <optional>

class QLineEdit;
class QPushButton;

namespace orbvue {

class EditForm : public QDialog {
  Q_OBJECT
 public:
  explicit EditForm(QWidget* parent);
  // Shows the dialog modally with `title` and the proposed `text`; the
  // answer, or nothing on Cancel (also Esc and the close box).
  std::optional<QString> Ask(const QString& title, const QString& text);
  // The dialog's width for a title: the designed 175 pixels, or more when
  // the title would not fit the title bar.
  int WidthFor(const QString& title) const;
  // The width a window of `window`'s font needs for `title` in its title bar.
  static int TitleBarWidth(const QWidget& window, const QString& title);

  static constexpr int kWidth = 175, kHeight = 84;
  // Title bar space besides the text: icon, three buttons, margins.
  static constexpr int kTitleBarAllowance = 110;

 protected:
  void showEvent(QShowEvent* event) override;

 private:
  QLineEdit* edit_;
  QPushButton* ok_;
  QPushButton* cancel_;
};

}  // namespace orbvue
