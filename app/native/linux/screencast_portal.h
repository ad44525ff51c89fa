#pragma once
#include <QCoro/QCoroTask>
#include <QDBusConnection>
#include <QDBusContext>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QTimer>
#include <QVariantMap>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <tuple>

// Screenshots through org.freedesktop.portal.ScreenCast: a session per shot that shares the
// screen, one frame read from its PipeWire stream, then the session closed. The desktop asks
// the person once; the session is made to persist (persist_mode 2) and the restore token it
// hands back lets every later session start without a dialog. Tokens are single-use, so each
// returned one replaces the kept one. The token is kept in the local store (sealed like every
// value there) and never logged.
//
// The one question is never dropped: a shot that waits too long for the person ends without a
// picture while the question stays open, later shots ask nothing new while it is, and a late
// Allow still keeps its token. A refusal is not asked again in this run; a question the
// desktop ended without an answer is asked again only after `askAgainAfter` (the caller takes
// another way meanwhile). A desktop that ends a session at once, asking nobody, cannot cast its
// screen: the caller takes another way for the rest of the run.
class ScreenCastPortal : public QObject, protected QDBusContext {
    Q_OBJECT
public:
    static constexpr char kService[] = "org.freedesktop.portal.Desktop";
    static constexpr char kPath[] = "/org/freedesktop/portal/desktop";
    static constexpr char kInterface[] = "org.freedesktop.portal.ScreenCast";
    static constexpr char kRequestInterface[] = "org.freedesktop.portal.Request";
    static constexpr char kSessionInterface[] = "org.freedesktop.portal.Session";
    // The local store's key of the restore token.
    static constexpr char kTokenKey[] = "screenCastRestoreToken";
    // ScreenCast's source type for whole monitors, and "persist until revoked".
    static constexpr uint kMonitorSource = 1;
    static constexpr uint kPersistUntilRevoked = 2;
    // The first portal version that keeps a permission.
    static constexpr uint kPersistVersion = 4;
    static constexpr int kFrameAttempts = 3;

    struct Timing {
        // How long one shot waits for the person before it ends without a picture.
        std::chrono::milliseconds stepWait{std::chrono::seconds(30)};
        // An answer slower than this means someone is being asked.
        std::chrono::milliseconds askedAfter{std::chrono::seconds(1)};
        // A question that ended without an answer is asked again after this.
        std::chrono::milliseconds askAgainAfter{std::chrono::hours(1)};
        // How long the stream may take to give its first frame, for each of kFrameAttempts
        // joins.
        std::chrono::milliseconds frameWait{std::chrono::seconds(2)};
        // How long the portal may take for a request that asks nobody.
        std::chrono::milliseconds callWait{std::chrono::seconds(10)};
    };

    // Where the restore token is kept; the local store unless a test gives another.
    struct TokenKeeper {
        std::function<QString()> load;
        std::function<void(const QString &)> save;
    };
    static TokenKeeper storeKeeper();

    enum class Outcome {
        shot,        // the picture is written
        waiting,     // the person is being asked, or was and has not answered
        refused,     // the person said no; not asked again in this run
        unavailable, // no usable ScreenCast here: the caller takes another way
        failed,      // this shot failed; the next may work
    };
    struct Result {
        Outcome outcome = Outcome::failed;
        QStringList paths;
    };

    ScreenCastPortal(QDBusConnection bus, TokenKeeper keeper);
    ScreenCastPortal(QDBusConnection bus, TokenKeeper keeper, Timing timing);
    ~ScreenCastPortal() override;

    // One picture of the (first) screen, saved as JPEG into `folder`.
    static QCoro::Task<Result> capture(std::shared_ptr<ScreenCastPortal> portal, QString folder);

    // The portal has been found to give no ScreenCast worth using (missing, too old, no
    // monitors to share).
    bool unavailable() const { return _unavailable; }
    bool questionOpen() const { return _pendingStart.has_value(); }

Q_SIGNALS:
    void answered(QString requestPath, uint response, QVariantMap results);

private Q_SLOTS:
    void onResponse(uint response, const QVariantMap &results);

private:
    struct Pending {
        QString requestPath;
        QString session;
    };
    QCoro::Task<std::optional<std::tuple<uint, QVariantMap>>> request(QString method, QList<QVariant> arguments,
                                                                      QString token, std::chrono::milliseconds wait);
    QCoro::Task<bool> checkPortal();
    void listen(const QString &path);
    void stopListening(const QString &path);
    void closeSession(const QString &session);
    void keepToken(const QVariantMap &results);
    void lateStartAnswer(uint response, const QVariantMap &results);
    QString newToken() const;
    QString requestPathFor(const QString &token) const;

    QDBusConnection _bus;
    TokenKeeper _keeper;
    Timing _timing;
    bool _checked = false;
    bool _unavailable = false;
    bool _refused = false;
    bool _busy = false;
    std::optional<std::chrono::steady_clock::time_point> _askAgainAt;
    // The Start whose question is still open after its shot ended.
    std::optional<Pending> _pendingStart;
    // Answers that came before their request's own reply, by request path.
    QMap<QString, std::tuple<uint, QVariantMap>> _early;
    QStringList _listening;
    // The request the last request() left open when its wait ran out.
    QString _lastOpenRequest;
    QTimer _askedTimer;
    bool _waitingLogged = false;
};
