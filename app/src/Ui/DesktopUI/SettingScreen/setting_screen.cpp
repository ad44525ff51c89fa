/*
 * Builds the desktop settings page and keeps the state behind it. The constructor lays out a
 * signed-out part, a signed-in part with the pairing QR code, and a sign-in field shared by both,
 * then listens to the user provider. A change of session reaches rebuild(), which picks the parts
 * to show and asks the state for the sealed payload. That payload is cached per session, and a
 * timer that runs while the page is shown drops it so that the next rebuild() seals another. Sizes
 * follow the top-level window through fitToWindow().
 */
#include "Ui/DesktopUI/SettingScreen/setting_screen.h"
#include "Encryption/encyption.h"
#include "Providers/Auth/auth_provider.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Support/detached.h"
#include "Support/logging.h"
#include "Support/png_image.h"
#include "Ui/ReusableWidgets/qr_code_view.h"
#include "constants/string_constants.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace {

QLabel *scanPicture(int side, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QStringLiteral("scanPicture"));
    const QPixmap picture = QPixmap::fromImage(readPng(QStringLiteral(":/assets/scan.png")));
    label->setPixmap(picture.scaled(side, side, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    return label;
}

} // namespace

// ---------------------------------------------------------------- state

SettingScreenState::SettingScreenState(ProviderContainer &container, QObject *parent)
    : QObject(parent), uniqueIdController(new QLineEdit), _container(container)
{}

void SettingScreenState::login()
{
    // The trimmed text is what gets tested and sent, so an ID pasted with a trailing space loses
    // it and one made of blanks counts as empty.
    const QString uniqueId = uniqueIdController->text().trimmed();
    if (uniqueId.isEmpty()) {
        StringConstants::showToast(false, QStringLiteral("Please Enter Your Unique id"));
        return;
    }
    // The flow reports its own outcome (overlay, toast, session); the page does not wait.
    runDetached(_container.authProvider().login(uniqueId), QStringLiteral("signing in"));
}

std::optional<QString> SettingScreenState::pairingPayload(const UserModel &session)
{
    // A hit returns the stored result even when it is empty, so a failed seal is not tried again,
    // or logged again, at each rebuild for the same session.
    if (_payloadSession == session)
        return _payload;
    // The session is recorded before sealing and the old payload dropped, so a failure below
    // leaves an empty result for this session rather than the previous session's code.
    _payloadSession = session;
    _payload.reset();
    const Json message = {{"userData", session.toJson()}};
    try {
        _payload = EncryptionDecryption::encryptMessage(QString::fromStdString(message.dump()));
    } catch (const PairingCipherError &e) {
        // The error names the setting, never the key or the session.
        qCWarning(lcUi) << "No pairing code:" << e.what();
    }
    return _payload;
}

void SettingScreenState::renewPairingCode()
{
    // Clearing the session is what forces a new seal, because pairingPayload() compares against it
    // first and an empty optional equals no session.
    _payloadSession.reset();
    _payload.reset();
}

// ---------------------------------------------------------------- page

