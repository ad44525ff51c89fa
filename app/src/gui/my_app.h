#pragma once
#include <QString>

class ProviderContainer;
class RootWindow;

// The application root: theme, locale and the router on the root window's navigator,
// starting at `startRoute`.
class MyApp {
public:
    static void run(ProviderContainer &container, RootWindow &window, const QString &startRoute);
    static void applyTheme();
};
