// The console's screenshot thumbnails, made by the real libjpeg-turbo from real JPEG files in a
// temporary folder and read back by it.
#include "console/thumbnails.h"

#include "jpeg_samples.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <cstdlib>
#include <filesystem>
#include <vector>

using namespace presentia::server::console;

namespace {

// A decoded image, three bytes to a pixel, with rows following one another without padding.
struct Picture {
    int width = 0;
    int height = 0;
    std::vector<unsigned char> rgb;
    // Checks no bounds, so x and y must lie inside the picture. With a width of 320, the pixel
    // (40, 90) starts at byte (90 * 320 + 40) * 3 = 86520.
    const unsigned char *at(int x, int y) const { return rgb.data() + (std::size_t(y) * width + x) * 3; }
};

// Left half red, right half blue: the halves must stay where they were after shrinking.
QByteArray twoColourJpeg(int width, int height, int subsampling = TJSAMP_420, int flags = 0)
{
    std::vector<unsigned char> rgb(std::size_t(width) * height * 3);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            unsigned char *p = rgb.data() + (std::size_t(y) * width + x) * 3;
            const bool left = x < width / 2;
            p[0] = left ? 220 : 20;
            p[1] = 30;
            p[2] = left ? 20 : 220;
        }
    return encodeJpeg(rgb, width, height, subsampling, 90, flags);
}

// Reads a JPEG back with the library itself, and gives nothing if the file cannot be opened or
// either decoding step fails.
std::optional<Picture> decode(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = f.readAll();
    tjhandle decoder = tjInitDecompress();
    Picture picture;
    int subsampling = 0, colorspace = 0;
    auto *data = reinterpret_cast<unsigned char *>(bytes.data());
    bool ok = tjDecompressHeader3(decoder, data, bytes.size(), &picture.width, &picture.height, &subsampling,
                                  &colorspace)
              == 0;
    if (ok) {
        // The header supplies the size, so the buffer can be made to fit before the pixels are
        // written into it.
        picture.rgb.resize(std::size_t(picture.width) * picture.height * 3);
        ok = tjDecompress2(decoder, data, bytes.size(), picture.rgb.data(), picture.width, 0, picture.height, TJPF_RGB,
                           0)
             == 0;
    }
    tjDestroy(decoder);
    return ok ? std::optional<Picture>(picture) : std::nullopt;
}

// A failed check here marks the running test as failed and leaves this helper, not the test that
// called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    QCOMPARE(f.write(bytes), bytes.size());
}

} // namespace

class TestConsoleThumbnails : public QObject {
    Q_OBJECT
    QTemporaryDir _dir;

    QString file(const QString &name) const { return _dir.filePath(name); }

private Q_SLOTS:
    void initTestCase() { QVERIFY(_dir.isValid()); }

