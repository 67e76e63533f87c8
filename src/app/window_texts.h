// Texts the main window shows in more than one place.
#pragma once
#include <QString>

namespace corvalen {

inline const QString kTitleError = QStringLiteral("Error");
inline const QString kTitleOk = QStringLiteral("OK");

}  // namespace corvalen
