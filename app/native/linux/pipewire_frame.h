#pragma once
#include <QCoro/QCoroTask>
#include <QImage>
#include <QObject>
#include <QString>

#include <chrono>
#include <cstdint>

class QSocketNotifier;
struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_stream;

// One picture from a PipeWire video stream, the way a screen cast hands out the screen. The
// library's loop runs on the program's own event loop (its file descriptor is watched), so
// nothing of it runs on another thread.
class PipeWireFrame : public QObject {
    Q_OBJECT
public:
    // Connects through `remoteFd` (taken over, closed in every case) to the stream of `nodeId`
    // and answers its first frame that carries pixels; a null image after `wait`, or when the
    // stream fails or offers no layout read here (32-bit RGB in memory).
    static QCoro::Task<QImage> grab(int remoteFd, std::uint32_t nodeId, std::chrono::milliseconds wait);

    ~PipeWireFrame() override;
    PipeWireFrame(const PipeWireFrame &) = delete;
    PipeWireFrame &operator=(const PipeWireFrame &) = delete;

    // Why the last grab of this reader came to nothing; empty when it gave a picture.
    QString failure() const { return _failure; }

Q_SIGNALS:
    void finished();

private:
    PipeWireFrame();
    bool connectTo(int remoteFd, std::uint32_t nodeId);
    void finish(QImage image, QString failure);

    // Called from the library's callbacks.
    struct Callbacks;
    friend struct Callbacks;

    pw_loop *_loop = nullptr;
    pw_context *_context = nullptr;
    pw_core *_core = nullptr;
    pw_stream *_stream = nullptr;
    QSocketNotifier *_notifier = nullptr;
    // spa_hook storage, kept opaque here.
    struct Hooks;
    Hooks *_hooks = nullptr;
    std::uint32_t _format = 0;
    int _width = 0;
    int _height = 0;
    bool _done = false;
    QImage _image;
    QString _failure;
};
