// The desktop the window works on: message boxes, the open and save dialogs
// and the user's web browser, behind one interface that is handed to the
// window. The system's own is QtDesktop (ui/qt) or Win32Desktop (ui/win32);
// ScriptedDesktop shows nothing and answers from a script, for tests. Texts
// and paths are UTF-8.
#pragma once
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace corvalen {

enum class MbButtons { kOk, kOkCancel };
enum class MbIcon { kNone, kQuestion, kError };
enum class MbResult { kOk, kCancel };
enum class FileDialogKind { kOpen, kSave };

struct MessageRequest {
  MessageRequest() = default;
  MessageRequest(std::string title, std::string text, MbButtons buttons = MbButtons::kOk,
                 MbIcon icon = MbIcon::kNone, std::string details = {})
      : title(std::move(title)), text(std::move(text)), buttons(buttons), icon(icon), details(std::move(details)) {}

  std::string title;  // empty: the box has no title at all
  std::string text;
  MbButtons buttons = MbButtons::kOk;
  MbIcon icon = MbIcon::kNone;
  // The system's reason behind a failure, shown on request under the text.
  std::string details;
};

class Desktop {
 public:
  virtual ~Desktop() = default;
  // A modal box; a box with OK alone answers kOk.
  virtual MbResult ShowMessage(const MessageRequest& box) = 0;
  // The full path chosen, or nothing when the dialog was cancelled. `filter`
  // is one "name (patterns)" entry; the dialog opens on `initial_name`.
  virtual std::optional<std::string> OpenFileName(const std::string& filter, const std::string& initial_name) = 0;
  virtual std::optional<std::string> SaveFileName(const std::string& filter, const std::string& initial_name) = 0;
  // Opens the address in the user's browser; a failure is not reported.
  virtual void OpenAddress(const std::string& url) = 0;
  // Called on the window's thread after each round of its work while an
  // operation runs on the gateway thread. The system's desktop has nothing
  // to do there; a scripted one acts as a user's desktop might meanwhile.
  virtual void DuringOperation() {}
};

// Shows nothing. Every call is recorded in order; questions are answered
// from `answers` and dialogs from `file_names`, queued in advance.
class ScriptedDesktop : public Desktop {
 public:
  struct Call {
    enum Kind { kMessage, kOpenFile, kSaveFile, kAddress } kind = kMessage;
    MessageRequest box;                // kMessage
    std::string filter, initial_name;  // kOpenFile, kSaveFile
    std::string address;               // kAddress
  };

  MbResult ShowMessage(const MessageRequest& box) override;
  std::optional<std::string> OpenFileName(const std::string& filter, const std::string& initial_name) override;
  std::optional<std::string> SaveFileName(const std::string& filter, const std::string& initial_name) override;
  void OpenAddress(const std::string& url) override;
  void DuringOperation() override;

  std::vector<Call> calls;
  // Answers for boxes with OK and Cancel, in order; OK once none is left. A
  // box with OK alone takes none.
  std::deque<MbResult> answers;
  // Paths the dialogs return, in order; an empty entry, or none left, cancels.
  std::deque<std::optional<std::string>> file_names;
  // Called with each call as it is made: while a real box or dialog would be
  // on screen (a test looks at the window then).
  std::function<void(const Call&)> on_call;
  // What DuringOperation does: a stalled display, a close request, a slow
  // window, as a test needs.
  std::function<void()> during_operation;

 private:
  void Record(const Call& call);
  // Records a dialog's call; the next of `file_names`.
  std::optional<std::string> FileDialog(Call::Kind kind, const std::string& filter, const std::string& initial_name);
};

}  // namespace corvalen
