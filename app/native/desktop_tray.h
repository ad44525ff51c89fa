#pragma once
// Whether the desktop has a tray that is not reached over D-Bus: the X11 system tray (a
// selection owner on the X server). Asked once at start; false where there is none, or no X.
bool legacyTrayPresent();

#include <QObject>

#include <functional>
#include <memory>

// Calls `turnedUp` once, from the event loop, when an X11 system tray takes the display's
// tray selection after now (a tray started after the program announces itself to the root
// window). Null where there is no X connection.
std::unique_ptr<QObject> watchForLegacyTray(std::function<void()> turnedUp);
