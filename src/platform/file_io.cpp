#include "platform/file_io.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileDialog>
#include <QSaveFile>
#include <QUrl>

namespace corvalen {
namespace {

constexpr char kFilter[] = "*.bin (*.bin)";  // one filter, pattern *.bin

FileDialogFunction& DialogOverride() {
  static FileDialogFunction fn;
  return fn;
}

OpenUrlFunction& UrlOverride() {
  static OpenUrlFunction fn;
  return fn;
}

std::string Message(const char* format, const QString& path) {
  return QString::fromUtf8(format).arg(path).toStdString();
}

}  // namespace

std::vector<uint8_t> ReadFileStart(const QString& path, int max_bytes) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) throw FileError(Message("Cannot open file %1", path));
  QByteArray data = file.read(max_bytes);
  if (file.error() != QFileDevice::NoError) throw FileError(Message("Cannot read file %1", path));
  return std::vector<uint8_t>(data.begin(), data.end());
}

void WriteFileAtomically(const QString& path, const std::vector<uint8_t>& bytes) {
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) throw FileError(Message("Cannot create file %1", path));
  const auto size = static_cast<qint64>(bytes.size());
  if (file.write(reinterpret_cast<const char*>(bytes.data()), size) != size) {
    file.cancelWriting();
    throw FileError(Message("Cannot write file %1", path));
  }
  if (!file.commit()) throw FileError(Message("Cannot create file %1", path));
}

std::optional<QString> RunFileDialog(QWidget* owner, FileDialogKind kind,
                                     const QString& initial_name) {
  if (DialogOverride()) return DialogOverride()(owner, kind, initial_name);
  QFileDialog dialog(owner);
  dialog.setNameFilter(kFilter);
  dialog.setOption(QFileDialog::DontConfirmOverwrite, true);
  dialog.setOption(QFileDialog::HideNameFilterDetails, true);  // shown as "*.bin"
  dialog.setWindowTitle(QString());
  if (kind == FileDialogKind::kOpen) {
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    dialog.setFileMode(QFileDialog::ExistingFile);
  } else {
    dialog.setAcceptMode(QFileDialog::AcceptSave);
    dialog.setFileMode(QFileDialog::AnyFile);
  }
  if (!initial_name.isEmpty()) dialog.selectFile(initial_name);
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return dialog.selectedFiles().first();
}

void SetFileDialogFunction(FileDialogFunction fn) { DialogOverride() = std::move(fn); }

void OpenWebAddress(const QString& url) {
  if (UrlOverride()) {
    UrlOverride()(url);
    return;
  }
  QDesktopServices::openUrl(QUrl(url));
}

void SetOpenUrlFunction(OpenUrlFunction fn) { UrlOverride() = std::move(fn); }

}  // namespace corvalen
