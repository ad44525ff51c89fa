// The screenshot path on a private 1920x1080 X server showing a desktop-like frame (wallpaper,
// windows with text, a table, a chart, a photo-like picture), in one run:
//  - the bare grab of the screen (the baseline), back to back and after an idle pause;
//  - grab + our JPEG file, as the capture service does it (target: within 1.5x of the grab);
//  - the JPEG encode alone, in memory, to a file and from 24-bit pixels, to see where the
//    time goes;
//  - a PNG encode of the same frame, whose size the JPEG is compared with (target: the JPEG
//    at most a quarter of the PNG).
// It also prints sizes and the text area's fidelity for a few JPEG qualities, for this frame
// and for the same windows over a photograph; PRESENTIA_BENCH_CROPS=<folder> saves the
// decoded text areas there, for a look by eye.
// Run: build/bench/bench_capture [--benchmark_min_time=1]
#include "../tests/support/xvfb.h"

#include "native/linux/linux_screen_capture.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImageWriter>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QRadialGradient>
#include <QRandomGenerator>
#include <QScreen>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include "bench_ratio.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;

const QRect kEditor(80, 70, 900, 620);
const QRect kSheet(1020, 90, 820, 470);
const QRect kDocument(560, 540, 780, 470);
const QRect kChart(1400, 600, 460, 380);

// The text area of the editor window: what has to stay readable.
QRect editorText() { return kEditor.adjusted(12, 40, -12, -12); }

// Draws a window frame with its title and returns the client area.
QRect drawWindow(QPainter &p, const QRect &r, const QString &title, const QColor &body)
{
    for (int i = 1; i <= 12; ++i) { // a soft shadow
        p.setPen(Qt::NoPen);
        p.setBrush(QColor(0, 0, 0, 10));
        p.drawRoundedRect(r.adjusted(-i, -i + 4, i, i + 4), 8 + i, 8 + i);
    }
    QLinearGradient titleBar(r.topLeft(), r.topLeft() + QPoint(0, 32));
    titleBar.setColorAt(0, QColor(0xf4, 0xf4, 0xf6));
    titleBar.setColorAt(1, QColor(0xdc, 0xdc, 0xe2));
    p.setBrush(titleBar);
    p.setPen(QColor(0xa0, 0xa0, 0xa8));
    p.drawRoundedRect(r, 8, 8);
    const QColor buttons[] = {QColor(0xff, 0x5f, 0x57), QColor(0xfe, 0xbc, 0x2e), QColor(0x28, 0xc8, 0x40)};
    for (int i = 0; i < 3; ++i) {
        p.setBrush(buttons[i]);
        p.setPen(buttons[i].darker(130));
        p.drawEllipse(QPoint(r.left() + 18 + i * 20, r.top() + 16), 6, 6);
    }
    p.setPen(QColor(0x30, 0x30, 0x38));
    QFont font(QStringLiteral("DejaVu Sans"), 10, QFont::DemiBold);
    p.setFont(font);
    p.drawText(QRect(r.left(), r.top(), r.width(), 32), Qt::AlignCenter, title);
    const QRect client = r.adjusted(1, 32, -1, -1);
    p.fillRect(client, body);
    return client;
}