SettingScreen::SettingScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container), _state(new SettingScreenState(container, this)),
      _signedOut(new QWidget(this)), _paired(new QWidget(this)), _qr(new QrCodeView(this)),
      _pairingNote(new QLabel(QStringLiteral("Phone pairing is not set up on this computer."), this)),
      _login(new QPushButton(QStringLiteral("Login"), this)), _renewal(new QTimer(this))
{
    setObjectName(QStringLiteral("settingScreen"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    layout->setSpacing(12);
    layout->addStretch(1);

    // Without a session: the product's title and the picture.
    auto *outLayout = new QVBoxLayout(_signedOut);
    outLayout->setContentsMargins(0, 0, 0, 16);
    outLayout->setSpacing(16);
    auto *title = new QLabel(QStringLiteral("Presentia"), _signedOut);
    title->setObjectName(QStringLiteral("title"));
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 32px;"));
    outLayout->addWidget(title, 0, Qt::AlignHCenter);
    outLayout->addWidget(scanPicture(128, _signedOut), 0, Qt::AlignHCenter);
    layout->addWidget(_signedOut);

    // With a session: how to pair the phone, the picture at the right, then the code.
    auto *pairedLayout = new QVBoxLayout(_paired);
    pairedLayout->setContentsMargins(0, 0, 0, 0);
    pairedLayout->setSpacing(12);
    auto *row = new QHBoxLayout;
    auto *steps = new QVBoxLayout;
    steps->setSpacing(6);
    auto *heading = new QLabel(QStringLiteral("Scan QR Code"), _paired);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 22px;"));
    steps->addWidget(heading);
    const std::pair<const char *, const char *> stepTexts[] = {
        {"1.", "  Open applicatio on your mobile"},
        {"2.", "  Click on login to scan QR code"},
        {"3.", "  Point your mobile to this screen to capture QR code"},
    };
    for (const auto &[number, text] : stepTexts) {
        auto *line = new QHBoxLayout;
        line->setSpacing(0);
        auto *n = new QLabel(QString::fromLatin1(number), _paired);
        n->setObjectName(QStringLiteral("stepNumber"));
        n->setStyleSheet(QStringLiteral("font-weight: bold;"));
        // Plain text keeps the two leading spaces.
        auto *t = new QLabel(_paired);
        t->setObjectName(QStringLiteral("stepText"));
        t->setTextFormat(Qt::PlainText);
        t->setText(QString::fromLatin1(text));
        line->addWidget(n);
        line->addWidget(t);
        line->addStretch(1);
        steps->addLayout(line);
    }
    row->addLayout(steps, 1);
    row->addWidget(scanPicture(96, _paired), 0, Qt::AlignRight | Qt::AlignVCenter);
    pairedLayout->addLayout(row);
    pairedLayout->addWidget(_qr, 0, Qt::AlignHCenter);
    _pairingNote->setObjectName(QStringLiteral("pairingNote"));
    _pairingNote->setAlignment(Qt::AlignCenter);
    _pairingNote->setWordWrap(true);
    pairedLayout->addWidget(_pairingNote);
    layout->addWidget(_paired);

    // Both states: the sign-in.
    auto *label = new QLabel(QStringLiteral("Enter Your Unique Id"), this);
    label->setObjectName(QStringLiteral("uniqueIdLabel"));
    layout->addWidget(label, 0, Qt::AlignHCenter);
    QLineEdit *field = _state->uniqueIdController;
    // The state creates the field without a parent; from here the page owns and deletes it, while
    // the state keeps a plain pointer.
    field->setParent(this);
    field->setObjectName(QStringLiteral("uniqueIdField"));
    field->setPlaceholderText(QStringLiteral("Enter Your Unique Id"));
    field->setAccessibleName(QStringLiteral("Enter Your Unique Id"));
    // The ID is the person's sign-in secret and stays in the field after a sign-in, in an
    // always-on-top window: it is never shown in clear.
    field->setEchoMode(QLineEdit::Password);
    field->setStyleSheet(QStringLiteral("QLineEdit { border: 1px solid #9E9E9E; border-radius: 4px; padding: 8px; }"
                                        "QLineEdit:focus { border: 2px solid #424242; }"));
    layout->addWidget(field, 0, Qt::AlignHCenter);
    _login->setObjectName(QStringLiteral("loginButton"));
    _login->setCursor(Qt::PointingHandCursor);
    _login->setStyleSheet(
        QStringLiteral("QPushButton { background: black; color: white; border: none; border-radius: 4px;"
                       " padding: 10px 36px; font-weight: bold; }"));
    layout->addWidget(_login, 0, Qt::AlignHCenter);
    layout->addStretch(1);

    connect(_login, &QPushButton::clicked, _state, &SettingScreenState::login);
    connect(field, &QLineEdit::returnPressed, _state, &SettingScreenState::login);
    _renewal->setInterval(kPairingCodeRenewal);
    connect(_renewal, &QTimer::timeout, this, [this] {
        _state->renewPairingCode();
        rebuild();
    });
    // The listener's argument is ignored because rebuild() reads the provider's current state
    // itself. The returned id is kept for the destructor.
    _userListener = _container.userProvider().addListener([this](const auto &) { rebuild(); });
    rebuild();
    fitToWindow();
}

// The listener captures this page, so it has to go before the page does; a later session change
// would otherwise call into a destroyed widget.
SettingScreen::~SettingScreen() { _container.userProvider().removeListener(_userListener); }

QLineEdit *SettingScreen::uniqueIdField() const { return _state->uniqueIdController; }

// isHidden() reports the part's own flag, so the answer is right even while the page itself is not
// on screen, when isVisible() would be false.
bool SettingScreen::showsPairing() const { return !_paired->isHidden(); }

void SettingScreen::rebuild()
{
    // Three outcomes: no session shows the title and picture; a session with a payload shows the
    // steps and the code; a session without one shows the steps and the note in place of the code.
    const std::optional<UserModel> &session = _container.userProvider().state();
    _signedOut->setVisible(!session);
    _paired->setVisible(session.has_value());
    const std::optional<QString> payload = session ? _state->pairingPayload(*session) : std::nullopt;
    // Without a payload the text is emptied too, so the hidden view is not left with the code of a
    // session that has ended.
    _qr->setText(payload.value_or(QString()));
    _qr->setVisible(payload.has_value());
    _pairingNote->setVisible(session && !payload);
}

void SettingScreen::fitToWindow()
{
    const QWidget *w = window();
    // Shares of the top-level window, not of this page, cut to whole pixels and kept at 1 or more.
    // A window 1001 wide and 801 high gives a field of 700 and a code side of 320.
    _qr->setSide(std::max(1, static_cast<int>(w->height() * kQrShareOfWindowHeight)));
    _state->uniqueIdController->setFixedWidth(std::max(1, static_cast<int>(w->width() * kFieldShareOfWindowWidth)));
}

void SettingScreen::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    // A code older than the renewal period may be on its way out on the phone's side: a page
    // that comes back shows a fresh one.
    if (!_renewal->isActive()) {
        _state->renewPairingCode();
        rebuild();
        _renewal->start();
    }
}

void SettingScreen::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    // A stopped timer is also how showEvent() recognises a return to the page, so leaving it
    // running here would keep the old code on the next show.
    _renewal->stop();
}

void SettingScreen::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitToWindow();
}
