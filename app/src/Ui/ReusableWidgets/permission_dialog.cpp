#include "Ui/ReusableWidgets/permission_dialog.h"

#include <QEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {
constexpr QRgb kEdge = 0xFF9E9E9E;

// The dialog's barrier over the window it belongs to: dims the page so the card reads as
// above it, and takes the clicks that land outside the card.
class DimmingBarrier : public QWidget {
public:
    explicit DimmingBarrier(QWidget *window) : QWidget(window)
    {
        setObjectName(QStringLiteral("dialogBarrier"));
        setAttribute(Qt::WA_NoSystemBackground);
        setGeometry(window->rect());
        window->installEventFilter(this);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter(this).fillRect(rect(), QColor(0, 0, 0, PermissionDialog::kBarrierAlpha));
    }
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == parentWidget() && event->type() == QEvent::Resize)
            setGeometry(parentWidget()->rect());
        return QWidget::eventFilter(watched, event);
    }
};
} // namespace

PermissionDialog::PermissionDialog(QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::FramelessWindowHint),
      _officeOut(new QPushButton(QStringLiteral("Office Out"), this)),
      _cancel(new QPushButton(QStringLiteral("Cancel"), this))
{
    setObjectName(QStringLiteral("permissionDialog"));
    // What a screen reader names the dialog by; the frameless window shows no title bar.
    setWindowTitle(QStringLiteral("Office Out"));
    // A white card with an edge of its own: on a white page it would otherwise have none.
    setAutoFillBackground(false);
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(28, 24, 28, 24);

    auto *icon = new QLabel(this);
    icon->setPixmap(style()->standardIcon(QStyle::SP_DialogCloseButton).pixmap(40, 40));
    icon->setStyleSheet(QStringLiteral("background: #FFEBEE; border-radius: 24px; padding: 8px;"));
    layout->addWidget(icon, 0, Qt::AlignCenter);
    auto *title = new QLabel(QStringLiteral("Office Out"), this);
    title->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 18px;"));
    layout->addWidget(title, 0, Qt::AlignCenter);
    auto *text = new QLabel(QStringLiteral("Once time added, could not be changed"), this);
    text->setAlignment(Qt::AlignCenter);
    layout->addWidget(text, 0, Qt::AlignCenter);

    auto *row = new QHBoxLayout;
    for (QPushButton *b : {_officeOut, _cancel}) {
        b->setFixedSize(120, 36);
        b->setAutoDefault(false);
        row->addWidget(b);
    }
    _officeOut->setObjectName(QStringLiteral("officeOut"));
    _cancel->setObjectName(QStringLiteral("cancel"));
    _officeOut->setStyleSheet(QStringLiteral("QPushButton { background: black; color: white; border-radius: 6px; }"));
    _cancel->setStyleSheet(QStringLiteral("QPushButton { background: #E0E0E0; color: black; border-radius: 6px; }"));
    layout->addLayout(row);

    connect(_officeOut, &QPushButton::clicked, this, &QDialog::accept);
    connect(_cancel, &QPushButton::clicked, this, &QDialog::reject);
}

PermissionDialog::~PermissionDialog() { delete _barrier; }

QWidget *PermissionDialog::barrier() const { return _barrier; }

void PermissionDialog::showEvent(QShowEvent *event)
{
    if (!_barrier && parentWidget()) {
        _barrier = new DimmingBarrier(parentWidget()->window());
        _barrier->show();
        _barrier->raise();
    }
    QDialog::showEvent(event);
}

void PermissionDialog::hideEvent(QHideEvent *event)
{
    delete _barrier;
    QDialog::hideEvent(event);
}

void PermissionDialog::paintEvent(QPaintEvent *)
{
    QPainter p(this);
    p.fillRect(rect(), Qt::white);
    p.setPen(QPen(QColor::fromRgba(kEdge), 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(rect().adjusted(0, 0, -1, -1));
}

void PermissionDialog::keyPressEvent(QKeyEvent *event)
{
    // QDialog would turn Escape into reject(), which a caller cannot tell from Cancel. Other keys
    // keep their usual handling.
    if (event->key() == Qt::Key_Escape) {
        event->accept();
        return;
    }
    QDialog::keyPressEvent(event);
}