void drawEditor(QPainter &p)
{
    const QRect client = drawWindow(p, kEditor, QStringLiteral("user_provider.cpp - Editor"), QColor(0x1e, 0x1f, 0x26));
    p.fillRect(QRect(client.left(), client.top(), 48, client.height()), QColor(0x26, 0x27, 0x30));
    QFont mono(QStringLiteral("DejaVu Sans Mono"), 10);
    p.setFont(mono);
    const QStringList code{
        QStringLiteral("QCoro::Task<void> UserNotifier::_handleClickCapture()"),
        QStringLiteral("{"),
        QStringLiteral("    const qint64 minutes = roundedFrequencyMinutes(frequency.toDouble());"),
        QStringLiteral("    qCInfo(lcSession).noquote() << \"taking screenshot... \" << minutes;"),
        QStringLiteral("    _captureTimer->start(_seams.periods.minute * std::max<qint64>(minutes, 1));"),
        QStringLiteral("    if (!state() || screenIsOff(screenState))"),
        QStringLiteral("        co_return;"),
        QStringLiteral("    const auto paths = co_await capture->captureScreenShot();"),
        QStringLiteral("    if (!paths)"),
        QStringLiteral("        co_return;  // nothing was captured this time"),
        QStringLiteral("    runDetached(repository->uploadScreenShot(*paths, user.id), \"Uploading\");"),
        QStringLiteral("}"),
        QString(),
        QStringLiteral("struct AttendanceRow { QDate day; QTime in, out; double hours; bool late; };"),
    };
    const QColor palette[] = {QColor(0xd4, 0xd4, 0xd4), QColor(0x56, 0x9c, 0xd6), QColor(0xce, 0x91, 0x78),
                              QColor(0x6a, 0x99, 0x55), QColor(0xc5, 0x86, 0xc0)};
    const int lineHeight = 17;
    int line = 0;
    for (int y = client.top() + 8; y + lineHeight < client.bottom(); y += lineHeight, ++line) {
        p.setPen(QColor(0x85, 0x85, 0x90));
        p.drawText(QRect(client.left(), y, 40, lineHeight), Qt::AlignRight | Qt::AlignVCenter,
                   QString::number(line + 120));
        const QString text = code.at(line % code.size());
        p.setPen(palette[(line * 7) % 5]);
        p.drawText(QRect(client.left() + 58, y, client.width() - 66, lineHeight), Qt::AlignLeft | Qt::AlignVCenter,
                   text);
    }
}

void drawSheet(QPainter &p, QRandomGenerator &random)
{
    const QRect client = drawWindow(p, kSheet, QStringLiteral("Attendance May.xlsx"), Qt::white);
    QFont font(QStringLiteral("DejaVu Sans"), 9);
    p.setFont(font);
    const int rowHeight = 22;
    const QStringList heads{QStringLiteral("Date"),   QStringLiteral("In"),   QStringLiteral("Out"),
                            QStringLiteral("Worked"), QStringLiteral("Late"), QStringLiteral("Reason"),
                            QStringLiteral("Leave"),  QStringLiteral("Total")};
    const int columnWidth = client.width() / heads.size();
    p.fillRect(QRect(client.left(), client.top(), client.width(), rowHeight), QColor(0xe8, 0xee, 0xf8));
    for (int row = 0; client.top() + (row + 1) * rowHeight < client.bottom(); ++row) {
        const int y = client.top() + row * rowHeight;
        if (row % 2 == 0 && row > 0)
            p.fillRect(QRect(client.left(), y, client.width(), rowHeight), QColor(0xf7, 0xf9, 0xfc));
        for (int c = 0; c < heads.size(); ++c) {
            const QRect cell(client.left() + c * columnWidth, y, columnWidth, rowHeight);
            p.setPen(QColor(0xd8, 0xdc, 0xe4));
            p.drawRect(cell);
            p.setPen(row == 0 ? QColor(0x20, 0x30, 0x50) : QColor(0x22, 0x22, 0x22));
            QString text;
            if (row == 0)
                text = heads.at(c);
            else if (c == 0)
                text = QStringLiteral("%1,May,2024").arg(row);
            else if (c == 1 || c == 2)
                text = QStringLiteral("%1:%2")
                           .arg(8 + c * 4 + int(random.bounded(2)))
                           .arg(random.bounded(60), 2, 10, QLatin1Char('0'));
            else if (c == 4)
                text = random.bounded(5) == 0 ? QStringLiteral("yes") : QStringLiteral("no");
            else if (c == 5)
                text = random.bounded(3) == 0 ? QStringLiteral("traffic") : QString();
            else
                text = QString::number(random.bounded(1000) / 100.0, 'f', 2);
            if (c == 4 && text == QLatin1String("yes"))
                p.setPen(QColor(0xff, 0x7a, 0x6c));
            p.drawText(cell.adjusted(6, 0, -6, 0), Qt::AlignVCenter | (c >= 3 ? Qt::AlignRight : Qt::AlignLeft), text);
        }
    }
}

