#include "Ui/MobileUI/MainScreen/LeaveScreens/leave_screen.h"
#include "Ui/MobileUI/mobile_widgets.h"

#include <QVBoxLayout>

MobileLeaveScreen::MobileLeaveScreen(ProviderContainer &container, QWidget *parent) : QWidget(parent), _container(container)
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new MobileAppBar(QStringLiteral("Short leave"), {}, this));
    layout->addStretch();
}
