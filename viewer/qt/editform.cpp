#include "editform.h"

#include <QLineEdit>
#include <QPushButton>

namespace orbvue {

EditForm::EditForm(QWidget* parent) : QDialog(parent, Qt::Tool | Qt::MSWindowsFixedSizeDialogHint) {
  setObjectName(QStringLiteral("EditForm"));
  setFixedSize(175, 84);
  edit_ = new QLineEdit(this);
  edit_->setObjectName(QStringLiteral("Edit"));
  edit_->setGeometry(25, 13, 125, 23);
  auto* ok = new QPushButton(QStringLiteral("OK"), this);
  ok->setObjectName(QStringLiteral("OKButton"));
  ok->setGeometry(13, 50, 62, 31);
  ok->setDefault(true);  // Enter in the edit box presses it
  ok->setFocusPolicy(Qt::NoFocus);
  auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
  cancel->setObjectName(QStringLiteral("CancelButton"));
  cancel->setGeometry(100, 50, 63, 31);
  cancel->setFocusPolicy(Qt::NoFocus);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  connect(cancel, &QPushButton::clicked, this, &QDialog::reject);  // Esc rejects as well
  move(199, 209);
}

std::optional<QString> EditForm::Ask(const QString& title, const QString& text) {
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
