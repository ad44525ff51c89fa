/*
 * Shows a white page with logo, word mark and footer, then moves on by itself. The constructor
 * lays everything out and starts a single-shot timer; when it fires, _leave picks the next route
 * from the user state held in the container. The timer is bound to this widget, so destroying the
 * page early cancels the move. The container is kept by reference and has to outlive the page.
 */
#include "Ui/MobileUI/Splash/splash.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "Router/router.h"
#include "Ui/MobileUI/mobile_widgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>
#include <QVBoxLayout>

SplashScreen::SplashScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    setAutoFillBackground(true);
    QPalette pal = palette();
    pal.setColor(QPalette::Window, Qt::white);
    setPalette(pal);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(24, 24, 24, 24);
    // The stretches of 2 here and 3 below the word mark set the pictures above the middle: 500
    // spare pixels become 200 above and 300 below.
    layout->addStretch(2);
    auto *logo = new SvgPicture(QStringLiteral(":/assets/logo.svg"), QSize(160, 160), std::nullopt, this);
    logo->setObjectName(QStringLiteral("logo"));
    logo->setFixedSize(160, 160);
    layout->addWidget(logo, 0, Qt::AlignHCenter);
    layout->addSpacing(16);
    auto *wordMark = new SvgPicture(QStringLiteral(":/assets/text.svg"), QSize(220, 60), QColor(Qt::black), this);
    wordMark->setObjectName(QStringLiteral("wordMark"));
    wordMark->setFixedSize(220, 60);
    layout->addWidget(wordMark, 0, Qt::AlignHCenter);
    layout->addStretch(3);

    auto *footer = new QHBoxLayout;
    footer->setSpacing(0);
    footer->addStretch();
    auto *powered = new QLabel(QStringLiteral("Powered by"), this);
    auto *brand = new QLabel(QStringLiteral("  Corvane"), this);
    for (QLabel *label : {powered, brand}) {
        label->setTextFormat(Qt::PlainText);
        label->setStyleSheet(QStringLiteral("color: black;"));
        footer->addWidget(label);
    }
    brand->setObjectName(QStringLiteral("brand"));
    // The style sheet sets only the colour, so the weight can still come from the font.
    QFont bold = brand->font();
    bold.setBold(true);
    brand->setFont(bold);
    footer->addStretch();
    layout->addLayout(footer);

    // Precise: a coarse timer may end a few percent early.
    QTimer::singleShot(kDelay, Qt::PreciseTimer, this, [this] { _leave(); });
}

void SplashScreen::_leave()
{
    AppRouter *router = routerOf(_container);
    // Without a router there is nowhere to go, and the splash page stays.
    if (!router)
        return;
    router->go(_container.userProvider().state() ? QStringLiteral("/main") : QStringLiteral("/login"));
}
