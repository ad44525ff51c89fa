#pragma once

// The desktop frame's pages as indexP holds them; the menu and a forced sign-out choose by these.
namespace DesktopPage {
inline constexpr int attendance = 0;
inline constexpr int shortLeave = 1;
inline constexpr int advanceLeave = 2;
inline constexpr int late = 3;
inline constexpr int allLeaves = 4;
inline constexpr int settings = 5;
} // namespace DesktopPage
