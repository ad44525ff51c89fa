#include "gui/recording_state_view.h"
#include "Providers/UserProvider/user_provider.h"
#include "Providers/provider_container.h"
#include "gui/tray_indicator.h"
#include "native/screencapture_channel.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

namespace {
constexpr int kDotSide = 16;
}

RecordingStateView::RecordingStateView(ProviderContainer &container, QWidget *parent)
    : QWidget(parent), _container(container), _dot(new QLabel(this)), _state(new QLabel(this)), _last(new QLabel(this)),
      _permission(new QLabel(this))
{
    setObjectName(QStringLiteral("recordingState"));
    _state->setObjectName(QStringLiteral("recordingStateLine"));
    _last->setObjectName(QStringLiteral("recordingLastLine"));
    _state->setWordWrap(true);
    _last->setWordWrap(true);
    _last->setStyleSheet(QStringLiteral("color: grey;"));
    _permission->setObjectName(QStringLiteral("recordingPermissionLine"));
    _permission->setWordWrap(true);
    _permission->setText(permissionRequestText());
    _permission->setStyleSheet(QStringLiteral("color: #FF7A6C;"));
    _dot->setFixedSize(kDotSide, kDotSide);
    auto *row = new QHBoxLayout(this);
    row->setContentsMargins(4, 8, 4, 0);
    row->setSpacing(6);
    row->addWidget(_dot, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(2);
    lines->addWidget(_state);
    lines->addWidget(_last);
    lines->addWidget(_permission);
    row->addLayout(lines, 1);

    UserNotifier &user = _container.userProvider();
    _userListener = user.addListener([this](const auto &) { refresh(); });
    _activityListener = user.activity().addListener([this](const auto &) { refresh(); });
    _trayListener = TrayIndicator::iconShown().addListener([this](bool) { refresh(); });
    _permissionListener = screenshotPermissionAsked().addListener([this](bool) { refresh(); });
    refresh();
}

RecordingStateView::~RecordingStateView()
{
    UserNotifier &user = _container.userProvider();
    user.removeListener(_userListener);
    user.activity().removeListener(_activityListener);
    TrayIndicator::iconShown().removeListener(_trayListener);
    screenshotPermissionAsked().removeListener(_permissionListener);
}

QString RecordingStateView::permissionRequestText()
{
    return QStringLiteral("Your desktop is asking whether Presentia may take screenshots. While you are signed in, "
                          "Presentia takes one every few minutes for your company's tracking service; "
                          "choose Allow in the desktop's dialog.");
}

QString RecordingStateView::permissionText() const { return _permission->isHidden() ? QString() : _permission->text(); }

QString RecordingStateView::stateText() const { return _state->text(); }
QString RecordingStateView::lastText() const { return _last->isHidden() ? QString() : _last->text(); }

void RecordingStateView::refresh()
{
    UserNotifier &user = _container.userProvider();
    const TrayIndicator::Report report = TrayIndicator::describe(user.state(), user.activity().state());
    _state->setText(report.state);
    _last->setText(report.last);
    _last->setHidden(!report.lastShown);
    _dot->setPixmap(TrayIndicator::iconFor(report.recording).pixmap(kDotSide, kDotSide));
    setAccessibleName(report.lastShown ? report.state + QStringLiteral(". ") + report.last : report.state);
    const bool asked = screenshotPermissionAsked().state();
    _permission->setHidden(!asked);
    setHidden(TrayIndicator::iconShown().state() && !asked);
}