// A photo-like picture: smooth colour fields with fine grain, as photographs are.
QImage photo(QSize size, QRandomGenerator &random, int grainLevels = 17)
{
    QImage image(size, QImage::Format_RGB32);
    for (int y = 0; y < size.height(); ++y) {
        QRgb *line = reinterpret_cast<QRgb *>(image.scanLine(y));
        for (int x = 0; x < size.width(); ++x) {
            const double sky = double(y) / size.height();
            const double hill = 0.55 + 0.12 * std::sin(x * 0.021) + 0.05 * std::sin(x * 0.067 + 1.3);
            const int grain = int(random.bounded(grainLevels)) - grainLevels / 2;
            int r, g, b;
            if (sky < hill) {
                r = int(90 + 120 * sky) + grain;
                g = int(150 + 80 * sky) + grain;
                b = int(230 - 30 * sky) + grain;
            } else {
                r = int(60 + 40 * std::sin(x * 0.05) * sky) + grain;
                g = int(120 + 50 * sky) + grain;
                b = int(50 + 20 * std::cos(y * 0.08)) + grain;
            }
            line[x] = qRgb(std::clamp(r, 0, 255), std::clamp(g, 0, 255), std::clamp(b, 0, 255));
        }
    }
    return image;
}

void drawDocument(QPainter &p, QRandomGenerator &random)
{
    const QRect client = drawWindow(p, kDocument, QStringLiteral("Company handbook - Browser"), Qt::white);
    p.fillRect(QRect(client.left(), client.top(), client.width(), 36), QColor(0xf1, 0xf3, 0xf4));
    p.setPen(QColor(0x60, 0x60, 0x60));
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 9));
    p.drawText(client.adjusted(14, 0, 0, 0).topLeft() + QPoint(0, 23),
               QStringLiteral("https://intranet.example.com/handbook/attendance#leaves"));
    p.setPen(QColor(0x18, 0x18, 0x18));
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 18, QFont::Bold));
    p.drawText(QPoint(client.left() + 24, client.top() + 76), QStringLiteral("Leaves and late arrivals"));
    const QImage picture = photo(QSize(260, 170), random);
    p.drawImage(QPoint(client.right() - 284, client.top() + 96), picture);
    p.setFont(QFont(QStringLiteral("DejaVu Serif"), 10));
    const QString paragraph = QStringLiteral(
        "An employee who arrives after the start of the working day gives a reason, which the office "
        "manager reads the same day. Short leaves cover an early office-out or a span of hours; advance "
        "leaves cover whole days and are requested at least two days before. Sick leave may be requested "
        "on the day itself. Every request shows its approval state in the list of the month, and the "
        "worked hours of a day count from office-in to office-out.");
    QRect text(client.left() + 24, client.top() + 96, client.width() - 340, client.height() - 110);
    p.drawText(text, Qt::TextWordWrap, paragraph + QStringLiteral("\n\n") + paragraph);
}

void drawChart(QPainter &p, QRandomGenerator &random)
{
    const QRect client = drawWindow(p, kChart, QStringLiteral("Worked hours"), QColor(0xfb, 0xfb, 0xfd));
    const QRect plot = client.adjusted(40, 20, -20, -40);
    p.setPen(QColor(0xcc, 0xcc, 0xd4));
    for (int i = 0; i <= 5; ++i) {
        const int y = plot.bottom() - i * plot.height() / 5;
        p.drawLine(plot.left(), y, plot.right(), y);
        p.drawText(QRect(client.left(), y - 8, 34, 16), Qt::AlignRight, QString::number(i * 2));
    }
    QPainterPath line;
    const int bars = 20;
    for (int i = 0; i < bars; ++i) {
        const double hours = 5 + random.bounded(500) / 100.0;
        const int h = int(hours / 10 * plot.height());
        const int w = plot.width() / bars;
        QLinearGradient g(0, plot.bottom() - h, 0, plot.bottom());
        g.setColorAt(0, QColor(0x4c, 0x8b, 0xf5));
        g.setColorAt(1, QColor(0x9c, 0xc0, 0xfa));
        p.fillRect(QRect(plot.left() + i * w + 3, plot.bottom() - h, w - 6, h), g);
        const QPointF point(plot.left() + i * w + w / 2.0, plot.bottom() - h * 0.8);
        if (i == 0)
            line.moveTo(point);
        else
            line.lineTo(point);
    }
    p.setPen(QPen(QColor(0xff, 0x7a, 0x6c), 2));
    p.setBrush(Qt::NoBrush);
    p.drawPath(line);
}

