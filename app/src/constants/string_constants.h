#pragma once
#include <QString>
#include <functional>
#include <string>

class QWidget;

// Process-wide texts and the one way to report an outcome to the user. The drawing of
// toasts and the loading overlay belongs to the window; it installs itself through the
// hooks below once the root exists, so code without widgets can report outcomes.
class StringConstants {
public:
    static void showToast(bool isSuccess, const QString &message);
    // Opens the loading overlay on the root window; closeLoading closes it when open.
    static void onLoading();
    static void closeLoading();
    static bool isLoading();

    struct Hooks {
        std::function<void(bool, const QString &)> showToast;
        std::function<void()> onLoading;
        std::function<void()> closeLoading;
        std::function<bool()> isLoading;
    };
    static void installHooks(Hooks hooks);
    // The root navigator's window; null before the root runs (defined with the widgets).
    static QWidget *mainNav();
    static void setMainNav(QWidget *root);
};

// 1.0.5 -> 1.5: three pieces drop the middle one; anything else stays as it is.
std::string simplifyVersion(const std::string &version);
