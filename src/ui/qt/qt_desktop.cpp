#include "ui/qt/qt_desktop.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileIconProvider>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QStyle>
#include <QUrl>

#include "ui/qt/window_title.h"

namespace corvalen {
namespace {

// The text with places where a line may break, invisible on screen: after
// each folder of a path and inside any long run without a space, so that a
// path of hundreds of characters wraps inside the screen instead of
// stretching the box past it.
QString Breakable(const QString& text) {
  constexpr int kLongestRun = 40;
  const QChar kBreak(0x200B);  // zero-width space
  QString out;
  int run = 0;
  for (QChar c : text) {
    out += c;
    run = c.isSpace() ? 0 : run + 1;
    if (c == '/' || c == '\\' || run >= kLongestRun) {
      out += kBreak;
      run = 0;
    }
  }
  return out;
}

class IconsByKind : public QAbstractFileIconProvider {
 public:
  QIcon icon(IconType type) const override { return Standard(type == Folder || type == Drive); }
  QIcon icon(const QFileInfo& info) const override { return Standard(info.isDir()); }
  QString type(const QFileInfo& info) const override {
    if (info.isDir()) return QStringLiteral("Folder");
    if (!info.isFile()) return QStringLiteral("Special file");
    return info.suffix().isEmpty() ? QStringLiteral("File") : info.suffix().toUpper() + " file";
  }

 private:
  static QIcon Standard(bool folder) {
    return QApplication::style()->standardIcon(folder ? QStyle::SP_DirIcon : QStyle::SP_FileIcon);
  }
};

}  // namespace

MbResult QtDesktop::ShowMessage(const MessageRequest& request) {
  QWidget* owner = owner_.data();
  QMessageBox box(owner);
  const QString title = QString::fromStdString(request.title);
  box.setWindowTitle(title);
  box.setText(Breakable(QString::fromStdString(request.text)));
  if (!request.details.empty()) box.setDetailedText(QString::fromStdString(request.details));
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
  if (title.isEmpty()) KeepTitleEmpty(&box);
  return box.exec() == QMessageBox::Ok ? MbResult::kOk : MbResult::kCancel;
}

QAbstractFileIconProvider* ContentFreeIconProvider() {
  static IconsByKind provider;
  return &provider;
}

void ConfigureFileDialog(QFileDialog& dialog, FileDialogKind kind, const QString& filter, const QString& initial_name) {
  dialog.setIconProvider(ContentFreeIconProvider());
  dialog.setNameFilter(filter);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);  // "*.bin (*.bin)" shown as "*.bin"
  dialog.setWindowTitle(QString());
  if (kind == FileDialogKind::kOpen) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  if (!initial_name.isEmpty()) dialog.selectFile(initial_name);
}

std::optional<std::string> QtDesktop::RunFileDialog(FileDialogKind kind, const std::string& filter,
                                                    const std::string& initial_name) {
  QFileDialog dialog(owner_.data());
  ConfigureFileDialog(dialog, kind, QString::fromStdString(filter), QString::fromStdString(initial_name));
  KeepTitleEmpty(&dialog);  // no title, as designed
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first().toStdString();
}

std::optional<std::string> QtDesktop::OpenFileName(const std::string& filter, const std::string& initial_name) {
  return RunFileDialog(FileDialogKind::kOpen, filter, initial_name);
}

std::optional<std::string> QtDesktop::SaveFileName(const std::string& filter, const std::string& initial_name) {
  return RunFileDialog(FileDialogKind::kSave, filter, initial_name);
}

void QtDesktop::OpenAddress(const std::string& url) { QDesktopServices::openUrl(QUrl(QString::fromStdString(url))); }

}  // namespace corvalen
