#include "backdropwindow.h"

#include <QBackingStore>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QImage>
#include <QScreen>
#include <QSocketNotifier>
#include <QSysInfo>
#include <QWindow>

#include <qpa/qplatformbackingstore.h>
#include <qpa/qplatformscreen.h>
#include <qpa/qplatformwindow.h>

#include <X11/Xlib.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <optional>
#include <set>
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

// _NET_WM_DESKTOP's value for a window on every workspace.
constexpr uint32_t EveryWorkspace = 0xFFFFFFFF;

// The atoms a window's property lists (WM_PROTOCOLS, _NET_WM_STATE); none when it cannot be read.
std::optional<std::vector<xcb_atom_t>> atomList(xcb_connection_t *connection, xcb_window_t window, xcb_atom_t property)
{
    // Long enough for a manager's _NET_SUPPORTED.
    const auto cookie = xcb_get_property(connection, 0, window, property, XCB_ATOM_ATOM, 0, 1024);
    xcb_get_property_reply_t *reply = xcb_get_property_reply(connection, cookie, nullptr);
    if (!reply)
        return std::nullopt;
    const auto *atoms = static_cast<const xcb_atom_t *>(xcb_get_property_value(reply));
    std::vector<xcb_atom_t> list(atoms, atoms + xcb_get_property_value_length(reply) / int(sizeof(xcb_atom_t)));
    free(reply);
    return list;
}

// The program's backdrop windows, one a monitor: they share the bottom of the stack.
std::set<xcb_window_t> &backdropWindows()
{
    static std::set<xcb_window_t> windows;
    return windows;
}

