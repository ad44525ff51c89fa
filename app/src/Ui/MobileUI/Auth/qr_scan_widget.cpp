/*
 * Shows the scanner's pictures, looks for a pairing code inside a square window and signs the
 * person in with it. A picture goes from the frame source to onFrame(), which draws it and, at a
 * limited rate, has the scanner module read the part under the window; onDetect() then passes the
 * result to readPairingCode(). A refused code is logged and scanning goes on, while an accepted
 * one sets _accepted, stops the source and starts the sign-in. The source runs while the page is
 * shown, and it may be missing, so its uses are guarded.
 */
#include "Ui/MobileUI/Auth/qr_scan_widget.h"
#include "Encryption/encyption.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "Support/detached.h"
#include "Support/logging.h"
#include "Support/settings.h"
#include "Ui/MobileUI/Auth/frame_source.h"
#include "Ui/MobileUI/Auth/scanner_entry.h"
#include "Ui/MobileUI/mobile_widgets.h"

#include <QEvent>
#include <QGridLayout>
#include <QLabel>
#include <QPainter>
#include <QToolButton>
#include <QVBoxLayout>

#include <functional>
#include <stdexcept>

namespace {
// Why a detection is not a pairing code, in words that never quote the code's content.
struct NotAPairingCode : std::runtime_error {
    using std::runtime_error::runtime_error;
};

// A pairing is a sign-in like the desktop's: nothing of the earlier person stays.
QCoro::Task<void> signInAndOpenMain(ProviderContainer &container, UserModel user)
{
    co_await container.userProvider().signIn(std::move(user));
    // The route changes only when the sign-in has left a session in the provider.
    if (container.userProvider().state())
        if (AppRouter *router = routerOf(container))
            router->go(QStringLiteral("/main"));
}
} // namespace

UserModel readPairingCode(const BarcodeCapture &capture)
{
    // 1. The first code and its text.
    if (capture.isEmpty())
        throw NotAPairingCode("the detection holds no code");
    const std::optional<QString> &raw = capture.first().rawValue;
    if (!raw)
        throw NotAPairingCode("the code carries no text");
    // 2. Decipher.
    QString plain;
    try {
        plain = EncryptionDecryption::decryptMessage(*raw);
    } catch (const PairingCipherError &e) {
        // Expired, altered or another installation's: the reason says which, never the content.
        throw NotAPairingCode(std::string("it is not a current pairing code of this installation (") + e.what() + ")");
    }
    // 3. {"userData": session}.
    const Json doc = Json::parse(plain.toStdString(), nullptr, false);
    // The last argument of parse() makes it return a discarded value instead of throwing, so
    // broken text ends in the same kind of error as the other refusals.
    if (doc.is_discarded() || !doc.is_object())
        throw NotAPairingCode("the deciphered text is not a JSON object");
    const auto it = doc.find("userData");
    if (it == doc.end() || !it->is_object())
        throw NotAPairingCode("it has no userData object");
    try {
        // Errors from fromJson() are replaced by a fixed text, because their own message could
        // quote the record and would end in the log.
        return UserModel::fromJson(*it);
    } catch (const std::exception &) {
        throw NotAPairingCode("its userData is not a session record");
    }
}

// --- overlay ---

ScannerOverlay::ScannerOverlay(QWidget *parent) : QWidget(parent)
{
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setObjectName(QStringLiteral("scannerOverlay"));
}

void ScannerOverlay::setScanWindow(const QRectF &window)
{
    if (window == _window)
        return;
    _window = window;
    update();
}

QPainterPath ScannerOverlay::path() const
{
    QPainterPath plane;
    plane.addRect(QRectF(rect()));
    QPainterPath window;
    window.addRect(_window);
    // The result is the whole overlay with a hole where the scan window is, so the fill leaves the
    // picture in the window undimmed.
    return plane.subtracted(window);
}

void ScannerOverlay::paintEvent(QPaintEvent *)
{
    // Over the page's black background, making what lies outside the window half
    // transparent is the same as laying black at half opacity over it.
    QPainter p(this);
    p.fillPath(path(), QColor(0, 0, 0, 128));
}

