#pragma once

#include <QPoint>
#include <cstdint>
#include <memory>

class QBackingStore;
class QImage;
class QRect;
class QRegion;
class QScreen;
class QSize;
class QWindow;
struct xcb_connection_t;

// Window-manager calls for the backdrop and the dialog. On platforms other than X11 they do
// what Qt alone can do and nothing more.
namespace Platform {

/** Creates the native window and marks it to stay out of task bars and pagers; call before it is first shown. */
void keepOutOfTaskbar(QWindow *window);

/**
 * Asks for a title bar without a window menu and without buttons to minimize or maximize, and
 * for no resizing, but lets the window manager close the window (Alt+F4, a close button where
 * it draws one, a task bar's close); call once the native window exists, before it is shown.
 */
void closableFixedFrame(QWindow *window);

/** Tells the window manager never to offer window the keyboard focus; call before it is first shown. */
void refuseFocus(QWindow *window);

/**
 * Marks window as the backdrop: on every workspace, and none of the user's application
 * windows, which window overviews and switchers show; its stacking stays the window
 * manager's for any other window. Call after keepOutOfTaskbar(), before it is first shown.
 */
void markAsBackdrop(QWindow *window);

/** Puts window at the bottom of the stack and shows it if hidden, without activating it or changing its geometry. */
void keepAtBottom(QWindow *window);

/** The X window manager, if any, keeps windows below the others on request (_NET_WM_STATE_BELOW). */
bool windowManagerKeepsBelow();

/**
 * The screen's size in device pixels. On a scaled screen Qt gives sizes in logical units
 * rounded to whole ones, from which the device size cannot be told back exactly (at 150 %
 * 683 units are 1024 or 1025 pixels); the backdrop is drawn pixel for pixel.
 */
QSize screenPixels(const QScreen *screen);

/**
 * Shows region (in the window's logical units) of store, an image laid out for the whole
 * screen: the window shows the part of it under the window's place on the screen. Worked
 * out in device pixels: at a fractional scale a place in logical units is rounded, and the
 * image would show a pixel off where a panel's height or a title bar does not divide.
 */
void flushScreenPart(QBackingStore &store, QWindow *window, const QRegion &region, QPoint corner);

/**
 * A tile the X server holds and fills the backdrop with, repeated from the top-left corner of
 * the window's screen wherever the window sits, so that the program needs no image of the
 * screen's size.
 */
class ServerTile
{
public:
    /** Hands tile to the server; none where it cannot take it (no X server, an unusual pixel layout). */
    static std::unique_ptr<ServerTile> create(QWindow *window, const QImage &tile);
    ~ServerTile();
    ServerTile(const ServerTile &) = delete;
    ServerTile &operator=(const ServerTile &) = delete;

    /**
     * Fills region (in the window's logical units) of the window, if it is exposed, with the
     * tile starting at corner, the top-left corner of its monitor in the server's pixels.
     */
    void draw(const QRegion &region, QPoint corner);

private:
    ServerTile(QWindow *window, xcb_connection_t *connection, uint32_t pixmap);

    QWindow *m_window;
    xcb_connection_t *m_connection;
    uint32_t m_pixmap;
    uint32_t m_context;
};

/** Makes the maximized window cover area, also where no window manager resizes it. */
void coverScreen(QWindow *window, const QRect &area);

} // namespace Platform
