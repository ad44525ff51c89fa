#pragma once
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <functional>
#include <map>
#include <vector>

class QStackedWidget;
class QWidget;
class ProviderContainer;

// The route table on the root navigator: "go" replaces the history, "push" stacks a page.
class AppRouter : public QObject {
    Q_OBJECT
public:
    using PageFactory = std::function<QWidget *(ProviderContainer &)>;

    AppRouter(ProviderContainer &container, QStackedWidget *navigator, QObject *parent = nullptr);

    static const QStringList &routes();
    // The five top-level routes with their pages.
    static std::map<QString, PageFactory> routeTable();

    void go(const QString &path);
    void push(const QString &path);
    bool pop();
    // Whether the current page has a page below it to go back to.
    bool canPop() const { return _history.size() > 1; }
    QString location() const;
    QWidget *currentPage() const;

Q_SIGNALS:
    void locationChanged(const QString &path);

private:
    QWidget *build(const QString &path);

    ProviderContainer &_container;
    QPointer<QStackedWidget> _navigator;
    std::map<QString, PageFactory> _table;
    std::vector<std::pair<QString, QPointer<QWidget>>> _history;
};

// The router kept by the container, or null before the root runs.
AppRouter *routerOf(ProviderContainer &container);
