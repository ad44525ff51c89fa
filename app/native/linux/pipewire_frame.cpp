#include "native/linux/pipewire_frame.h"
#include "Support/logging.h"

#include <QCoro/QCoroSignal>
#include <QSocketNotifier>
#include <QTimer>

#include <pipewire/pipewire.h>
#include <spa/param/video/format-utils.h>
#include <spa/pod/builder.h>
#include <spa/utils/result.h>

#include <memory>
#include <mutex>
#include <unistd.h>

struct PipeWireFrame::Hooks {
    spa_hook core{};
    spa_hook stream{};
};

namespace {
QImage::Format qtFormatOf(std::uint32_t format)
{
    switch (format) {
    case SPA_VIDEO_FORMAT_BGRx:
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QImage::Format_RGB32 : QImage::Format_Invalid;
    case SPA_VIDEO_FORMAT_BGRA:
        return Q_BYTE_ORDER == Q_LITTLE_ENDIAN ? QImage::Format_ARGB32 : QImage::Format_Invalid;
    case SPA_VIDEO_FORMAT_RGBx:
        return QImage::Format_RGBX8888;
    case SPA_VIDEO_FORMAT_RGBA:
        return QImage::Format_RGBA8888;
    default:
        return QImage::Format_Invalid;
    }
}
} // namespace

struct PipeWireFrame::Callbacks {
    // On the core itself, or on our stream's node (the session manager found it no source).
    static void coreError(void *data, uint32_t, int, int res, const char *message)
    {
        static_cast<PipeWireFrame *>(data)->finish(
            {}, QStringLiteral("PipeWire refused the screen's stream: %1 (%2)")
                    .arg(QString::fromUtf8(message), QString::fromUtf8(spa_strerror(res))));
    }

    static void stateChanged(void *data, pw_stream_state, pw_stream_state state, const char *error)
    {
        auto *self = static_cast<PipeWireFrame *>(data);
        if (state == PW_STREAM_STATE_ERROR)
            self->finish({}, QStringLiteral("The screen's stream failed: %1").arg(QString::fromUtf8(error)));
        else if (state == PW_STREAM_STATE_UNCONNECTED && !self->_done)
            self->finish({}, QStringLiteral("The screen's stream ended before a frame"));
    }

    static void paramChanged(void *data, uint32_t id, const spa_pod *param)
    {
        auto *self = static_cast<PipeWireFrame *>(data);
        if (id != SPA_PARAM_Format || !param)
            return;
        uint32_t mediaType = 0, mediaSubtype = 0;
        spa_video_info_raw info{};
        if (spa_format_parse(param, &mediaType, &mediaSubtype) < 0 || mediaType != SPA_MEDIA_TYPE_video
            || mediaSubtype != SPA_MEDIA_SUBTYPE_raw || spa_format_video_raw_parse(param, &info) < 0
            || qtFormatOf(info.format) == QImage::Format_Invalid) {
            self->finish({}, QStringLiteral("The screen's stream offers no picture layout read here"));
            return;
        }
        self->_format = info.format;
        self->_width = static_cast<int>(info.size.width);
        self->_height = static_cast<int>(info.size.height);
        // Plain memory only: a GPU buffer would need the GPU to read it.
        uint8_t buffer[256];
        spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
        const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
            &builder, SPA_TYPE_OBJECT_ParamBuffers, SPA_PARAM_Buffers, SPA_PARAM_BUFFERS_dataType,
            SPA_POD_Int((1 << SPA_DATA_MemPtr) | (1 << SPA_DATA_MemFd))))};
        pw_stream_update_params(self->_stream, params, 1);
    }

    static void process(void *data)
    {
        auto *self = static_cast<PipeWireFrame *>(data);
        pw_buffer *buffer = pw_stream_dequeue_buffer(self->_stream);
        if (!buffer)
            return;
        const spa_buffer *b = buffer->buffer;
        QImage image;
        // A compositor sends buffers with only the pointer's metadata while the screen is still;
        // those carry no pixels and are passed over.
        if (!self->_done && b->n_datas > 0 && b->datas[0].data && b->datas[0].chunk && b->datas[0].chunk->size > 0
            && self->_width > 0 && self->_height > 0) {
            const spa_data &d = b->datas[0];
            const int stride = d.chunk->stride > 0 ? d.chunk->stride : self->_width * 4;
            const size_t offset = d.chunk->offset % std::max<uint32_t>(d.maxsize, 1);
            if (static_cast<size_t>(stride) * static_cast<size_t>(self->_height) <= d.maxsize - offset) {
                const auto *pixels = static_cast<const uchar *>(d.data) + offset;
                // A deep copy: the buffer goes back to the stream below.
                image = QImage(pixels, self->_width, self->_height, stride, qtFormatOf(self->_format))
                            .copy()
                            .convertToFormat(QImage::Format_RGB32);
            }
        }
        pw_stream_queue_buffer(self->_stream, buffer);
        if (!image.isNull())
            self->finish(std::move(image), {});
    }

    static const pw_core_events &coreEvents()
    {
        static const pw_core_events events = [] {
            pw_core_events e{};
            e.version = PW_VERSION_CORE_EVENTS;
            e.error = &coreError;
            return e;
        }();
        return events;
    }

    static const pw_stream_events &streamEvents()
    {
        static const pw_stream_events events = [] {
            pw_stream_events e{};
            e.version = PW_VERSION_STREAM_EVENTS;
            e.state_changed = &stateChanged;
            e.param_changed = &paramChanged;
            e.process = &process;
            return e;
        }();
        return events;
    }
};

