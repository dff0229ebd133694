#pragma once

#include <QString>
#include <QStringList>

#include <functional>

class QWidget;
class QWindow;

// The system's standard dialogs: the open-file dialog and message boxes.
namespace Platform {

/**
 * Asks for one existing file with the desktop's open-file dialog (Qt's own where the desktop
 * offers none), modal over parent alone. filterName is shown as it stands; patterns are like
 * "*.bmp". Returns the full path, or an empty text when the user cancels.
 */
QString chooseExistingFile(QWidget *parent, const QString &title, const QString &filterName, const QStringList &patterns);

/**
 * A box with the information icon and one OK button, modal over parent alone; text is plain,
 * never rich text.
 */
void showInformation(QWidget *parent, const QString &title, const QString &text);

/** A box with the warning icon and one OK button, modal over parent alone; text is plain, never rich text. */
void showWarning(QWidget *parent, const QString &title, const QString &text);

/**
 * Calls hide when window has no frame outstanding with the compositor: at once on X11.
 * Qt 6.4's Wayland client (fixed in 6.4.3) hands a window's frame callback to a thread of
 * its own; hiding the window while that thread handles the compositor's "done" frees the
 * callback twice, and the program aborts or crashes, now and then on closing a dialog.
 */
void hideBetweenFrames(QWindow *window, std::function<void()> hide);

/** A dialog whose hiding waits for hideBetweenFrames; shown, it is the dialog as it stands. */
template <class Dialog>
class FrameSafe : public Dialog
{
public:
    using Dialog::Dialog;

    void setVisible(bool visible) override
    {
        if (visible || m_hiding || !this->isVisible()) {
            Dialog::setVisible(visible);
            return;
        }
        if (m_waiting)
            return;
        m_waiting = true;
        hideBetweenFrames(this->windowHandle(), [this] {
            m_waiting = false;
            m_hiding = true;
            Dialog::setVisible(false);
            m_hiding = false;
        });
    }

private:
    bool m_waiting = false;
    bool m_hiding = false;
};

} // namespace Platform
