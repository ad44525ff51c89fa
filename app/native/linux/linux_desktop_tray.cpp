#include "native/desktop_tray.h"

#include <QAbstractNativeEventFilter>
#include <QByteArray>
#include <QGuiApplication>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

bool legacyTrayPresent()
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return false;
    // The tray of the display's screen owns "_NET_SYSTEM_TRAY_S<screen number>"; DISPLAY
    // names the screen after a dot (":0.1"), screen 0 without one.
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const int screen = dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
    const QByteArray name = "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
    const xcb_intern_atom_cookie_t atomCookie = xcb_intern_atom(c, 1, static_cast<uint16_t>(name.size()),
                                                                name.constData());
    std::unique_ptr<xcb_intern_atom_reply_t, decltype(&std::free)> atom(xcb_intern_atom_reply(c, atomCookie, nullptr),
                                                                        &std::free);
    if (!atom || atom->atom == XCB_ATOM_NONE)
        return false;
    const xcb_get_selection_owner_cookie_t ownerCookie = xcb_get_selection_owner(c, atom->atom);
    std::unique_ptr<xcb_get_selection_owner_reply_t, decltype(&std::free)> owner(
        xcb_get_selection_owner_reply(c, ownerCookie, nullptr), &std::free);
    return owner && owner->owner != XCB_WINDOW_NONE;
}

namespace {
using Owned = std::unique_ptr<void, decltype(&std::free)>;

xcb_atom_t atomNamed(xcb_connection_t *c, const QByteArray &name)
{
    const Owned reply(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(name.size()), name.constData()), nullptr),
        &std::free);
    if (!reply)
        return XCB_ATOM_NONE;
    return static_cast<xcb_intern_atom_reply_t *>(reply.get())->atom;
}

QByteArray traySelectionName()
{
    const QByteArray display = qgetenv("DISPLAY");
    const qsizetype dot = display.lastIndexOf('.');
    const int screen = dot > display.lastIndexOf(':') ? display.mid(dot + 1).toInt() : 0;
    return "_NET_SYSTEM_TRAY_S" + QByteArray::number(screen);
}

// A tray that takes the selection sends "MANAGER" to the root window, to every client that
// listens for the root's structure changes.
class LegacyTrayWatch : public QObject, public QAbstractNativeEventFilter {
public:
    LegacyTrayWatch(xcb_connection_t *c, std::function<void()> turnedUp) : _turnedUp(std::move(turnedUp))
    {
        _manager = atomNamed(c, QByteArrayLiteral("MANAGER"));
        _selection = atomNamed(c, traySelectionName());
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(c)).data->root;
        // Added to what this connection already asks of the root window, which Qt relies on.
        const Owned attributes(xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, root), nullptr),
                               &std::free);
        const uint32_t mask = (attributes
                                   ? static_cast<xcb_get_window_attributes_reply_t *>(attributes.get())->your_event_mask
                                   : 0)
                              | XCB_EVENT_MASK_STRUCTURE_NOTIFY;
        xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
        xcb_flush(c);
        qApp->installNativeEventFilter(this);
        // One that came while this was being set up.
        if (legacyTrayPresent())
            announce();
    }
    ~LegacyTrayWatch() override
    {
        if (qApp)
            qApp->removeNativeEventFilter(this);
    }

    bool nativeEventFilter(const QByteArray &type, void *message, qintptr *) override
    {
        if (type != QByteArrayLiteral("xcb_generic_event_t"))
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE)
            return false;
        const auto *client = reinterpret_cast<const xcb_client_message_event_t *>(event);
        if (client->type == _manager && client->format == 32 && client->data.data32[1] == _selection)
            announce();
        return false;
    }

private:
    void announce()
    {
        if (_announced)
            return;
        _announced = true;
        QTimer::singleShot(0, this, [this] { _turnedUp(); });
    }

    std::function<void()> _turnedUp;
    xcb_atom_t _manager = XCB_ATOM_NONE;
    xcb_atom_t _selection = XCB_ATOM_NONE;
    bool _announced = false;
};
} // namespace

std::unique_ptr<QObject> watchForLegacyTray(std::function<void()> turnedUp)
{
    auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t *c = x11 ? x11->connection() : nullptr;
    if (!c)
        return nullptr;
    return std::make_unique<LegacyTrayWatch>(c, std::move(turnedUp));
}
