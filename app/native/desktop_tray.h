#pragma once
// Whether the desktop has a tray that is not reached over D-Bus: the X11 system tray (a
// selection owner on the X server). Asked once at start; false where there is none, or no X.
bool legacyTrayPresent();
