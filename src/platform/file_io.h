// Dump files, the file dialogs and the web browser, each behind a function
// that tests can replace. File failures are thrown as FileError with the
// texts "Cannot open file %s" and "Cannot create file %s".
#pragma once
#include <QString>
#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <vector>

class QWidget;

namespace corvalen {

class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// At most `max_bytes` from the start of the file; throws FileError.
std::vector<uint8_t> ReadFileStart(const QString& path, int max_bytes);
// Writes `bytes` to a temporary file beside `path` and renames it over `path`
// once all is written and flushed: a failure leaves the old file as it was.
// Throws FileError.
void WriteFileAtomically(const QString& path, const std::vector<uint8_t>& bytes);

enum class FileDialogKind { kOpen, kSave };
// Returns the chosen full path, or nothing when the dialog was cancelled.
using FileDialogFunction = std::function<std::optional<QString>(
    QWidget* owner, FileDialogKind kind, const QString& initial_name)>;
std::optional<QString> RunFileDialog(QWidget* owner, FileDialogKind kind,
                                     const QString& initial_name);
void SetFileDialogFunction(FileDialogFunction fn);

using OpenUrlFunction = std::function<void(const QString& url)>;
// Opens the address in the user's browser; failures are not reported.
void OpenWebAddress(const QString& url);
void SetOpenUrlFunction(OpenUrlFunction fn);

}  // namespace corvalen
