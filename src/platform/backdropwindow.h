#pragma once

class QRect;
class QWindow;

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

/** Puts window at the bottom of the stack and shows it if hidden, without activating it or changing its geometry. */
void keepAtBottom(QWindow *window);

/** Makes the maximized window cover area, also where no window manager resizes it. */
void coverScreen(QWindow *window, const QRect &area);

} // namespace Platform
