#include "platform/message_box.h"

#include <QMessageBox>

namespace corvalen {
namespace {

MessageBoxFunction& Override() {
  static MessageBoxFunction fn;
  return fn;
}

MbResult RealMessageBox(QWidget* owner, const MessageBoxRequest& request) {
  QMessageBox box(owner);
  box.setWindowTitle(request.title);
  box.setText(request.text);
  if (!request.details.isEmpty()) box.setDetailedText(request.details);
  box.setIcon(request.icon == MbIcon::kQuestion ? QMessageBox::Question
              : request.icon == MbIcon::kError  ? QMessageBox::Critical
                                                : QMessageBox::NoIcon);
  if (request.buttons == MbButtons::kOkCancel) {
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
                        MbButtons buttons, MbIcon icon, const QString& details) {
  const MessageBoxRequest request{text, title, buttons, icon, details};
  if (Override()) return Override()(owner, request);
  return RealMessageBox(owner, request);
}

void SetMessageBoxFunction(MessageBoxFunction fn) { Override() = std::move(fn); }

}  // namespace corvalen
