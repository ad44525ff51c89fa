/*
 * Passes reports on to the hooks the window installed, answers false to isLoading while there is
 * none, and shortens version strings.
 */
#include "constants/string_constants.h"
#include "Support/logging.h"

namespace {
StringConstants::Hooks g_hooks;
} // namespace

void StringConstants::installHooks(Hooks hooks) { g_hooks = std::move(hooks); }

void StringConstants::showToast(bool isSuccess, const QString &message)
{
    // Before the root exists there is nowhere to draw: nothing happens.
    if (g_hooks.showToast)
        g_hooks.showToast(isSuccess, message);
}

void StringConstants::onLoading()
{
    if (g_hooks.onLoading)
        g_hooks.onLoading();
}

void StringConstants::closeLoading()
{
    if (g_hooks.closeLoading)
        g_hooks.closeLoading();
}

bool StringConstants::isLoading() { return g_hooks.isLoading && g_hooks.isLoading(); }

std::string simplifyVersion(const std::string &version)
{
    // The text after the last dot counts as a piece even when empty: "1.0." makes three pieces and
    // gives "1.", while "2.1" makes two and comes back whole.
    std::vector<std::string> pieces;
    size_t start = 0;
    for (size_t dot; (dot = version.find('.', start)) != std::string::npos; start = dot + 1)
        pieces.push_back(version.substr(start, dot - start));
    pieces.push_back(version.substr(start));
    if (pieces.size() == 3)
        return pieces[0] + "." + pieces[2];
    return version;
}
