#include "Router/router.h"
#include "Providers/provider_container.h"
#include "Support/logging.h"
#include "Ui/MobileUI/Auth/login.h"
#include "Ui/MobileUI/Auth/qr_scan_widget.h"
#include "Ui/MobileUI/MainScreen/main_screen.h"
#include "Ui/MobileUI/Splash/splash.h"
#include "Ui/ReusableWidgets/page_life.h"
#include "adaptive_scaffold.h"

#include <QStackedWidget>
#include <stdexcept>

const QStringList &AppRouter::routes()
{
    static const QStringList r = {QStringLiteral("/"), QStringLiteral("/login"), QStringLiteral("/splash"),
                                  QStringLiteral("/qrscan"), QStringLiteral("/main")};
    return r;
}

std::map<QString, AppRouter::PageFactory> AppRouter::routeTable()
{
    return {
        {QStringLiteral("/"), [](ProviderContainer &c) -> QWidget * { return new AdaptiveScaffoldPage(c); }},
        {QStringLiteral("/login"), [](ProviderContainer &c) -> QWidget * { return new LoginScreen(c); }},
        {QStringLiteral("/splash"), [](ProviderContainer &c) -> QWidget * { return new SplashScreen(c); }},
        {QStringLiteral("/qrscan"), [](ProviderContainer &c) -> QWidget * { return new QrScanWiget(c); }},
        {QStringLiteral("/main"), [](ProviderContainer &c) -> QWidget * { return new MainScreen(c); }},
    };
}

AppRouter::AppRouter(ProviderContainer &container, QStackedWidget *navigator, QObject *parent)
    : QObject(parent), _container(container), _navigator(navigator), _table(routeTable())
{}

QWidget *AppRouter::build(const QString &path)
{
    const auto it = _table.find(path);
    if (it == _table.end())
        throw std::invalid_argument("unknown route " + path.toStdString());
    QWidget *page = it->second(_container);
    page->setObjectName(path);
    return page;
}

void AppRouter::go(const QString &path)
{
    QWidget *page = build(path);
    for (auto &[p, w] : _history)
        if (w) {
            _navigator->removeWidget(w);
            PageLife::retire(w);
        }
    _history.clear();
    _history.emplace_back(path, page);
    _navigator->addWidget(page);
    _navigator->setCurrentWidget(page);
    qCInfo(lcApp).noquote() << "route" << path;
    Q_EMIT locationChanged(path);
}

void AppRouter::push(const QString &path)
{
    QWidget *page = build(path);
    _history.emplace_back(path, page);
    _navigator->addWidget(page);
    _navigator->setCurrentWidget(page);
    Q_EMIT locationChanged(path);
}

bool AppRouter::pop()
{
    if (_history.size() < 2)
        return false;
    auto [path, page] = _history.back();
    _history.pop_back();
    if (page) {
        _navigator->removeWidget(page);
        PageLife::retire(page);
    }
    _navigator->setCurrentWidget(_history.back().second);
    Q_EMIT locationChanged(_history.back().first);
    return true;
}

QString AppRouter::location() const { return _history.empty() ? QString() : _history.back().first; }

QWidget *AppRouter::currentPage() const { return _history.empty() ? nullptr : _history.back().second.data(); }

AppRouter *routerOf(ProviderContainer &container) { return qobject_cast<AppRouter *>(container.routerProvider()); }
