#pragma once
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <tuple>

// Screenshots through org.freedesktop.portal.Screenshot, the way a Wayland client gets one.
// The first request may open the desktop's own permission dialog ("Allow Applications to Take
// Screenshots?"), which waits for the person as long as it takes. So one request is open at
// a time and is never dropped: a step that waits too long ends without a shot while the
// request stays open, later steps ask nothing new while it is, and an answer that comes late
// still counts (the desktop keeps the permission for the next shot; the late picture itself
// is thrown away). While the dialog is up, screenshotPermissionAsked() is true.
class ScreenshotPortal : public QObject {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kInterface[] = "org.freedesktop.portal.Screenshot";
    static constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";

    struct Timing {
        // How long one step waits for the answer before it ends without a shot.
        std::chrono::milliseconds stepWait{std::chrono::seconds(30)};
        // An answer slower than this means someone is being asked.
        std::chrono::milliseconds askedAfter{std::chrono::seconds(1)};
    };

    explicit ScreenshotPortal(QDBusConnection bus);
    ScreenshotPortal(QDBusConnection bus, Timing timing);
    ~ScreenshotPortal() override;

    // One screenshot of the whole desktop, saved as JPEG into `folder`; empty when the portal
    // is missing, refuses, has not answered yet or is still waiting for the person.
    static QCoro::Task<QStringList> capture(std::shared_ptr<ScreenshotPortal> portal, QString folder);

    // A request is open: the desktop has not answered it yet.
    bool requestOpen() const { return !_requestPath.isEmpty(); }

Q_SIGNALS:
    void answered(uint response, QVariantMap results);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);

private:
    void listen(const QString &path);
    void stopListening();

    QDBusConnection _bus;
    Timing _timing;
    QString _requestPath;
    bool _stepWaiting = false;
    std::optional<std::tuple<uint, QVariantMap>> _answer;
    QTimer _askedTimer;
    bool _missingLogged = false;
    bool _openLogged = false;
};
