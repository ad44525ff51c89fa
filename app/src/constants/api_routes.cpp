#include "constants/api_routes.h"

namespace ApiRoutes {

// Four lines exactly: the leading blanks and the final blank line are part of the text.
const QString loginItemScript = QStringLiteral(
    "    tell application \"System Events\"\n"
    "      make login item at end with properties {path:\"/Applications/Presentia.app\", hidden:false}\n"
    "  end tell\n"
    "  ");

} // namespace ApiRoutes
