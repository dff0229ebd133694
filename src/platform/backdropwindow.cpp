#include "backdropwindow.h"

#include <QGuiApplication>
#include <QWidget>

#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <vector>

namespace Platform {

namespace {

xcb_connection_t *x11Connection()
{
    const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t internAtom(xcb_connection_t *connection, const char *name)
{
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(strlen(name)), name);
    xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : XCB_ATOM_NONE;
    free(reply);
    return atom;
}

} // namespace

void keepOutOfTaskbar(QWidget *window)
{
    const auto id = xcb_window_t(window->winId());
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // Qt has no flag for these. Before the window is mapped a client sets _NET_WM_STATE
    // itself; Qt adds its own states (maximized, below) to the ones it finds there.
    const std::array<xcb_atom_t, 2> states = {
        internAtom(connection, "_NET_WM_STATE_SKIP_TASKBAR"),
        internAtom(connection, "_NET_WM_STATE_SKIP_PAGER"),
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id,
                        internAtom(connection, "_NET_WM_STATE"), XCB_ATOM_ATOM, 32,
                        uint32_t(states.size()), states.data());
    xcb_flush(connection);
}

void refuseFocus(QWidget *window)
{
    const auto id = xcb_window_t(window->winId());
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // Qt sets input False in WM_HINTS for such a window but still lists WM_TAKE_FOCUS, which
    // makes it "globally active": some managers then offer it the focus on a click or when
    // another window closes, and as it takes none, nobody has the keyboard. Without
    // WM_TAKE_FOCUS it is a window that never takes input.
    const xcb_atom_t protocols = internAtom(connection, "WM_PROTOCOLS");
    const xcb_atom_t takeFocus = internAtom(connection, "WM_TAKE_FOCUS");
    const auto cookie = xcb_get_property(connection, 0, id, protocols, XCB_ATOM_ATOM, 0, 64);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return;
    const auto *offered = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
    const int count = xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t));
    std::vector<xcb_atom_t> kept;
    std::copy_if(offered, offered + count, std::back_inserter(kept),
                 [&](xcb_atom_t atom) { return atom != takeFocus; });
    free(reply);
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32,
                        uint32_t(kept.size()), kept.data());
    xcb_flush(connection);
}

void keepAtBottom(QWidget *window)
{
    if (window->isHidden())
        keepOutOfTaskbar(window); // only a withdrawn window may set its own states
    if (window->isHidden() || window->isMinimized())
        window->showMaximized();
    window->lower();
    // Qt queues the request until an X event wakes its loop; a timer tick does not.
    if (xcb_connection_t *connection = x11Connection())
        xcb_flush(connection);
}

void coverScreen(QWidget *window, const QRect &area)
{
    if (window->geometry() != area)
        window->setGeometry(area);
}

} // namespace Platform
