// Modal message boxes behind one replaceable function, so that tests can
// record every box and choose the answer.
#pragma once
#include <QString>
#include <functional>

class QWidget;

namespace corvalen {

enum class MbButtons { kOk, kOkCancel };
enum class MbIcon { kNone, kQuestion, kError };
enum class MbResult { kOk, kCancel };

struct MessageBoxRequest {
  QString text;
  QString title;
  MbButtons buttons = MbButtons::kOk;
  MbIcon icon = MbIcon::kNone;
  // The system's reason behind a failure, shown on request under the text.
  QString details;
};

using MessageBoxFunction = std::function<MbResult(QWidget* owner, const MessageBoxRequest& box)>;

MbResult ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                        MbButtons buttons = MbButtons::kOk, MbIcon icon = MbIcon::kNone,
                        const QString& details = {});
// Replaces the real boxes; an empty function puts them back.
void SetMessageBoxFunction(MessageBoxFunction fn);

}  // namespace corvalen