enum class Wallpaper { gradient, photo };

// Paints the whole desktop once into an image; the widget shows it.
QImage paintDesktop(Wallpaper kind)
{
    QImage desktop(kWidth, kHeight, QImage::Format_RGB32);
    QRandomGenerator random(20240502);
    QPainter p(&desktop);
    p.setRenderHint(QPainter::Antialiasing);
    p.setRenderHint(QPainter::TextAntialiasing);
    if (kind == Wallpaper::photo) {
        // A landscape photograph with a camera's faint grain.
        p.drawImage(0, 0, photo(desktop.size(), random, 5));
    } else {
        QLinearGradient wallpaper(0, 0, kWidth, kHeight);
        wallpaper.setColorAt(0, QColor(0x1d, 0x2b, 0x64));
        wallpaper.setColorAt(0.5, QColor(0x4a, 0x3b, 0x8f));
        wallpaper.setColorAt(1, QColor(0xf8, 0xcd, 0xda));
        p.fillRect(desktop.rect(), wallpaper);
    }
    for (int i = 0; i < 6; ++i) {
        const QPointF centre(random.bounded(kWidth), random.bounded(kHeight));
        QRadialGradient glow(centre, 200 + random.bounded(300));
        glow.setColorAt(0, QColor(255, 255, 255, 60));
        glow.setColorAt(1, QColor(255, 255, 255, 0));
        p.fillRect(desktop.rect(), glow);
    }
    // Top bar and dock.
    p.fillRect(QRect(0, 0, kWidth, 28), QColor(20, 20, 28, 220));
    p.setPen(Qt::white);
    p.setFont(QFont(QStringLiteral("DejaVu Sans"), 10));
    p.drawText(QRect(12, 0, 400, 28), Qt::AlignVCenter, QStringLiteral("Activities     Presentia     Files"));
    p.drawText(QRect(kWidth - 260, 0, 248, 28), Qt::AlignVCenter | Qt::AlignRight,
               QStringLiteral("Thu 2 May  09:30     100%"));
    p.setBrush(QColor(255, 255, 255, 70));
    p.setPen(QColor(255, 255, 255, 120));
    p.drawRoundedRect(QRect(kWidth / 2 - 330, kHeight - 70, 660, 60), 16, 16);
    for (int i = 0; i < 10; ++i) {
        QLinearGradient icon(0, kHeight - 62, 0, kHeight - 18);
        const QColor c = QColor::fromHsv((i * 37) % 360, 160, 230);
        icon.setColorAt(0, c.lighter(130));
        icon.setColorAt(1, c.darker(120));
        p.setBrush(icon);
        p.setPen(Qt::NoPen);
        p.drawRoundedRect(QRect(kWidth / 2 - 310 + i * 64, kHeight - 62, 44, 44), 10, 10);
    }
    drawEditor(p);
    drawSheet(p, random);
    drawDocument(p, random);
    drawChart(p, random);
    p.end();
    return desktop;
}

class DesktopWidget : public QWidget {
public:
    explicit DesktopWidget(QImage frame) : QWidget(nullptr, Qt::FramelessWindowHint), _frame(std::move(frame))
    {
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter p(this);
        p.drawImage(0, 0, _frame);
    }

private:
    QImage _frame;
};

QScreen *g_screen = nullptr;
QString g_folder;
QImage g_frame; // one grab of the desktop, encoded by the encode-only benchmarks

// Every screenshot is a new file, as in the program: overwriting one file again and again
// would measure the file system's replace-by-truncate handling instead.
QString freshPath(const char *suffix)
{
    static int n = 0;
    return QDir(g_folder).filePath(QStringLiteral("frame_%1.%2").arg(++n).arg(QLatin1String(suffix)));
}

