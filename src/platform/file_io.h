// Dump files, the file dialogs and the web browser, each behind a function
// that tests can replace. File failures are thrown as FileError with the
// texts "Cannot open file %s", "Cannot create file %s" and "Cannot write
// file %s"; the system's reason travels with it for the details and the log.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

class QAbstractFileIconProvider;
class QFileDialog;
class QWidget;

namespace corvalen {

class FileError : public std::runtime_error {
 public:
  FileError(const std::string& message, std::string reason)
      : std::runtime_error(message), reason_(std::move(reason)) {}
  const std::string& reason() const { return reason_; }

 private:
  std::string reason_;
};

// At most `max_bytes` from the start of the file; throws FileError.
std::vector<uint8_t> ReadFileStart(const QString& path, int max_bytes);
// Writes `bytes` so that a failure leaves the old file as it was (see
// WriteFileSafely). Throws FileError.
void WriteFileAtomically(const QString& path, const std::vector<uint8_t>& bytes);

enum class FileDialogKind { kOpen, kSave };
// Returns the chosen full path, or nothing when the dialog was cancelled.
using FileDialogFunction = std::function<std::optional<QString>(
    QWidget* owner, FileDialogKind kind, const QString& initial_name)>;
std::optional<QString> RunFileDialog(QWidget* owner, FileDialogKind kind,
                                     const QString& initial_name);
// Sets a dialog up as RunFileDialog shows it.
void ConfigureFileDialog(QFileDialog& dialog, FileDialogKind kind, const QString& initial_name);
void SetFileDialogFunction(FileDialogFunction fn);
// The dialogs' icon provider: icons and type names from a file's kind and
// name only. Qt's own reads file contents to guess a type, which hangs for
// good on files such as /proc/kmsg or a FIFO.
QAbstractFileIconProvider* ContentFreeIconProvider();

using OpenUrlFunction = std::function<void(const QString& url)>;
// Opens the address in the user's browser; failures are not reported.
void OpenWebAddress(const QString& url);
void SetOpenUrlFunction(OpenUrlFunction fn);

}  // namespace corvalen
