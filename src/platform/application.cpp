#include "application.h"

#include "backdropwindow.h"
#include "layerbackdrop.h"

#include <QByteArray>
#include <QtGlobal>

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

} // namespace

bool prepareToolkit(QString *why)
{
    // Everything is drawn by the CPU: loading the X11 OpenGL integration only costs start-up time.
    if (!qEnvironmentVariableIsSet("QT_XCB_GL_INTEGRATION"))
        qputenv("QT_XCB_GL_INTEGRATION", "none");

    if (!qtWouldUseWayland())
        return true;
    // Wayland leaves the stacking of windows to the compositor. Where it offers layers, the
    // backdrop is a surface in its bottom layer, and Qt serves the dialog on Wayland too.
    if (offersLayerShell()) {
        qputenv("QT_QPA_PLATFORM", "wayland");
        return true;
    }
    // Elsewhere the backdrop is an X11 window, through the session's X server (Xwayland).
    if (!qgetenv("QT_QPA_PLATFORM").isEmpty() || qEnvironmentVariableIsEmpty("DISPLAY")) {
        *why = QStringLiteral("this Wayland session has no layer for a backdrop under its windows, and no "
                              "X server (DISPLAY) to run on instead");
        return false;
    }
    qputenv("QT_QPA_PLATFORM", "xcb");
    throughXwayland = true;
    return true;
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