// --- preview ---

ScannerPreview::ScannerPreview(QWidget *parent) : QWidget(parent) { setObjectName(QStringLiteral("preview")); }

void ScannerPreview::setFrame(const QImage &frame)
{
    _frame = frame;
    update();
}

// Fits the picture into the box without distortion and centres it: 640 by 480 in a box of 400 by
// 600 becomes 400 by 300 at (0, 150). Empty sizes give an empty rectangle, which
// scanWindowInFrame() takes as nothing shown.
QRectF ScannerPreview::containRect(QSizeF picture, QSizeF box)
{
    if (picture.isEmpty() || box.isEmpty())
        return {};
    const QSizeF fitted = picture.scaled(box, Qt::KeepAspectRatio);
    return QRectF(QPointF((box.width() - fitted.width()) / 2, (box.height() - fitted.height()) / 2), fitted);
}

QRectF ScannerPreview::pictureRect() const { return containRect(QSizeF(_frame.size()), QSizeF(size())); }

void ScannerPreview::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    if (!_frame.isNull()) {
        p.setRenderHint(QPainter::SmoothPixmapTransform);
        p.drawImage(pictureRect(), _frame);
    }
}

// --- page ---

namespace {
std::unique_ptr<FrameSource> frameSourceFromSettings()
{
    const ScannerEntry *scanner = scannerEntry();
    return scanner ? scanner->fromSetting(appSettings().cameraSource) : nullptr;
}
} // namespace

QrScanWiget::QrScanWiget(ProviderContainer &container, QWidget *parent)
    : QrScanWiget(container, frameSourceFromSettings(), parent)
{}

QrScanWiget::QrScanWiget(ProviderContainer &container, std::unique_ptr<FrameSource> source, QWidget *parent)
    : QWidget(parent), _container(container), _source(std::move(source)), _body(new QWidget(this)),
      _preview(new ScannerPreview(_body)), _overlay(new ScannerOverlay(_body)), _problem(new QLabel(_body))
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::black);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    _appBar = new MobileAppBar(
        QStringLiteral("Scann QrCode"),
        [this] {
            if (AppRouter *r = routerOf(_container))
                r->pop();
        },
        this);
    layout->addWidget(_appBar);
    layout->addWidget(_body, 1);

    _body->setObjectName(QStringLiteral("body"));
    auto *stack = new QGridLayout(_body);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->addWidget(_preview, 0, 0);
    stack->addWidget(_overlay, 0, 0);
    stack->addWidget(_problem, 0, 0, Qt::AlignCenter);
    _problem->setObjectName(QStringLiteral("problem"));
    _problem->setTextFormat(Qt::PlainText);
    _problem->setWordWrap(true);
    _problem->setAlignment(Qt::AlignCenter);
    _problem->setMargin(16);
    _problem->setStyleSheet(QStringLiteral("color: black; background: white; font-size: 16px;"));
    _problem->hide();
    // The layout can resize or move the body, and the filter is how the page learns of it and
    // works out the scan window again.
    _body->installEventFilter(this);

    if (!_source) {
        showProblem(QStringLiteral("The camera cannot be used: this installation lacks the phone scanner."));
        return;
    }
    // By name: the sources' classes live in the scanner's module, loaded at run time.
    connect(_source.get(), SIGNAL(frameReady(QImage)), this, SLOT(onFrame(QImage)));
    // Signatures given as text are matched at run time, so a renamed signal or slot still compiles
    // and merely fails to connect.
    connect(_source.get(), SIGNAL(started()), this, SLOT(update()));
    connect(_source.get(), SIGNAL(problemChanged(QString)), this, SLOT(showProblem(QString)));
    // A problem found while the source was being built was signalled before these connections
    // existed, so it is fetched once here.
    showProblem(_source->problem());
}

QrScanWiget::~QrScanWiget()
{
    if (_source)
        _source->stop();
}

void QrScanWiget::showProblem(const QString &problem)
{
    _problem->setText(problem);
    _problem->setVisible(!problem.isEmpty());
    if (!problem.isEmpty())
        _problem->raise();
}

