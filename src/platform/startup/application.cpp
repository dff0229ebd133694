#include "application.h"

#include "backdropwindow.h"
#include "layerbackdrop.h"
#include "x11backdrop.h"

#include <QByteArray>
#include <QGuiApplication>
#include <QScreen>
#include <QtGlobal>

#include <xcb/xcb.h>

namespace Platform {

namespace {

// The X server is a Wayland session's, for its X11 programs.
bool throughXwayland = false;

// Where Qt would take its Wayland platform: a variable that names it, or (unset) a Wayland
// session, as Qt itself decides.
bool qtWouldUseWayland()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty())
        return platform.startsWith("wayland");
    return !qEnvironmentVariableIsEmpty("WAYLAND_DISPLAY") || qgetenv("XDG_SESSION_TYPE") == "wayland";
}

bool canReachX(const QByteArray &display)
{
    xcb_connection_t *connection = xcb_connect(display.constData(), nullptr);
    const bool reached = !xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    return reached;
}

} // namespace

bool prepareToolkit(const CommandLine &commandLine, QString *why)
{
    // Everything is drawn by the CPU: loading the X11 OpenGL integration only costs start-up time.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");
    // Qt takes its -platform and -display before the environment. Put there, they are what the
    // checks below and the display claim see too.
    if (!commandLine.platform.isEmpty())
        qputenv("QT_QPA_PLATFORM", commandLine.platform.toLocal8Bit());
    if (!commandLine.display.isEmpty())
        qputenv("DISPLAY", commandLine.display.toLocal8Bit());

    // Without a display server to reach, Qt would abort with a long story; one line says it
    // better. Platforms that need none (offscreen) are left alone.
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    if (!platform.isEmpty() && !platform.startsWith("wayland") && !platform.startsWith("xcb"))
        return true;
    const QByteArray x = qgetenv("DISPLAY");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    const QString noDisplay = QStringLiteral("no display: neither DISPLAY nor WAYLAND_DISPLAY is set");

    if (qtWouldUseWayland()) {
        // Wayland leaves the stacking of windows to the compositor. Where it offers layers, the
        // backdrop is a surface in its bottom layer, and Qt serves the dialog on Wayland too.
        const LayerShell shell = findLayerShell();
        if (shell == LayerShell::Offered) {
            qputenv("QT_QPA_PLATFORM", "wayland");
            return true;
        }
        // Elsewhere the backdrop is an X11 window: through the session's X server (Xwayland),
        // or on an X display while a compositor named in the environment is gone, as Qt itself
        // falls back. Not where Wayland was asked for by name.
        if (!platform.isEmpty() || x.isEmpty()) {
            if (shell == LayerShell::Absent)
                *why = QStringLiteral("this Wayland session has no layer for a backdrop under its windows, and no "
                                      "X server (DISPLAY) to run on instead");
            else if (wayland.isEmpty() && x.isEmpty())
                *why = noDisplay;
            else // the name libwayland takes where the variable is unset
                *why = QStringLiteral("cannot reach the Wayland display ")
                        + QString::fromLocal8Bit(wayland.isEmpty() ? "wayland-0" : wayland);
            return false;
        }
        qputenv("QT_QPA_PLATFORM", "xcb");
        throughXwayland = shell == LayerShell::Absent;
    }

    if (x.isEmpty()) {
        *why = wayland.isEmpty() ? noDisplay : QStringLiteral("no X display: DISPLAY is not set");
        return false;
    }
    if (!canReachX(x)) {
        *why = QStringLiteral("cannot reach the X display ") + QString::fromLocal8Bit(x);
        return false;
    }
    return true;
}

void openBackdrops(QObject *context, const std::function<void(std::unique_ptr<BackdropSurface>)> &opened)
{
    if (LayerConnection::open(context, opened))
        return;
    for (QScreen *screen : QGuiApplication::screens())
        opened(std::make_unique<X11Backdrop>(screen));
    QObject::connect(qGuiApp, &QGuiApplication::screenAdded, context,
                     [opened](QScreen *screen) { opened(std::make_unique<X11Backdrop>(screen)); });
}

bool canStayBelow(QString *why)
{
    // Some compositors' managers for X11 windows have no below state (weston's): such a
    // backdrop would be stacked over the game.
    if (throughXwayland && !windowManagerKeepsBelow()) {
        *why = QStringLiteral("this Wayland session has no layer for a backdrop under its windows, and its "
                              "X server's window manager cannot keep a window below the others");
        return false;
    }
    return true;
}

} // namespace Platform