// Tells when the window stack or the backdrop's window states may have changed, so that
// the keeper asks the window manager for anything only then: every request costs a round
// of events between the program, the server and the manager, twenty times a second. It
// watches on a connection of its own: on Qt's, the events of every top-level window would
// reach Qt too, which takes a ConfigureNotify on the root for a change of the screens and
// merges it with those.
class StackWatch : public QObject
{
public:
    // display: the one Qt is connected to, which -display or a screen number in $DISPLAY
    // may have made another than $DISPLAY's first screen.
    StackWatch(QObject *owner, xcb_connection_t *qtConnection, const char *display, xcb_window_t window)
        : QObject(owner)
        , qtConnection(qtConnection)
        , m_connection(xcb_connect(display, nullptr))
        , m_window(window)
    {
        backdropWindows().insert(window);
        if (xcb_connection_has_error(m_connection))
            return;
        // The root of the window's own screen.
        xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr);
        m_root = geometry ? geometry->root : xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        free(geometry);
        m_wmState = internAtom(m_connection, "_NET_WM_STATE");
        m_below = internAtom(m_connection, "_NET_WM_STATE_BELOW");
        m_above = internAtom(m_connection, "_NET_WM_STATE_ABOVE");
        m_fullScreen = internAtom(m_connection, "_NET_WM_STATE_FULLSCREEN");
        m_maximizedVertically = internAtom(m_connection, "_NET_WM_STATE_MAXIMIZED_VERT");
        m_maximizedHorizontally = internAtom(m_connection, "_NET_WM_STATE_MAXIMIZED_HORZ");
        m_sticky = internAtom(m_connection, "_NET_WM_STATE_STICKY");
        m_desktop = internAtom(m_connection, "_NET_WM_DESKTOP");
        m_stacking = internAtom(m_connection, "_NET_CLIENT_LIST_STACKING");
        m_windowType = internAtom(m_connection, "_NET_WM_WINDOW_TYPE");
        m_desktopType = internAtom(m_connection, "_NET_WM_WINDOW_TYPE_DESKTOP");
        // Every map, restack and reparent among the top-level windows, and every change of
        // the backdrop's states.
        const uint32_t rootMask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &rootMask);
        const uint32_t windowMask = XCB_EVENT_MASK_PROPERTY_CHANGE;
        xcb_change_window_attributes(m_connection, m_window, XCB_CW_EVENT_MASK, &windowMask);
        xcb_flush(m_connection);
        auto *notifier = new QSocketNotifier(xcb_get_file_descriptor(m_connection), QSocketNotifier::Read, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, notifier] {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                switch (event->response_type & 0x7f) {
                case XCB_REPARENT_NOTIFY:
                    // A manager taking the windows over: its stacking list is the old one's
                    // until it writes its own.
                    m_sinceTakeOver.start();
                    [[fallthrough]];
                case XCB_CONFIGURE_NOTIFY:
                case XCB_MAP_NOTIFY:
                case XCB_CIRCULATE_NOTIFY:
                    m_sinceChange.start();
                    break;
                case XCB_PROPERTY_NOTIFY:
                    if (const xcb_atom_t changed = reinterpret_cast<xcb_property_notify_event_t *>(event)->atom;
                        changed == m_wmState || changed == m_desktop) {
                        m_statesChanged = true;
                        m_sinceChange.start();
                    }
                    break;
                }
                free(event);
            }
            // The server is gone; Qt's own connection ends the program.
            if (xcb_connection_has_error(m_connection))
                notifier->setEnabled(false);
        });
        m_sinceChange.start();
    }

    ~StackWatch() override
    {
        backdropWindows().erase(m_window);
        xcb_disconnect(m_connection);
    }

    // Qt's own: looked up once, as twenty times a second the lookup would cost more than the rest.
    xcb_connection_t *const qtConnection;

    /** Whether the backdrop should be lowered now; if so, counts it as done. */
    bool lowerNow()
    {
        // Lowering goes on for a while after the last change, for the manager's own
        // restacking in answer, and now and then anyway, for a request a manager dropped.
        // Without a watch (no connection) it lowers on every tick.
        if (!xcb_connection_has_error(m_connection) && m_sinceChange.elapsed() > SettleMs
            && m_sinceLower.isValid() && m_sinceLower.elapsed() < AnywayMs)
            return false;
        m_sinceLower.start();
        const bool takenOver = m_sinceTakeOver.isValid() && m_sinceTakeOver.elapsed() <= SettleMs;
        return xcb_connection_has_error(m_connection) || takenOver || buried();
    }

    /**
     * After someone changed the backdrop's states (a pager, a script, the manager), asks the
     * manager to put back what keeps it under every other window and over the whole screen:
     * below and maximized on, above and full screen off. A manager keeps such a window in its
     * bottom layer, whatever asks to raise it. (metacity and marco take maximized away when
     * the screen grows, and give the window a size of their own.) Likewise its place on every
     * workspace, which a pager's "only on this workspace" takes away.
     */
    void restoreStates()
    {
        // Now and then anyway, for a request of ours a manager dropped (muffin, busy with the
        // change it answers, may drop one), as nothing would tell of it again.
        if ((!m_statesChanged && m_sinceStates.isValid() && m_sinceStates.elapsed() < AnywayMs)
            || xcb_connection_has_error(m_connection))
            return;
        m_statesChanged = false;
        m_sinceStates.start();
        const auto states = atomList(m_connection, m_window, m_wmState);
        if (!states)
            return;
        const auto has = [&](xcb_atom_t state) { return std::find(states->begin(), states->end(), state) != states->end(); };
        const bool below = has(m_below);
        const bool above = has(m_above);
        const bool fullScreen = has(m_fullScreen);
        const bool maximized = has(m_maximizedVertically) && has(m_maximizedHorizontally);
        constexpr uint32_t Remove = 0;
        constexpr uint32_t Add = 1;
        if (above || fullScreen)
            sendToRoot(m_wmState, { Remove, above ? m_above : m_fullScreen, above && fullScreen ? m_fullScreen : 0,
                                    FromApplication, 0 });
        if (!below)
            sendToRoot(m_wmState, { Add, m_below, 0, FromApplication, 0 });
        if (!maximized)
            sendToRoot(m_wmState, { Add, m_maximizedVertically, m_maximizedHorizontally, FromApplication, 0 });
        if (!has(m_sticky))
            sendToRoot(m_wmState, { Add, m_sticky, 0, FromApplication, 0 });
        xcb_get_property_reply_t *desktop = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, m_window, m_desktop, XCB_ATOM_CARDINAL, 0, 1), nullptr);
        if (desktop && xcb_get_property_value_length(desktop) == 4
            && *static_cast<const uint32_t *>(xcb_get_property_value(desktop)) != EveryWorkspace)
            sendToRoot(m_desktop, { EveryWorkspace, FromApplication, 0, 0, 0 });
        free(desktop);
        xcb_flush(m_connection);
    }