void QrScanWiget::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // Known only once the page is on the router's stack: a pushed page can step back.
    const AppRouter *router = routerOf(_container);
    _appBar->backButton()->setVisible(router && router->canPop());
    layoutWindow();
    // Started from the event loop, so a code read at once never changes the route while the
    // router is still putting this page up.
    QMetaObject::invokeMethod(
        this,
        [this] {
            // Checked here because the call is queued: the page may have been hidden, or a code
            // accepted, since the show event.
            if (isVisible() && !_accepted && _source)
                _source->start();
        },
        Qt::QueuedConnection);
}

void QrScanWiget::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (_source)
        _source->stop();
}

bool QrScanWiget::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == _body && (event->type() == QEvent::Resize || event->type() == QEvent::Move))
        layoutWindow();
    return QWidget::eventFilter(watched, event);
}

void QrScanWiget::layoutWindow() { _overlay->setScanWindow(QRectF(scanWindow())); }

QRect QrScanWiget::scanWindow() const
{
    const QSize screen = window()->size();
    return QRect(screen.width() / 2 - kScanWindowSide / 2, screen.height() / 2 - kScanWindowSide / 2, kScanWindowSide,
                 kScanWindowSide);
}

QRect QrScanWiget::scanWindowInFrame(QSize frame) const
{
    // Undoes the scaling and centring of the preview. An 800 by 600 frame in a 400 by 800 preview
    // is shown as 400 by 300 at (0, 250) with scale 0.5, so a window of side 200 at (100, 300)
    // becomes side 400 at (200, 100).
    const QRectF shown = ScannerPreview::containRect(QSizeF(frame), QSizeF(_preview->size()));
    if (shown.isEmpty())
        return {};
    const double scale = shown.width() / frame.width();
    const QRectF square(scanWindow());
    const QRectF inFrame((square.x() - shown.x()) / scale, (square.y() - shown.y()) / scale, square.width() / scale,
                         square.height() / scale);
    // toAlignedRect() rounds outwards, and the intersection cuts off what then lies beyond the
    // frame; a window entirely off the picture ends up empty and is not read.
    return inFrame.toAlignedRect() & QRect(QPoint(), frame);
}

void QrScanWiget::onFrame(const QImage &frame)
{
    // The preview takes each frame, before the limit below, so the picture stays fluid while
    // decoding runs less often.
    _preview->setFrame(frame);
    if (_accepted)
        return;
    // The timer is invalid until the first look, so the first frame is examined at once;
    // afterwards frames inside the pause are skipped, not queued.
    if (_sinceLastLook.isValid() && _sinceLastLook.elapsed() < kDetectionTimeout.count())
        return;
    _sinceLastLook.start();
    const QRect region = scanWindowInFrame(frame.size());
    if (region.isEmpty())
        return;
    const ScannerEntry *scanner = scannerEntry();
    if (!scanner)
        return;
    const BarcodeCapture capture = scanner->readCodes(frame, region);
    if (capture.isEmpty())
        return;
    Q_EMIT reported(capture);
    onDetect(capture);
}

void QrScanWiget::onDetect(const BarcodeCapture &capture)
{
    if (_accepted)
        return;
    std::optional<UserModel> user;
    try {
        user = readPairingCode(capture);
    } catch (const std::exception &e) {
        // A code that stays in view is reported every 250 ms: say why it is refused once.
        const QString seen = capture.isEmpty() ? QString() : capture.first().rawValue.value_or(QString());
        // The hash joins the code's text with the reason, so the same code is logged again when
        // its reason changes, say once it has expired, and the text itself is not kept.
        const size_t failure = qHash(seen) ^ std::hash<std::string>{}(e.what());
        if (failure != _lastFailure) {
            _lastFailure = failure;
            qCInfo(lcUi).noquote() << "A scanned code is not a pairing code:" << e.what();
        }
        return;
    }
    // Set before anything else, so frames that still arrive during the sign-in cannot start a
    // second one.
    _accepted = true;
    if (_source)
        _source->stop();
    // The store emptied and the session stored and set, then the main page.
    runDetached(signInAndOpenMain(_container, *user), QStringLiteral("Signing in with the pairing code"));
}
