#include "dialogs.h"

#include <QEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMessageBox>
#include <QTimer>
#include <QWindow>

namespace Platform {

namespace {

// Qt delivers a window's update request only when no frame callback of it is outstanding:
// once its frame thread has let go of the callback, or at once when there is none. Hidden
// inside that request, before anything is drawn and committed again, the window leaves the
// frame thread nothing of its own to touch.
class UpdateGate : public QObject
{
public:
    UpdateGate(QWindow *window, std::function<void()> hide)
        : QObject(window), m_hide(std::move(hide))
    {
        window->installEventFilter(this);
        window->requestUpdate();
        // A compositor that shows the window nowhere sends no "done": nothing then races
        // with the hiding. Qt itself gives up waiting for a frame after 100 ms.
        QTimer::singleShot(250, this, [this] { open(); });
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() == QEvent::UpdateRequest)
            open();
        return QObject::eventFilter(watched, event);
    }

private:
    void open()
    {
        if (!m_hide)
            return;
        const std::function<void()> hide = std::move(m_hide);
        m_hide = nullptr;
        parent()->removeEventFilter(this);
        deleteLater();
        hide();
    }

    std::function<void()> m_hide;
};

void showBox(QWidget *parent, QMessageBox::Icon icon, const QString &title, const QString &text)
{
    FrameSafe<QMessageBox> box(icon, title, text, QMessageBox::Ok, parent);
    box.setTextFormat(Qt::PlainText);
    // Modal over the window it was opened from, not over the whole program: the backdrop
    // still hears its clicks, which bring the box forward again when the game hides it.
    box.setWindowModality(Qt::WindowModal);
    box.exec();
    // Without a window manager nobody gives the keyboard back to the window the box was
    // opened over.
    if (parent && parent->isVisible())
        parent->activateWindow();
}

} // namespace

QString chooseExistingFile(QWidget *parent, const QString &title, const QString &filterName, const QStringList &patterns)
{
    // The patterns ride along in the filter but stay hidden, so the name shows as it stands.
    const QString filter = filterName + QStringLiteral(" (") + patterns.join(QLatin1Char(' ')) + QLatin1Char(')');
    FrameSafe<QFileDialog> dialog(parent, title, QString(), filter);
    dialog.setWindowModality(Qt::WindowModal);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    return dialog.exec() == QDialog::Accepted ? dialog.selectedFiles().value(0) : QString();
}

void showInformation(QWidget *parent, const QString &title, const QString &text)
{
    showBox(parent, QMessageBox::Information, title, text);
}

void showWarning(QWidget *parent, const QString &title, const QString &text)
{
    showBox(parent, QMessageBox::Warning, title, text);
}

void hideBetweenFrames(QWindow *window, std::function<void()> hide)
{
    if (window && QGuiApplication::platformName() == QLatin1String("wayland"))
        new UpdateGate(window, std::move(hide));
    else
        hide();
}

} // namespace Platform
