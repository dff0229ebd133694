#pragma once

#include <QImage>
#include <QSize>
#include <Qt>

#include <functional>

class QScreen;
class QWindow;

namespace Platform {

// A surface that shows the backdrop over one screen (a monitor), under every window: an X11 window the
// program keeps at the bottom, or a layer surface the Wayland compositor keeps there. It is
// drawn pixel for pixel, in its own device pixels, whatever the screen's scale.
class BackdropSurface
{
public:
    virtual ~BackdropSurface() = default;

    /** Its size in device pixels. */
    virtual QSize pixels() const = 0;
    /**
     * The monitor it covers, where the program may place a window of its own (the dialog);
     * null where the display server places windows itself (Wayland).
     */
    virtual QScreen *monitor() const = 0;
    /**
     * Shows tile repeated from the surface's top-left corner, drawn by the display server,
     * so that the program holds no image of the surface's size. False where the server
     * cannot: then draw it with beginPaint().
     */
    virtual bool showTile(const QImage &tile) = 0;
    /** An image of pixels() to draw into until endPaint(); its contents are undefined. */
    virtual QImage &beginPaint() = 0;
    /** Shows what was drawn. */
    virtual void endPaint() = 0;

    /** Shows it at the bottom of the stack, over its screen, without taking the keyboard. */
    virtual void showAtBottom() = 0;
    /**
     * Puts it back under every window and over its screen if anything changed that; false
     * where the display server keeps it there by itself, and there is nothing to keep.
     */
    virtual bool keepAtBottom() = 0;
    /** Brings window, one of the program's (the dialog), in front with the keyboard, on the strength of the last press on the surface. */
    virtual void bringForward(QWindow *window) = 0;

    /** A button was pressed on it; called from the event loop. */
    std::function<void(Qt::MouseButton)> pressed;
    /** It has a new size or scale and shows nothing sound until drawn again; called from the event loop. */
    std::function<void()> resized;
    /** The window manager closed it (Alt+F4, a task bar's close); called from the event loop. */
    std::function<void()> closed;
    /** Its screen went away: it shows nothing more and may go; called from the event loop. */
    std::function<void()> gone;
};

} // namespace Platform
