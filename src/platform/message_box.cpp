#include "platform/message_box.h"

#include <QMessageBox>

namespace corvalen {
namespace {

MessageBoxFunction& Override() {
  static MessageBoxFunction fn;
  return fn;
}

MbResult RealMessageBox(QWidget* owner, const QString& text, const QString& title,
                        MbButtons buttons, MbIcon icon) {
  QMessageBox box(owner);
  box.setWindowTitle(title);
  box.setText(text);
  box.setIcon(icon == MbIcon::kQuestion ? QMessageBox::Question
              : icon == MbIcon::kError  ? QMessageBox::Critical
                                        : QMessageBox::NoIcon);
  if (buttons == MbButtons::kOkCancel) {
    box.setStandardButtons(QMessageBox::Ok | QMessageBox::Cancel);
  } else {
    box.setStandardButtons(QMessageBox::Ok);
  }
  box.setDefaultButton(QMessageBox::Ok);
  box.setWindowModality(Qt::ApplicationModal);
  return box.exec() == QMessageBox::Ok ? MbResult::kOk : MbResult::kCancel;
}

}  // namespace

MbResult ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                        MbButtons buttons, MbIcon icon) {
  if (Override()) return Override()(owner, text, title, buttons, icon);
  return RealMessageBox(owner, text, title, buttons, icon);
}

void SetMessageBoxFunction(MessageBoxFunction fn) { Override() = std::move(fn); }

}  // namespace corvalen