private:
    /**
     * Whether a window lies under the backdrop that should not: anything but the program's
     * other backdrops and the desktop's own windows. With several monitors the backdrops share
     * the bottom; each lowered under the others on every round would move them all, and wake
     * every watch, the server and the manager, twenty times a second for good.
     */
    bool buried()
    {
        // The manager's stack, bottom to top; without one (or before it wrote its list), the
        // root's children that show.
        std::vector<xcb_window_t> stack;
        auto *list = xcb_get_property_reply(
                m_connection, xcb_get_property(m_connection, 0, m_root, m_stacking, XCB_ATOM_WINDOW, 0, 4096), nullptr);
        if (list) {
            const auto *windows = static_cast<const xcb_window_t *>(xcb_get_property_value(list));
            stack.assign(windows, windows + xcb_get_property_value_length(list) / int(sizeof(xcb_window_t)));
            free(list);
        }
        if (stack.empty()) {
            auto *tree = xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr);
            if (!tree)
                return true;
            const xcb_window_t *children = xcb_query_tree_children(tree);
            std::vector<xcb_get_window_attributes_cookie_t> cookies;
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                cookies.push_back(xcb_get_window_attributes(m_connection, children[i]));
            for (size_t i = 0; i < cookies.size(); ++i) {
                auto *attributes = xcb_get_window_attributes_reply(m_connection, cookies[i], nullptr);
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    stack.push_back(children[i]);
                free(attributes);
            }
            free(tree);
        }
        const auto own = std::find(stack.begin(), stack.end(), m_window);
        // Not in the list (framed by a manager that keeps none): lowered as ever.
        if (own == stack.end())
            return true;
        return std::any_of(stack.begin(), own, [this](xcb_window_t window) {
            if (backdropWindows().count(window))
                return false;
            const auto types = atomList(m_connection, window, m_windowType);
            return !types || std::find(types->begin(), types->end(), m_desktopType) == types->end();
        });
    }

    static constexpr qint64 SettleMs = 500;
    static constexpr qint64 AnywayMs = 2000;
    // The source indication of an EWMH client message from the window's own program.
    static constexpr uint32_t FromApplication = 1;

    void sendToRoot(xcb_atom_t type, const std::array<uint32_t, 5> &data)
    {
        xcb_client_message_event_t message {};
        message.response_type = XCB_CLIENT_MESSAGE;
        message.format = 32;
        message.window = m_window;
        message.type = type;
        std::copy(data.begin(), data.end(), message.data.data32);
        xcb_send_event(m_connection, 0, m_root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char *>(&message));
    }

    xcb_connection_t *m_connection;
    xcb_window_t m_window;
    xcb_window_t m_root = XCB_WINDOW_NONE;
    xcb_atom_t m_wmState = XCB_ATOM_NONE;
    xcb_atom_t m_below = XCB_ATOM_NONE;
    xcb_atom_t m_above = XCB_ATOM_NONE;
    xcb_atom_t m_fullScreen = XCB_ATOM_NONE;
    xcb_atom_t m_maximizedVertically = XCB_ATOM_NONE;
    xcb_atom_t m_maximizedHorizontally = XCB_ATOM_NONE;
    xcb_atom_t m_sticky = XCB_ATOM_NONE;
    xcb_atom_t m_desktop = XCB_ATOM_NONE;
    xcb_atom_t m_stacking = XCB_ATOM_NONE;
    xcb_atom_t m_windowType = XCB_ATOM_NONE;
    xcb_atom_t m_desktopType = XCB_ATOM_NONE;
    bool m_statesChanged = false;
    QElapsedTimer m_sinceChange;
    QElapsedTimer m_sinceLower;
    QElapsedTimer m_sinceStates;
    QElapsedTimer m_sinceTakeOver;
};

} // namespace

void keepOutOfTaskbar(QWindow *window)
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

void closableFixedFrame(QWindow *window)
{
    const auto id = xcb_window_t(window->winId());
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // Qt adds a window menu to any window that may be closed and allows resizing of any
    // framed one; the Motif hints say what the frame offers, and managers honour them.
    enum : uint32_t { Functions = 1, Decorations = 2 };
    enum : uint32_t { Move = 4, Close = 32 };
    enum : uint32_t { Border = 2, Title = 8 };
    const std::array<uint32_t, 5> hints = { Functions | Decorations, Move | Close, Border | Title, 0, 0 };
    const xcb_atom_t motif = internAtom(connection, "_MOTIF_WM_HINTS");
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, motif, motif, 32, uint32_t(hints.size()), hints.data());
    xcb_flush(connection);
}

void refuseFocus(QWindow *window)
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
    auto kept = atomList(connection, id, protocols);
    if (!kept)
        return;
    kept->erase(std::remove(kept->begin(), kept->end(), takeFocus), kept->end());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, protocols, XCB_ATOM_ATOM, 32,
                        uint32_t(kept->size()), kept->data());
    xcb_flush(connection);
}