PipeWireFrame::PipeWireFrame() : _hooks(new Hooks)
{
    static std::once_flag initialised;
    std::call_once(initialised, [] { pw_init(nullptr, nullptr); });
}

PipeWireFrame::~PipeWireFrame()
{
    delete _notifier;
    if (_stream)
        pw_stream_destroy(_stream);
    if (_core)
        pw_core_disconnect(_core);
    if (_context)
        pw_context_destroy(_context);
    if (_loop) {
        pw_loop_leave(_loop);
        pw_loop_destroy(_loop);
    }
    delete _hooks;
}

void PipeWireFrame::finish(QImage image, QString failure)
{
    if (_done)
        return;
    _done = true;
    _image = std::move(image);
    _failure = std::move(failure);
    // Told from the event loop, not from inside the library's callback: the reader is
    // destroyed by whoever waits, which must not happen under the library's feet.
    QTimer::singleShot(0, this, [this] { Q_EMIT finished(); });
}

bool PipeWireFrame::connectTo(int remoteFd, std::uint32_t nodeId)
{
    _loop = pw_loop_new(nullptr);
    if (!_loop) {
        ::close(remoteFd);
        _failure = QStringLiteral("PipeWire's loop could not be made");
        return false;
    }
    pw_loop_enter(_loop);
    _notifier = new QSocketNotifier(pw_loop_get_fd(_loop), QSocketNotifier::Read);
    connect(_notifier, &QSocketNotifier::activated, this, [this] { pw_loop_iterate(_loop, 0); });
    _context = pw_context_new(_loop, nullptr, 0);
    if (!_context) {
        ::close(remoteFd);
        _failure = QStringLiteral("PipeWire's context could not be made");
        return false;
    }
    _core = pw_context_connect_fd(_context, remoteFd, nullptr, 0);
    if (!_core) {
        _failure = QStringLiteral("PipeWire's remote did not take the connection");
        return false;
    }
    pw_core_add_listener(_core, &_hooks->core, &Callbacks::coreEvents(), this);
    _stream = pw_stream_new(_core, "presentia-screenshot",
                            pw_properties_new(PW_KEY_MEDIA_TYPE, "Video", PW_KEY_MEDIA_CATEGORY, "Capture",
                                              PW_KEY_MEDIA_ROLE, "Screen",
                                              // The shared screen or nothing: never another source.
                                              PW_KEY_NODE_DONT_RECONNECT, "true", nullptr));
    if (!_stream) {
        _failure = QStringLiteral("PipeWire's stream could not be made");
        return false;
    }
    pw_stream_add_listener(_stream, &_hooks->stream, &Callbacks::streamEvents(), this);

    spa_rectangle defaultSize{1920, 1080}, smallest{1, 1}, largest{16384, 16384};
    spa_fraction defaultRate{0, 1}, slowest{0, 1}, fastest{1000, 1};
    uint8_t buffer[1024];
    spa_pod_builder builder = SPA_POD_BUILDER_INIT(buffer, sizeof buffer);
    const spa_pod *params[] = {static_cast<const spa_pod *>(spa_pod_builder_add_object(
        &builder, SPA_TYPE_OBJECT_Format, SPA_PARAM_EnumFormat, SPA_FORMAT_mediaType, SPA_POD_Id(SPA_MEDIA_TYPE_video),
        SPA_FORMAT_mediaSubtype, SPA_POD_Id(SPA_MEDIA_SUBTYPE_raw), SPA_FORMAT_VIDEO_format,
        SPA_POD_CHOICE_ENUM_Id(5, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_BGRx, SPA_VIDEO_FORMAT_RGBx,
                               SPA_VIDEO_FORMAT_BGRA, SPA_VIDEO_FORMAT_RGBA),
        SPA_FORMAT_VIDEO_size, SPA_POD_CHOICE_RANGE_Rectangle(&defaultSize, &smallest, &largest),
        SPA_FORMAT_VIDEO_framerate, SPA_POD_CHOICE_RANGE_Fraction(&defaultRate, &slowest, &fastest)))};
    const int result = pw_stream_connect(
        _stream, PW_DIRECTION_INPUT, nodeId,
        static_cast<pw_stream_flags>(PW_STREAM_FLAG_AUTOCONNECT | PW_STREAM_FLAG_MAP_BUFFERS), params, 1);
    if (result < 0) {
        _failure = QStringLiteral("The screen's stream could not be joined: %1")
                       .arg(QString::fromUtf8(spa_strerror(result)));
        return false;
    }
    return true;
}

QCoro::Task<QImage> PipeWireFrame::grab(int remoteFd, std::uint32_t nodeId, std::chrono::milliseconds wait)
{
    std::unique_ptr<PipeWireFrame> reader(new PipeWireFrame);
    if (!reader->connectTo(remoteFd, nodeId)) {
        qCWarning(lcNative).noquote() << reader->_failure;
        co_return QImage();
    }
    // Whatever the library has ready already.
    pw_loop_iterate(reader->_loop, 0);
    if (!reader->_done)
        co_await qCoro(reader.get(), &PipeWireFrame::finished, wait);
    if (!reader->_done)
        reader->_failure = QStringLiteral("No frame came from the screen's stream in time");
    if (!reader->_failure.isEmpty())
        qCWarning(lcNative).noquote() << reader->_failure;
    co_return std::move(reader->_image);
}
