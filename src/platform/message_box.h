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

using MessageBoxFunction =
    std::function<MbResult(QWidget* owner, const QString& text, const QString& title,
                           MbButtons buttons, MbIcon icon)>;

MbResult ShowMessageBox(QWidget* owner, const QString& text, const QString& title,
                        MbButtons buttons = MbButtons::kOk, MbIcon icon = MbIcon::kNone);
// Replaces the real boxes; an empty function puts them back.
void SetMessageBoxFunction(MessageBoxFunction fn);

}  // namespace corvalen