void removeUntimed(benchmark::State &state, const QStringList &paths)
{
    state.PauseTiming();
    for (const QString &path : paths)
        QFile::remove(path);
    state.ResumeTiming();
}

// Encoder options beyond the quality, for comparison with what the service writes.
enum class JpegOption { none, optimized, progressive };

QByteArray encode(const QImage &image, const char *format, int quality, JpegOption option = JpegOption::none)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setQuality(quality);
    writer.setOptimizedWrite(option == JpegOption::optimized);
    writer.setProgressiveScanWrite(option == JpegOption::progressive);
    writer.write(image);
    return bytes;
}

void BM_Grab(benchmark::State &state)
{
    for (auto _ : state) {
        QPixmap shot = g_screen->grabWindow(0);
        benchmark::DoNotOptimize(shot);
    }
}

// What the capture service does for one screen: grab, convert, encode, write.
void BM_GrabAndJpegFile(benchmark::State &state)
{
    for (auto _ : state) {
        const QStringList written = LinuxScreenCapture::captureScreens(g_folder);
        if (written.size() != 1)
            state.SkipWithError("the capture wrote no file");
        removeUntimed(state, written);
    }
}

// Grabs back to back find the X server and the caches warm; the program grabs once every
// few minutes. These two time one grab, or one capture, after an idle pause.
constexpr unsigned long kIdleMs = 50;

void BM_GrabAfterIdle(benchmark::State &state)
{
    for (auto _ : state) {
        QThread::msleep(kIdleMs);
        QElapsedTimer timer;
        timer.start();
        QPixmap shot = g_screen->grabWindow(0);
        benchmark::DoNotOptimize(shot);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
    }
}

void BM_GrabAndJpegFileAfterIdle(benchmark::State &state)
{
    for (auto _ : state) {
        QThread::msleep(kIdleMs);
        QElapsedTimer timer;
        timer.start();
        const QStringList written = LinuxScreenCapture::captureScreens(g_folder);
        state.SetIterationTime(double(timer.nsecsElapsed()) / 1e9);
        if (written.size() != 1)
            state.SkipWithError("the capture wrote no file");
        for (const QString &path : written)
            QFile::remove(path);
    }
}

// The service's encode and write alone.
void BM_JpegFile(benchmark::State &state)
{
    for (auto _ : state) {
        const QString path = freshPath("jpg");
        if (!LinuxScreenCapture::writeJpeg(g_frame, path))
            state.SkipWithError("cannot write the JPEG");
        removeUntimed(state, {path});
    }
}

void BM_JpegMemory(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(g_frame, "jpg", LinuxScreenCapture::kJpegQuality));
}

// The same frame already in the 24-bit layout libjpeg takes: the encoder's own cost, with
// Qt's per-pixel conversion from 32-bit pixels gone.
void BM_JpegMemoryFromRgb888(benchmark::State &state)
{
    const QImage rgb = g_frame.convertToFormat(QImage::Format_RGB888);
    for (auto _ : state)
        benchmark::DoNotOptimize(encode(rgb, "jpg", LinuxScreenCapture::kJpegQuality));
}

// Qt's vectorised image conversion to 24 bits first, then the encode.
void BM_JpegMemoryConvertFirst(benchmark::State &state)
{
    for (auto _ : state)
        benchmark::DoNotOptimize(
            encode(g_frame.convertToFormat(QImage::Format_RGB888), "jpg", LinuxScreenCapture::kJpegQuality));
}

void BM_PngFile(benchmark::State &state)
{
    for (auto _ : state) {
        const QString path = freshPath("png");
        QImageWriter writer(path, "png");
        if (!writer.write(g_frame))
            state.SkipWithError("cannot write the PNG");
        removeUntimed(state, {path});
    }
}

// A shared two-core machine makes single runs jumpy: each figure is the median of a few.
constexpr int kRepetitions = 5;

void configure(benchmark::internal::Benchmark *b)
{
    b->Unit(benchmark::kMillisecond)->Repetitions(kRepetitions)->ReportAggregatesOnly(true);
}

