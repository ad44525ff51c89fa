#pragma once
#include <QCameraDevice>
#include <QImage>
#include <QObject>
#include <QRect>
#include <QString>

#include <chrono>
#include <memory>
#include <optional>

class QCamera;
class QMediaCaptureSession;
class QMediaPlayer;
class QTimer;
class QVideoFrame;
class QVideoSink;

// Where the phone scanner's pictures come from. The camera is the usual source; a picture or
// video file, or the screen itself, stand in for it on a computer without one, so pairing
// can be done with the code the desktop layout shows on the same machine.
class FrameSource : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;

    virtual void start() = 0;
    virtual void stop() = 0;
    // Empty while the source can deliver pictures; otherwise what the page tells the user.
    QString problem() const { return _problem; }

    // From the cameraSource setting: empty = the camera (the back one when there is a
    // choice), "file:PATH", "screen" or "screen:X,Y,W,H".
    static std::unique_ptr<FrameSource> fromSetting(const QString &cameraSource);

    static QString noCameraText();

Q_SIGNALS:
    void started();
    void frameReady(const QImage &frame);
    void problemChanged(const QString &problem);

protected:
    void setProblem(const QString &problem);

private:
    QString _problem;
};

// The platform camera through Qt Multimedia.
class CameraFrameSource : public FrameSource {
    Q_OBJECT
public:
    // The back camera when there is one, else the system's default; none without cameras.
    static std::optional<QCameraDevice> preferredCamera();

    explicit CameraFrameSource(const QCameraDevice &device);
    ~CameraFrameSource() override;
    void start() override;
    void stop() override;

private:
    void onFrame(const QVideoFrame &frame);

    QMediaCaptureSession *_session;
    QCamera *_camera;
    QVideoSink *_sink;
    bool _announced = false;
};

// A still picture, offered again and again as a camera held still would.
class ImageFileFrameSource : public FrameSource {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kInterval{100};

    explicit ImageFileFrameSource(const QString &path);
    void start() override;
    void stop() override;

private:
    QImage _image;
    QTimer *_timer;
};

// A video file, played in a loop without sound.
class VideoFileFrameSource : public FrameSource {
    Q_OBJECT
public:
    explicit VideoFileFrameSource(const QString &path);
    ~VideoFileFrameSource() override;
    void start() override;
    void stop() override;

private:
    QMediaPlayer *_player;
    QVideoSink *_sink;
    bool _announced = false;
};

// The screen (or a region of it) as the phone's camera would see it held up to the display.
class ScreenFrameSource : public FrameSource {
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds kInterval{200};

    explicit ScreenFrameSource(std::optional<QRect> region);
    void start() override;
    void stop() override;

private:
    void grab();

    std::optional<QRect> _region;
    QTimer *_timer;
    bool _announced = false;
};

// No camera and no stand-in: delivers nothing and says so.
class NoFrameSource : public FrameSource {
    Q_OBJECT
public:
    explicit NoFrameSource(const QString &problem);
    void start() override {}
    void stop() override {}
};
