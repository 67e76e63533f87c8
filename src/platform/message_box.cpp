#include "platform/message_box.h"

#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>

#include "platform/window_title.h"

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
  if (!owner || !owner->isVisible()) {
    // With no window on screen to centre on (the main window is still being
    // built), the box goes to the middle of the screen, not its corner.
    box.adjustSize();
    if (QScreen* screen = QGuiApplication::primaryScreen())
      box.move(screen->availableGeometry().center() - QPoint(box.width() / 2, box.height() / 2));
  }
  if (request.title.isEmpty()) KeepTitleEmpty(&box);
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
