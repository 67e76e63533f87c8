// The desktop on Qt: QMessageBox, QFileDialog and the user's browser through
// QDesktopServices, each as the window's design has it (no title where it
// has none, the dialogs' one filter, long paths that wrap inside the screen).
#pragma once
#include <QPointer>
#include <QString>

#include "ui/desktop.h"

class QAbstractFileIconProvider;
class QFileDialog;
class QWidget;

namespace corvalen {

class QtDesktop : public Desktop {
 public:
  explicit QtDesktop(QWidget* owner = nullptr) : owner_(owner) {}
  // The window the boxes and dialogs belong to. While it is not on screen
  // (or there is none), a box goes to the middle of the screen.
  void SetOwner(QWidget* owner) { owner_ = owner; }

  MbResult ShowMessage(const MessageRequest& box) override;
  std::optional<std::string> OpenFileName(const std::string& filter, const std::string& initial_name) override;
  std::optional<std::string> SaveFileName(const std::string& filter, const std::string& initial_name) override;
  void OpenAddress(const std::string& url) override;

 private:
  std::optional<std::string> RunFileDialog(FileDialogKind kind, const std::string& filter,
                                           const std::string& initial_name);
  QPointer<QWidget> owner_;
};

// Sets a dialog up as QtDesktop shows it.
void ConfigureFileDialog(QFileDialog& dialog, FileDialogKind kind, const QString& filter, const QString& initial_name);
// The dialogs' icon provider: icons and type names from a file's kind and
// name only. Qt's own reads file contents to guess a type, which hangs for
// good on files such as /proc/kmsg or a FIFO.
QAbstractFileIconProvider* ContentFreeIconProvider();

}  // namespace corvalen