void markAsBackdrop(QWindow *window)
{
    const auto id = xcb_window_t(window->winId());
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return;
    // KWin's overviews and its switcher's highlight take normal windows and dialogs only. It
    // reads a type of its own first, which it keeps below on request like a normal window;
    // other managers skip a type they do not know and take the normal one after it. (Every
    // standard type but normal changes the stacking somewhere: a utility window rises with
    // the dialog under mutter, a desktop one shares the desktop's layer, a dock is above all.)
    const std::array<xcb_atom_t, 2> types = {
        internAtom(connection, "_KDE_NET_WM_WINDOW_TYPE_TOPMENU"),
        internAtom(connection, "_NET_WM_WINDOW_TYPE_NORMAL"),
    };
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, internAtom(connection, "_NET_WM_WINDOW_TYPE"),
                        XCB_ATOM_ATOM, 32, uint32_t(types.size()), types.data());
    // On every workspace, so that a game moved to any of them has the backdrop around it;
    // sticky too, which some managers take for that and others for a fixed place on a large
    // desktop, which the backdrop also wants.
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, id, internAtom(connection, "_NET_WM_DESKTOP"),
                        XCB_ATOM_CARDINAL, 32, 1, &EveryWorkspace);
    const xcb_atom_t sticky = internAtom(connection, "_NET_WM_STATE_STICKY");
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, id, internAtom(connection, "_NET_WM_STATE"),
                        XCB_ATOM_ATOM, 32, 1, &sticky);
    xcb_flush(connection);
}

void keepAtBottom(QWindow *window)
{
    // Only a withdrawn window may set its own states.
    if (!window->isVisible()) {
        keepOutOfTaskbar(window);
        markAsBackdrop(window);
    }
    const bool reshown = !window->isVisible() || (window->windowStates() & Qt::WindowMinimized);
    if (reshown)
        window->showMaximized();
    // The watch lives with the window, which has no other child of its kind.
    StackWatch *watch = nullptr;
    for (QObject *child : window->children())
        if ((watch = dynamic_cast<StackWatch *>(child)))
            break;
    if (!watch) {
        const auto *x11 = qGuiApp->nativeInterface<QNativeInterface::QX11Application>();
        if (!x11) {
            window->lower();
            return;
        }
        watch = new StackWatch(window, x11->connection(), x11->display() ? DisplayString(x11->display()) : nullptr,
                               xcb_window_t(window->winId()));
    }
    watch->restoreStates();
    // A window shown again is mapped on top of the others until lowered.
    if (reshown || watch->lowerNow())
        window->lower();
    // Qt leaves requests queued until an X event wakes its loop, and a timer tick does not:
    // this one and any other (a resize for a new screen size). Nothing queued costs nothing.
    xcb_flush(watch->qtConnection);
}

bool windowManagerKeepsBelow()
{
    xcb_connection_t *connection = x11Connection();
    if (!connection)
        return true;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto supported = atomList(connection, root, internAtom(connection, "_NET_SUPPORTED"));
    // No list: no manager, or one of the old kind; the keeper lowers the window itself.
    if (!supported || supported->empty())
        return true;
    const xcb_atom_t below = internAtom(connection, "_NET_WM_STATE_BELOW");
    return std::find(supported->begin(), supported->end(), below) != supported->end();
}

QSize screenPixels(const QScreen *screen)
{
    return screen->handle()->geometry().size();
}

void flushScreenPart(QBackingStore &store, QWindow *window, const QRegion &region, QPoint corner)
{
    const QRect place = window->handle()->geometry();
    const qreal ratio = window->devicePixelRatio();
    QRegion pixels;
    // Rounded outwards: Qt rounds what was uncovered outwards into logical units too.
    for (const QRect &rect : region)
        pixels += QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio).toAlignedRect();
    pixels &= QRect(QPoint(0, 0), place.size());
    store.handle()->flush(window, pixels, place.topLeft() - corner);
}

