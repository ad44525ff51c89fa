// The baseline of the window benchmarks: a bare Qt Widgets program showing one plain widget
// with the root window's size and flags, nothing else. Same frame probe as the program.
// Built a second time with PRESENTIA_BENCH_TEXT_AND_TLS: the same window showing a line of
// text, with Qt's TLS configuration loaded, as any Qt client of an HTTPS service has.
#include "frame_probe.h"

#include <QApplication>
#include <QScreen>
#include <QWidget>

#ifdef PRESENTIA_BENCH_TEXT_AND_TLS
#include <QLabel>
#include <QSslConfiguration>
#include <QVBoxLayout>
#endif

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
#ifdef PRESENTIA_BENCH_TEXT_AND_TLS
    auto *layout = new QVBoxLayout(&window);
    layout->addWidget(new QLabel(QStringLiteral("Presentia")));
    QSslConfiguration::setDefaultConfiguration(QSslConfiguration::defaultConfiguration());
#endif

    frameprobe::FrameProbe probe([](QWidget *) { return true; }, frameprobe::wantsMinimise(argc, argv));
    QTimer::singleShot(0, &window, [&window] {
        window.show();
        window.activateWindow();
    });
    return app.exec();
}