void configureManual(benchmark::internal::Benchmark *b)
{
    configure(b);
    b->UseManualTime();
}

BENCHMARK(BM_Grab)->Apply(configure);
BENCHMARK(BM_GrabAndJpegFile)->Apply(configure);
BENCHMARK(BM_GrabAfterIdle)->Apply(configureManual);
BENCHMARK(BM_GrabAndJpegFileAfterIdle)->Apply(configureManual);
BENCHMARK(BM_JpegFile)->Apply(configure);
BENCHMARK(BM_JpegMemory)->Apply(configure);
BENCHMARK(BM_JpegMemoryFromRgb888)->Apply(configure);
BENCHMARK(BM_JpegMemoryConvertFirst)->Apply(configure);
BENCHMARK(BM_PngFile)->Apply(configure);

// Peak signal-to-noise ratio of `decoded` against `original` over `area`, in dB. Only a
// rough guide to how well text survives; the saved crops are the real check.
double psnr(const QImage &original, const QImage &decoded, const QRect &area)
{
    double sum = 0;
    qint64 n = 0;
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QRgb a = original.pixel(x, y), b = decoded.pixel(x, y);
            const int d[] = {qRed(a) - qRed(b), qGreen(a) - qGreen(b), qBlue(a) - qBlue(b)};
            for (int v : d)
                sum += v * v;
            n += 3;
        }
    }
    const double mse = sum / double(n);
    return mse <= 0 ? 99.0 : 10 * std::log10(255.0 * 255.0 / mse);
}

// Sizes and text fidelity of one frame at a few JPEG qualities; with `crops` set, the
// decoded editor text of each quality is saved there for a look by eye.
void printQualities(const char *label, const QImage &frame, const QString &crops)
{
    const qint64 pngBytes = encode(frame, "png", -1).size();
    std::printf("\n%s, %dx%d: PNG %lld bytes\n", label, frame.width(), frame.height(),
                static_cast<long long>(pngBytes));
    struct Variant {
        int quality;
        JpegOption option;
        const char *name;
    };
    const int inUse = LinuxScreenCapture::kJpegQuality;
    const Variant variants[] = {{40, JpegOption::none, ""},
                                {50, JpegOption::none, ""},
                                {60, JpegOption::none, ""},
                                {75, JpegOption::none, ""},
                                {90, JpegOption::none, ""},
                                {inUse, JpegOption::optimized, " optimized"},
                                {inUse, JpegOption::progressive, " progressive"}};
    for (const Variant &v : variants) {
        QElapsedTimer timer;
        constexpr int kRounds = 5;
        QByteArray bytes;
        timer.start();
        for (int i = 0; i < kRounds; ++i)
            bytes = encode(frame, "jpg", v.quality, v.option);
        const double ms = double(timer.nsecsElapsed()) / 1e6 / kRounds;
        const QImage decoded = QImage::fromData(bytes, "jpg").convertToFormat(QImage::Format_RGB32);
        const bool current = v.quality == inUse && v.option == JpegOption::none;
        std::printf("  JPEG quality %2d%-12s %8lld bytes  %5.3fx of PNG  %5.1f ms  editor text PSNR %4.1f dB%s\n",
                    v.quality, v.name, static_cast<long long>(bytes.size()), double(bytes.size()) / double(pngBytes),
                    ms, psnr(frame, decoded, editorText()), current ? "  <- in use" : "");
        if (!crops.isEmpty() && v.option == JpegOption::none)
            decoded.copy(editorText())
                .save(QDir(crops).filePath(QStringLiteral("%1_q%2.png").arg(QLatin1String(label)).arg(v.quality)));
    }
    if (!crops.isEmpty())
        frame.copy(editorText())
            .save(QDir(crops).filePath(QStringLiteral("%1_original.png").arg(QLatin1String(label))));
}