std::unique_ptr<ServerTile> ServerTile::create(QWindow *window, const QImage &tile)
{
    xcb_connection_t *connection = x11Connection();
    if (!connection || tile.isNull())
        return nullptr;
    const auto id = xcb_window_t(window->winId());
    xcb_get_geometry_reply_t *geometry = xcb_get_geometry_reply(connection, xcb_get_geometry(connection, id), nullptr);
    if (!geometry)
        return nullptr;
    const uint8_t depth = geometry->depth;
    free(geometry);
    // The pixels go to the server as a QImage holds them in RGB32: 32 bits each, blue in the
    // low byte, which is what a 24- or 32-bit TrueColor window takes from a little-endian client.
    const xcb_setup_t *setup = xcb_get_setup(connection);
    bool wordPerPixel = false;
    for (auto format = xcb_setup_pixmap_formats_iterator(setup); format.rem; xcb_format_next(&format))
        if (format.data->depth == depth)
            wordPerPixel = format.data->bits_per_pixel == 32;
    if ((depth != 24 && depth != 32) || !wordPerPixel || setup->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST
        || QSysInfo::ByteOrder != QSysInfo::LittleEndian)
        return nullptr;

    // A server may fill tile by tile: a small tile is repeated into a larger one first (a
    // screen of one-pixel tiles took Xvfb some 50 ms to fill).
    const QImage source = tile.convertToFormat(QImage::Format_RGB32);
    const int tileWidth = source.width();
    const int tileHeight = source.height();
    constexpr int LeastSide = 256;
    const int width = tileWidth * std::max(1, (LeastSide + tileWidth - 1) / tileWidth);
    const int height = tileHeight * std::max(1, (LeastSide + tileHeight - 1) / tileHeight);
    QImage repeated(width, height, QImage::Format_RGB32);
    for (int y = 0; y < height; ++y) {
        const auto *from = reinterpret_cast<const quint32 *>(source.constScanLine(y % tileHeight));
        auto *to = reinterpret_cast<quint32 *>(repeated.scanLine(y));
        for (int x = 0; x < width; x += tileWidth)
            std::copy(from, from + tileWidth, to + x);
    }

    const xcb_pixmap_t pixmap = xcb_generate_id(connection);
    // A tile as large as the screen may be more than the server will hold.
    if (xcb_generic_error_t *error = xcb_request_check(connection, xcb_create_pixmap_checked(
                connection, depth, pixmap, id, uint16_t(width), uint16_t(height)))) {
        free(error);
        return nullptr;
    }
    auto serverTile = std::unique_ptr<ServerTile>(new ServerTile(window, connection, pixmap));
    const uint32_t tiled[] = { XCB_FILL_STYLE_TILED, pixmap };
    xcb_create_gc(connection, serverTile->m_context, pixmap, XCB_GC_FILL_STYLE | XCB_GC_TILE, tiled);
    // In as many requests as the server's request size needs.
    const size_t rowBytes = size_t(width) * 4;
    const size_t requestBytes = size_t(xcb_get_maximum_request_length(connection)) * 4 - 32;
    const int rowsAtOnce = int(std::max<size_t>(1, requestBytes / rowBytes));
    for (int y = 0; y < height; y += rowsAtOnce) {
        const int rows = std::min(rowsAtOnce, height - y);
        xcb_put_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, pixmap, serverTile->m_context, uint16_t(width),
                      uint16_t(rows), 0, int16_t(y), 0, depth, uint32_t(rowBytes * size_t(rows)), repeated.constScanLine(y));
    }
    return serverTile;
}

ServerTile::ServerTile(QWindow *window, xcb_connection_t *connection, uint32_t pixmap)
    : m_window(window)
    , m_connection(connection)
    , m_pixmap(pixmap)
    , m_context(xcb_generate_id(connection))
{
}

ServerTile::~ServerTile()
{
    xcb_free_gc(m_connection, m_context);
    xcb_free_pixmap(m_connection, m_pixmap);
}

void ServerTile::draw(const QRegion &region, QPoint corner)
{
    if (!m_window->isExposed())
        return;
    // The tile starts at the monitor's corner, wherever the window sits on it.
    const QPoint place = m_window->handle()->geometry().topLeft() - corner;
    const uint32_t origin[] = { uint32_t(-place.x()), uint32_t(-place.y()) };
    xcb_change_gc(m_connection, m_context, XCB_GC_TILE_STIPPLE_ORIGIN_X | XCB_GC_TILE_STIPPLE_ORIGIN_Y, origin);
    // In device pixels, rounded outwards as Qt rounds what was uncovered into logical units.
    const qreal ratio = m_window->devicePixelRatio();
    std::vector<xcb_rectangle_t> rects;
    for (const QRect &rect : region) {
        const QRect pixels = QRectF(rect.x() * ratio, rect.y() * ratio, rect.width() * ratio, rect.height() * ratio)
                                     .toAlignedRect() & QRect(QPoint(0, 0), m_window->handle()->geometry().size());
        if (!pixels.isEmpty())
            rects.push_back({ int16_t(pixels.x()), int16_t(pixels.y()), uint16_t(pixels.width()), uint16_t(pixels.height()) });
    }
    xcb_poly_fill_rectangle(m_connection, xcb_window_t(m_window->winId()), m_context, uint32_t(rects.size()), rects.data());
    xcb_flush(m_connection);
}

void coverScreen(QWindow *window, const QRect &area)
{
    if (window->geometry() != area)
        window->setGeometry(area);
}

} // namespace Platform
