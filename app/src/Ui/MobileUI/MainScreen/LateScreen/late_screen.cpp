#include "Ui/MobileUI/MainScreen/LateScreen/late_screen.h"
#include "Ui/MobileUI/mobile_widgets.h"

#include <QVBoxLayout>

MobileLateScreen::MobileLateScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MobileAppBar(QStringLiteral("Late"), {}, this));
    layout->addStretch();
}