void printSizes()
{
    // The file the capture service writes for what is on the screen now.
    const QString jpegPath = LinuxScreenCapture::captureScreens(g_folder).value(0);
    const qint64 jpegBytes = QFileInfo(jpegPath).size();
    QFile::remove(jpegPath);
    const qint64 pngBytes = encode(g_frame, "png", -1).size();
    std::printf("\nscreen %dx%d: captured JPEG (quality %d) %lld bytes, PNG of the same frame %lld bytes\n",
                g_frame.width(), g_frame.height(), LinuxScreenCapture::kJpegQuality, static_cast<long long>(jpegBytes),
                static_cast<long long>(pngBytes));
    std::printf("%-40s %8.2fx   (%s)\n", "JPEG bytes / PNG bytes",
                pngBytes > 0 ? double(jpegBytes) / double(pngBytes) : 0.0, "target <= 0.25x");

    // Sizes depend on the picture more than on anything else: the same windows over a
    // photograph instead of a gradient.
    const QString crops = qEnvironmentVariable("PRESENTIA_BENCH_CROPS");
    printQualities("gradient", g_frame, crops);
    printQualities("photo", paintDesktop(Wallpaper::photo), crops);
}

// The log lines are still formatted, as in the program; only the terminal is spared.
void quiet(QtMsgType, const QMessageLogContext &, const QString &) {}

} // namespace

int main(int argc, char **argv)
{
    XvfbDisplay xvfb;
    if (!xvfb.start(kWidth, kHeight)) {
        std::fprintf(stderr, "cannot start Xvfb: %s\n", qPrintable(xvfb.error()));
        return 1;
    }
    xvfb.useForQt();
    QApplication app(argc, argv);
    qInstallMessageHandler(quiet);

    DesktopWidget desktop(paintDesktop(Wallpaper::gradient));
    desktop.setGeometry(0, 0, kWidth, kHeight);
    desktop.show();
    g_screen = QGuiApplication::primaryScreen();
    // Wait until X shows the frame: a grab that matches what was painted.
    const QImage painted = paintDesktop(Wallpaper::gradient);
    const QPoint probe = editorText().topLeft() + QPoint(2, 2);
    QElapsedTimer shown;
    shown.start();
    while (g_screen->grabWindow(0).toImage().pixel(probe) != painted.pixel(probe)) {
        if (shown.hasExpired(20000)) {
            std::fprintf(stderr, "the desktop frame never reached the screen\n");
            return 1;
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    // A few grabs first, so the baseline does not pay for the server's first-time work.
    for (int i = 0; i < 5; ++i)
        g_frame = g_screen->grabWindow(0).toImage();

    QTemporaryDir folder;
    g_folder = folder.path();
    // Google Benchmark names the medians of repeated runs like this.
    const auto median = [](const char *name) {
        return std::string(name) + "/repeats:" + std::to_string(kRepetitions) + "_median";
    };
    const auto manualMedian = [](const char *name) {
        return std::string(name) + "/repeats:" + std::to_string(kRepetitions) + "/manual_time_median";
    };
    const int rc = runWithRatios(
        argc, argv,
        {{"grab + JPEG file / bare grab", median("BM_GrabAndJpegFile"), median("BM_Grab"), "target <= 1.5x"},
         {"the same, each after an idle pause", manualMedian("BM_GrabAndJpegFileAfterIdle"),
          manualMedian("BM_GrabAfterIdle"), "target <= 1.5x; as the program grabs"},
         {"JPEG file / bare grab", median("BM_JpegFile"), median("BM_Grab"), "encode and write alone"},
         {"JPEG file / grab after an idle pause", median("BM_JpegFile"), manualMedian("BM_GrabAfterIdle"),
          "encode and write alone"},
         {"JPEG in memory / JPEG file", median("BM_JpegMemory"), median("BM_JpegFile"), "without the file"},
         {"JPEG from RGB888 / JPEG from RGB32", median("BM_JpegMemoryFromRgb888"), median("BM_JpegMemory"),
          "without Qt's pixel conversion"},
         {"JPEG, converted first / JPEG from RGB32", median("BM_JpegMemoryConvertFirst"), median("BM_JpegMemory"),
          "a cheaper conversion?"},
         {"PNG file / JPEG file", median("BM_PngFile"), median("BM_JpegFile"), "for scale"}});
    printSizes();
    return rc;
}
