#include "gui/my_app.h"
#include "Router/router.h"
#include "Providers/provider_container.h"
#include "Toast/custom_toast.h"
#include "constants/string_constants.h"
#include "gui/root_window.h"

#include <QApplication>
#include <QLocale>
#include <QPalette>

void MyApp::applyTheme()
{
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    QPalette palette = QApplication::palette();
    palette.setColor(QPalette::Window, Qt::white);
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::WindowText, Qt::black);
    palette.setColor(QPalette::Highlight, QColor(0x21, 0x96, 0xF3)); // the blue swatch
    QApplication::setPalette(palette);
}

void MyApp::run(ProviderContainer &container, RootWindow &window, const QString &startRoute)
{
    applyTheme();
    const QString route = AppRouter::routes().contains(startRoute) ? startRoute : QStringLiteral("/");
    if (RootWindow::isPhoneRoute(route))
        window.applyPhoneWindowOptions();
    StringConstants::setMainNav(&window);
    installToastHooks();
    auto router = std::make_unique<AppRouter>(container, window.navigator());
    AppRouter *r = router.get();
    container.setRouterProvider(std::move(router));
    r->go(route);
}
