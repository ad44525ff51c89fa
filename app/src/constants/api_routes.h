#pragma once
#include <QString>

// The system commands of the login item and the server's disk image, and their texts.
namespace ApiRoutes {

// The login item, added through System Events on macOS (run with "osascript -e").
inline const QString loginItemProgram = QStringLiteral("osascript");
extern const QString loginItemScript;

// Mounting a downloaded disk image on macOS ("hdiutil attach <path>").
inline const QString diskImageProgram = QStringLiteral("hdiutil");
inline const QString diskImageAttach = QStringLiteral("attach");

} // namespace ApiRoutes