    void shrinksToTheSlotWidthKeepingTheShape_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("subsampling");
        QTest::addColumn<int>("expectedWidth");
        QTest::addColumn<int>("expectedHeight");
        QTest::newRow("full HD") << 1920 << 1080 << int(TJSAMP_420) << 320 << 180;
        QTest::newRow("4:3 photo size") << 4000 << 3000 << int(TJSAMP_444) << 320 << 240;
        QTest::newRow("two screens side by side") << 3840 << 1080 << int(TJSAMP_420) << 320 << 90;
        QTest::newRow("portrait screen") << 1080 << 1920 << int(TJSAMP_422) << 320 << 569;
        QTest::newRow("just wider than a slot") << 333 << 200 << int(TJSAMP_420) << 320 << 192;
        QTest::newRow("narrower than a slot stays as it is") << 200 << 120 << int(TJSAMP_420) << 200 << 120;
        QTest::newRow("a strip") << 2000 << 2 << int(TJSAMP_444) << 320 << 1;
        QTest::newRow("the largest side allowed") << 8192 << 600 << int(TJSAMP_420) << 320 << 23;
    }
    void shrinksToTheSlotWidthKeepingTheShape()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, subsampling);
        QFETCH(int, expectedWidth);
        QFETCH(int, expectedHeight);
        const QString original = file(QStringLiteral("shot_%1x%2.jpg").arg(width).arg(height));
        writeFile(original, twoColourJpeg(width, height, subsampling));

        const std::optional<std::filesystem::path> thumb = thumbnailFor(original.toStdString());
        QVERIFY(thumb);
        QCOMPARE(QString::fromStdString(thumb->string()),
                 file(QStringLiteral("shot_%1x%2.thumb.jpg").arg(width).arg(height)));
        const std::optional<Picture> picture = decode(QString::fromStdString(thumb->string()));
        QVERIFY(picture);
        QCOMPARE(picture->width, expectedWidth);
        QCOMPARE(picture->height, expectedHeight);
        // Red stays on the left, blue on the right (JPEG blurs the border, so away from it).
        const int y = picture->height / 2;
        const unsigned char *left = picture->at(picture->width / 8, y);
        const unsigned char *right = picture->at(picture->width - 1 - picture->width / 8, y);
        QVERIFY2(left[0] > 150 && left[2] < 90,
                 qPrintable(QStringLiteral("left %1,%2,%3").arg(left[0]).arg(left[1]).arg(left[2])));
        QVERIFY2(right[2] > 150 && right[0] < 90,
                 qPrintable(QStringLiteral("right %1,%2,%3").arg(right[0]).arg(right[1]).arg(right[2])));
        // Much smaller than the original once there was something to shrink.
        if (width > 1000 && height > 100)
            QVERIFY(QFileInfo(QString::fromStdString(thumb->string())).size() < QFileInfo(original).size());
    }

    void madeOnceAndKept()
    {
        const QString original = file(QStringLiteral("kept.jpg"));
        writeFile(original, twoColourJpeg(1280, 800));
        const std::optional<std::filesystem::path> first = thumbnailFor(original.toStdString());
        QVERIFY(first);
        // A kept thumbnail is served as it is, not made again: mark it and see the mark stay.
        QFile thumb(QString::fromStdString(first->string()));
        // Four extra bytes at the end are the mark: a thumbnail made anew would lose them and the
        // size would drop.
        QVERIFY(thumb.open(QIODevice::Append));
        thumb.write("kept");
        // Closing writes out the buffered bytes, so the size read next includes them.
        thumb.close();
        const qint64 markedSize = QFileInfo(thumb.fileName()).size();
        const std::optional<std::filesystem::path> second = thumbnailFor(original.toStdString());
        QCOMPARE(second, first);
        QCOMPARE(QFileInfo(thumb.fileName()).size(), markedSize);
        // Nothing else is left in the folder: no temporary files.
        const QStringList names = QDir(_dir.path()).entryList({QStringLiteral("kept*")}, QDir::Files);
        QCOMPARE(names, (QStringList{QStringLiteral("kept.jpg"), QStringLiteral("kept.thumb.jpg")}));
    }

    void badInputGivesNothingAndLeavesNothing_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        const QByteArray good = twoColourJpeg(640, 480);
        QByteArray png("\x89PNG\r\n\x1a\n", 8);
        png += QByteArray(500, 'p');
        QTest::newRow("empty file") << QByteArray();
        QTest::newRow("PNG") << png;
        QTest::newRow("text") << QByteArray("<html>not a picture</html>");
        QTest::newRow("only the start marker") << QByteArray("\xFF\xD8\xFF", 3);
        QTest::newRow("header cut short") << good.left(40);
        QTest::newRow("bomb: 65000 x 65000") << withFrameSize(good, 65000, 65000);
        QTest::newRow("bomb: 60000 x 10000") << withFrameSize(good, 60000, 10000);
        QTest::newRow("zero width") << withFrameSize(good, 0, 480);
        // What a few hundred bytes can claim: each would take hundreds of megabytes to decode.
        const QByteArray progressive = twoColourJpeg(64, 64, TJSAMP_444, TJFLAG_PROGRESSIVE);
        QTest::newRow("progressive bomb: 16384 x 8192") << withFrameSize(progressive, 16384, 8192);
        QTest::newRow("one pixel wider than allowed") << withFrameSize(good, 8193, 100);
        QTest::newRow("one pixel taller than allowed") << withFrameSize(good, 100, 8193);
        QTest::newRow("sides allowed, over 40 megapixels") << withFrameSize(good, 8000, 5001);
        // Within the sizes, but a progressive 4:4:4 picture this big needs about 240 MB of
        // coefficients: beyond what one decode may hold.
        QTest::newRow("progressive beyond the decoder's memory") << withFrameSize(progressive, 6000, 6600);
        QByteArray arithmetic = good;
        for (qsizetype i = 2; i + 1 < arithmetic.size(); ++i)
            if (static_cast<unsigned char>(arithmetic[i]) == 0xFF
                && static_cast<unsigned char>(arithmetic[i + 1]) == 0xC0) {
                arithmetic[i + 1] = char(0xC9);
                break;
            }
        QTest::newRow("arithmetic-coded frame") << arithmetic;
        QByteArray cmyk = good;
        for (qsizetype i = 2; i + 9 < cmyk.size(); ++i)
            if (static_cast<unsigned char>(cmyk[i]) == 0xFF && static_cast<unsigned char>(cmyk[i + 1]) == 0xC0) {
                cmyk[i + 9] = 4;
                break;
            }
        QTest::newRow("four components") << cmyk;
    }
    void badInputGivesNothingAndLeavesNothing()
    {
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QString original = dir.filePath(QStringLiteral("bad.jpg"));
        writeFile(original, bytes);
        QVERIFY(!thumbnailFor(original.toStdString()));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files | QDir::NoDotAndDotDot),
                 QStringList{QStringLiteral("bad.jpg")});
    }

    void missingOriginalOrFolderGivesNothing()
    {
        QVERIFY(!thumbnailFor(file(QStringLiteral("never-written.jpg")).toStdString()));
        QVERIFY(!thumbnailFor(file(QStringLiteral("no-such-folder/shot.jpg")).toStdString()));
        // The path of a folder instead of a file gives nothing as well.
        QVERIFY(!thumbnailFor(_dir.path().toStdString()));
    }

    // Progressive files within the limits: the decoder keeps every coefficient, and still fits.
    void progressiveScreensWithinTheLimitsGetOne_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<int>("height");
        QTest::addColumn<int>("subsampling");
        QTest::newRow("full HD") << 1920 << 1080 << int(TJSAMP_420);
        QTest::newRow("4K, full colour resolution") << 3840 << 2160 << int(TJSAMP_444);
    }
    void progressiveScreensWithinTheLimitsGetOne()
    {
        QFETCH(int, width);
        QFETCH(int, height);
        QFETCH(int, subsampling);
        QTemporaryDir dir;
        const QString original = dir.filePath(QStringLiteral("progressive.jpg"));
        writeFile(original, twoColourJpeg(width, height, subsampling, TJFLAG_PROGRESSIVE));
        const std::optional<std::filesystem::path> thumb = thumbnailFor(original.toStdString());
        QVERIFY(thumb);
        const std::optional<Picture> picture = decode(QString::fromStdString(thumb->string()));
        QVERIFY(picture);
        QCOMPARE(picture->width, 320);
        QCOMPARE(picture->height, 320 * height / width);
    }

    void damagedEndStillGivesAThumbnail()
    {
        // The scan data cut off part-way: the decoder warns and fills the rest, which is
        // still a useful thumbnail of a screenshot whose upload was cut.
        const QByteArray good = twoColourJpeg(1600, 900);
        QTemporaryDir dir;
        const QString original = dir.filePath(QStringLiteral("cut.jpg"));
        // Three quarters of the file keep the header whole, and with it the size.
        writeFile(original, good.left(good.size() * 3 / 4));
        const std::optional<std::filesystem::path> thumb = thumbnailFor(original.toStdString());
        QVERIFY(thumb);
        const std::optional<Picture> picture = decode(QString::fromStdString(thumb->string()));
        QVERIFY(picture);
        // 900 * 320 / 1600 is 180. The colours are left unchecked, because part of the picture was
        // filled in by the decoder.
        QCOMPARE(picture->width, 320);
        QCOMPARE(picture->height, 180);
    }
};

QTEST_GUILESS_MAIN(TestConsoleThumbnails)

#include "tst_console_thumbnails.moc"
