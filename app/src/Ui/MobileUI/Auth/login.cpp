/*
 * Builds the phone's sign-in page, a heading, a help text and a picture over one button that
 * pushes the scanner route.
 */
#include "Ui/MobileUI/Auth/login.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "Ui/MobileUI/mobile_widgets.h"

#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

LoginScreen::LoginScreen(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container), _login(makeMobileButton(QStringLiteral("Login"), this))
{
    // A plain child widget does not paint its own background, so filling is switched on; the fixed
    // white keeps the black and grey texts readable under a dark system theme.
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(20, 32, 20, 24);
    layout->setSpacing(12);

    auto *heading = new QLabel(QStringLiteral("Login & Scan QR Code"), this);
    heading->setObjectName(QStringLiteral("heading"));
    heading->setTextFormat(Qt::PlainText);
    heading->setAlignment(Qt::AlignCenter);
    heading->setWordWrap(true);
    QFont f = heading->font();
    f.setPixelSize(26);
    f.setBold(true);
    heading->setFont(f);
    heading->setStyleSheet(QStringLiteral("color: black;"));
    layout->addWidget(heading);

    auto *help = new QLabel(QStringLiteral("Open presentia app and go to setting and scan that qrcode"), this);
    help->setObjectName(QStringLiteral("help"));
    help->setTextFormat(Qt::PlainText);
    help->setAlignment(Qt::AlignCenter);
    help->setWordWrap(true);
    help->setStyleSheet(QStringLiteral("color: grey;"));
    layout->addWidget(help);

    auto *picture = new SvgPicture(QStringLiteral(":/assets/started.svg"), QSize(400, 400), std::nullopt, this);
    picture->setObjectName(QStringLiteral("illustration"));
    picture->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    // The stretch of 1 gives the picture the spare height, so the button stays at the bottom edge.
    layout->addWidget(picture, 1);

    _login->setObjectName(QStringLiteral("login"));
    layout->addWidget(_login);
    connect(_login, &QPushButton::clicked, this, [this] {
        // push() leaves this page on the stack, which lets the scanner's back button return here;
        // without a router the click does nothing.
        if (AppRouter *router = routerOf(_container))
            router->push(QStringLiteral("/qrscan"));
    });
}
