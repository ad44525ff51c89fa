// The phone scanner as the program has it: a module loaded when first asked for. This process
// is linked as the program is, so the module's libraries are mapped only once it is loaded.
#include "Ui/MobileUI/Auth/frame_source.h"
#include "Ui/MobileUI/Auth/scanner_entry.h"
#include "support/log_capture.h"

#include <QApplication>
#include <QFile>
#include <QPainter>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <qrencode.h>

namespace {
// The libraries only the scanner needs.
const QStringList kScannerLibraries{QStringLiteral("libQt6Multimedia.so"), QStringLiteral("libZXing.so")};

QStringList mappedScannerLibraries()
{
    QFile maps(QStringLiteral("/proc/self/maps"));
    if (!maps.open(QIODevice::ReadOnly))
        return {QStringLiteral("(no /proc/self/maps)")};
    const QString all = QString::fromLatin1(maps.readAll());
    QStringList mapped;
    for (const QString &library : kScannerLibraries)
        if (all.contains(library))
            mapped << library;
    return mapped;
}

// Black modules on white with a four-module quiet zone, at `place` in a larger white picture.
QImage pictureWithCode(const QByteArray &text, const QPoint &place)
{
    QImage picture(480, 360, QImage::Format_RGB32);
    picture.fill(Qt::white);
    QRcode *code = QRcode_encodeString(text.constData(), 0, QR_ECLEVEL_L, QR_MODE_8, 1);
    if (!code)
        return {};
    constexpr int kModule = 4;
    QPainter p(&picture);
    for (int y = 0; y < code->width; ++y)
        for (int x = 0; x < code->width; ++x)
            if (code->data[y * code->width + x] & 1)
                p.fillRect(place.x() + x * kModule, place.y() + y * kModule, kModule, kModule, Qt::black);
    QRcode_free(code);
    return picture;
}
} // namespace

class TestScannerModule : public QObject {
    Q_OBJECT
    const ScannerEntry *_entry = nullptr;

private Q_SLOTS:
    void initTestCase()
    {
        QCOMPARE(mappedScannerLibraries(), QStringList());
        LogCapture log;
        // Not beside this test: the program's own search finds nothing and says so.
        QCOMPARE(scannerEntry(), nullptr);
        QVERIFY(log.mentions(QStringLiteral("The phone scanner is not installed")));
        QCOMPARE(mappedScannerLibraries(), QStringList());

        _entry = loadScannerModule(QStringLiteral(PRESENTIA_SCANNER_MODULE));
        QVERIFY(_entry);
        QVERIFY(log.mentions(QStringLiteral("The phone scanner is loaded from")));
        QCOMPARE(mappedScannerLibraries(), kScannerLibraries);
    }

    void readsCodesInsideTheRegionOnly_data()
    {
        QTest::addColumn<QRect>("region");
        QTest::addColumn<QStringList>("read");
        const QStringList code{QStringLiteral("pairing 42")};
        QTest::newRow("the whole picture") << QRect(0, 0, 480, 360) << code;
        QTest::newRow("around the code") << QRect(100, 60, 200, 200) << code;
        QTest::newRow("beside the code") << QRect(300, 0, 180, 360) << QStringList();
        QTest::newRow("half of the code") << QRect(0, 0, 180, 360) << QStringList();
    }
    void readsCodesInsideTheRegionOnly()
    {
        QFETCH(QRect, region);
        QFETCH(QStringList, read);
        const QImage picture = pictureWithCode("pairing 42", QPoint(120, 80));
        QVERIFY(!picture.isNull());
        QStringList texts;
        for (const Barcode &code : _entry->readCodes(picture, region))
            texts << code.rawValue.value_or(QString());
        QCOMPARE(texts, read);
    }

    // A picture file stands in for the camera: its frames arrive through the module's source.
    void aPictureFileGivesFrames()
    {
        QTemporaryDir folder;
        const QString path = folder.filePath(QStringLiteral("code.png"));
        const QImage picture = pictureWithCode("from a file", QPoint(40, 40));
        QVERIFY(picture.save(path));
        std::unique_ptr<FrameSource> source = _entry->fromSetting(QStringLiteral("file:") + path);
        QVERIFY(source);
        QCOMPARE(source->problem(), QString());
        QSignalSpy frames(source.get(), SIGNAL(frameReady(QImage)));
        source->start();
        QVERIFY(frames.wait(10000));
        const QImage frame = frames.first().first().value<QImage>();
        QCOMPARE(frame.size(), picture.size());
        const BarcodeCapture read = _entry->readCodes(frame, frame.rect());
        QCOMPARE(read.size(), 1);
        QCOMPARE(read.first().rawValue, std::optional<QString>(QStringLiteral("from a file")));
        source->stop();
    }

    void aSettingNotUnderstoodIsAProblem()
    {
        std::unique_ptr<FrameSource> source = _entry->fromSetting(QStringLiteral("webcam"));
        QVERIFY(source);
        QCOMPARE(source->problem(), QStringLiteral("The camera source webcam is not understood."));
    }
};

QTEST_MAIN(TestScannerModule)
#include "tst_scanner_module.moc"
