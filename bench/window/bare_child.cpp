// The baseline of the window benchmarks: a bare Qt Widgets program showing one plain widget
// with the root window's size and flags, nothing else. Same frame probe as the program.
#include "frame_probe.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

namespace {
// The root window's size.
constexpr int kWidth = 1200;
constexpr int kHeight = 700;
} // namespace

int main(int argc, char *argv[])
{
    QApplication app(argc, argv);
    QApplication::setQuitOnLastWindowClosed(false);

    QWidget window;
    window.setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowMinMaxButtonsHint
                          | Qt::WindowCloseButtonHint | Qt::WindowStaysOnTopHint);
    window.resize(kWidth, kHeight);
    if (const QScreen *screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(), window.size());
        frame.moveCenter(screen->availableGeometry().center());
        window.move(frame.topLeft());
    }
    window.setMinimumSize(kWidth, kHeight);
    window.setWindowTitle(QStringLiteral("Presentia"));

    frameprobe::FrameProbe probe([](QWidget *) { return true; }, frameprobe::wantsMinimise(argc, argv));
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.activateWindow();
    });
    return app.exec();
}
