#include "editform.h"

#include <QFontMetrics>
#include <QLineEdit>
#include <QPushButton>

#include <algorithm>

namespace orbvue {

EditForm::EditForm(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("EditForm"));
  setFixedSize(kWidth, kHeight);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("Edit"));
  edit_->setGeometry(25, 13, 125, 23);
  ok_ = new QPushButton(QStringLiteral("OK"), this);
  ok_->setObjectName(QStringLiteral("OKButton"));
  ok_->setGeometry(13, 50, 62, 31);
  ok_->setDefault(true);  // Enter in the edit box presses it
  ok_->setFocusPolicy(Qt::NoFocus);
  cancel_ = new QPushButton(QStringLiteral("Cancel"), this);
  cancel_->setObjectName(QStringLiteral("CancelButton"));
  cancel_->setGeometry(100, 50, 63, 31);
  cancel_->setFocusPolicy(Qt::NoFocus);
  connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel_, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects as well
  move(199, 209);
}

int EditForm::TitleBarWidth(const QWidget& window, const QString& title) {
  // The window manager draws the title in its own font, commonly a bold
  // sans of about the window's size, beside an icon and three buttons.
  QFont bold = window.font();
  bold.setBold(true);
  return QFontMetrics(bold).horizontalAdvance(title) + kTitleBarAllowance;
}

int EditForm::WidthFor(const QString& title) const { return std::max(kWidth, TitleBarWidth(*this, title)); }

std::optional<QString> EditForm::Ask(const QString& title, const QString& text) {
  // The designed size, wider only when the title would be cut; the controls
  // keep their places relative to the middle.
  const int width = WidthFor(title);
  if (width != this->width()) {
    const int shift = (width - kWidth) / 2;
    setFixedSize(width, kHeight);
    edit_->move(25 + shift, 13);
    ok_->move(13 + shift, 50);
    cancel_->move(100 + shift, 50);
  }
  setWindowTitle(title);
  edit_->setText(text);
  if (exec() != QDialog::Accepted) return std::nullopt;
  return edit_->text();
}

void EditForm::showEvent(QShowEvent* event) {
  QDialog::showEvent(event);
  // Typing replaces the proposed value.
  edit_->setFocus();
  edit_->selectAll();
}

}  // namespace orbvue
