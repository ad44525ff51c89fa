/*
 * Delivers pictures to the scanner from a camera, a picture file, a video file or the screen,
 * behind one interface. fromSetting() picks the source, start() sets it going, and pictures arrive
 * through frameReady. A failure is kept as text by setProblem() and signalled when it changes; one
 * found in a constructor comes before anyone can connect, so a user of a source has to read
 * problem() once as well. The started signal goes out ahead of the first picture.
 */
#include "Ui/MobileUI/Auth/frame_source.h"

#include <QCamera>
#include <QCameraDevice>
#include <QGuiApplication>
#include <QImageReader>
#include <QLoggingCategory>
#include <QMediaCaptureSession>
#include <QMediaDevices>
#include <QMediaPlayer>
#include <QPixmap>
#include <QScreen>
#include <QTimer>
#include <QUrl>
#include <QVideoFrame>
#include <QVideoSink>

namespace {
// The pages' category, defined here too: the scanner is a module of its own.
Q_LOGGING_CATEGORY(lcScanner, "presentia.ui", QtInfoMsg)
} // namespace

QString FrameSource::noCameraText()
{
    return QStringLiteral("No camera was found.\nTo pair without one, start with the setting cameraSource=screen "
                          "(the code shown on this screen) or cameraSource=file:PATH (a picture of it).");
}

void FrameSource::setProblem(const QString &problem)
{
    // Repeats are dropped, which matters for the screen source: it reports its state on each grab
    // and would otherwise signal several times a second.
    if (problem == _problem)
        return;
    _problem = problem;
    Q_EMIT problemChanged(problem);
}

std::unique_ptr<FrameSource> FrameSource::fromSetting(const QString &cameraSource)
{
    if (cameraSource.startsWith(QLatin1String("file:"))) {
        const QString path = cameraSource.mid(5);
        // canRead() tells whether Qt can decode the file as an image; whatever it refuses, a
        // missing file included, goes to the video player, whose error handler then reports it.
        if (QImageReader(path).canRead())
            return std::make_unique<ImageFileFrameSource>(path);
        return std::make_unique<VideoFileFrameSource>(path);
    }
    if (cameraSource == QLatin1String("screen"))
        return std::make_unique<ScreenFrameSource>(std::nullopt);
    if (cameraSource.startsWith(QLatin1String("screen:"))) {
        // The setting screen:10,20,300,200 leaves four fields and becomes a region 300 wide and
        // 200 high at (10, 20). Another number of fields falls through to the message that the
        // source is not understood.
        const QStringList n = cameraSource.mid(7).split(QLatin1Char(','));
        if (n.size() == 4)
            return std::make_unique<ScreenFrameSource>(QRect(n[0].toInt(), n[1].toInt(), n[2].toInt(), n[3].toInt()));
    }
    // From here on an empty setting means the camera, so a misspelt one is reported instead of
    // silently turning the camera on.
    if (!cameraSource.isEmpty())
        return std::make_unique<NoFrameSource>(QStringLiteral("The camera source ") + cameraSource
                                               + QStringLiteral(" is not understood."));
    if (const auto camera = CameraFrameSource::preferredCamera())
        return std::make_unique<CameraFrameSource>(*camera);
    return std::make_unique<NoFrameSource>(noCameraText());
}

// --- camera ---

std::optional<QCameraDevice> CameraFrameSource::preferredCamera()
{
    const QList<QCameraDevice> cameras = QMediaDevices::videoInputs();
    if (cameras.isEmpty())
        return std::nullopt;
    for (const QCameraDevice &c : cameras)
        if (c.position() == QCameraDevice::BackFace)
            return c;
    // No camera says it faces back, as is usual on a desktop; if the system names no default
    // either, the first in the list is taken.
    const QCameraDevice fallback = QMediaDevices::defaultVideoInput();
    return fallback.isNull() ? cameras.first() : fallback;
}

CameraFrameSource::CameraFrameSource(const QCameraDevice &device)
    : _session(new QMediaCaptureSession(this)), _camera(new QCamera(device, this)), _sink(new QVideoSink(this))
{
    _session->setCamera(_camera);
    _session->setVideoSink(_sink);
    connect(_sink, &QVideoSink::videoFrameChanged, this, &CameraFrameSource::onFrame);
    connect(_camera, &QCamera::errorOccurred, this, [this](QCamera::Error, const QString &text) {
        qCWarning(lcScanner).noquote() << "The camera failed:" << text;
        setProblem(QStringLiteral("The camera could not be used: ") + text);
    });
}

CameraFrameSource::~CameraFrameSource() { _camera->stop(); }

void CameraFrameSource::start() { _camera->start(); }
void CameraFrameSource::stop() { _camera->stop(); }

void CameraFrameSource::onFrame(const QVideoFrame &frame)
{
    const QImage image = frame.toImage();
    if (image.isNull())
        return;
    // Announced once in the life of the source, with the first picture that could be converted,
    // not when start() is called; a later stop and start does not repeat it.
    if (!_announced) {
        _announced = true;
        Q_EMIT started();
    }
    Q_EMIT frameReady(image);
}

// --- still picture ---

ImageFileFrameSource::ImageFileFrameSource(const QString &path) : _image(path), _timer(new QTimer(this))
{
    if (_image.isNull())
        setProblem(QStringLiteral("The picture ") + path + QStringLiteral(" cannot be read."));
    _timer->setInterval(kInterval);
    connect(_timer, &QTimer::timeout, this, [this] { Q_EMIT frameReady(_image); });
}

void ImageFileFrameSource::start()
{
    // A running timer means the source has started, so a second start() does not announce it
    // again.
    if (_image.isNull() || _timer->isActive())
        return;
    Q_EMIT started();
    Q_EMIT frameReady(_image);
    _timer->start();
}

void ImageFileFrameSource::stop() { _timer->stop(); }

// --- video file ---

VideoFileFrameSource::VideoFileFrameSource(const QString &path)
    : _player(new QMediaPlayer(this)), _sink(new QVideoSink(this))
{
    // No audio output is attached to the player, which is why the video plays silently.
    _player->setVideoSink(_sink);
    _player->setLoops(QMediaPlayer::Infinite);
    _player->setSource(QUrl::fromLocalFile(path));
    connect(_sink, &QVideoSink::videoFrameChanged, this, [this](const QVideoFrame &frame) {
        const QImage image = frame.toImage();
        if (image.isNull())
            return;
        if (!_announced) {
            _announced = true;
            Q_EMIT started();
        }
        Q_EMIT frameReady(image);
    });
    connect(_player, &QMediaPlayer::errorOccurred, this, [this, path](QMediaPlayer::Error, const QString &text) {
        qCWarning(lcScanner).noquote() << "The video" << path << "cannot be played:" << text;
        setProblem(QStringLiteral("The file ") + path + QStringLiteral(" cannot be played: ") + text);
    });
}

VideoFileFrameSource::~VideoFileFrameSource() { _player->stop(); }

void VideoFileFrameSource::start() { _player->play(); }
void VideoFileFrameSource::stop() { _player->stop(); }

// --- screen ---

ScreenFrameSource::ScreenFrameSource(std::optional<QRect> region) : _region(region), _timer(new QTimer(this))
{
    _timer->setInterval(kInterval);
    connect(_timer, &QTimer::timeout, this, &ScreenFrameSource::grab);
}

void ScreenFrameSource::start()
{
    if (_timer->isActive())
        return;
    grab();
    _timer->start();
}

void ScreenFrameSource::stop() { _timer->stop(); }

void ScreenFrameSource::grab()
{
    QScreen *screen = QGuiApplication::primaryScreen();
    if (!screen) {
        setProblem(QStringLiteral("There is no screen to read the code from."));
        return;
    }
    // Without a region, the size of -1 by -1 makes grabWindow() take everything from the corner to
    // the far edges of the screen.
    const QRect r = _region.value_or(QRect(0, 0, -1, -1));
    const QImage image = screen->grabWindow(0, r.x(), r.y(), r.width(), r.height()).toImage();
    if (image.isNull()) {
        setProblem(QStringLiteral("The screen cannot be read on this system."));
        return;
    }
    // Clears an earlier failure, so the message goes away once the screen can be read again.
    setProblem({});
    if (!_announced) {
        _announced = true;
        Q_EMIT started();
    }
    Q_EMIT frameReady(image);
}

NoFrameSource::NoFrameSource(const QString &problem) { setProblem(problem); }
