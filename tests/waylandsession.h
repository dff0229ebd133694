#pragma once

#include <QProcess>
#include <QProcessEnvironment>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private headless Wayland session: a compositor of its own with a runtime folder of its
// own. Compositors refuse to run as root (sway) or should not: run by root, the compositor
// runs as nobody, and the test, as root, still reaches its socket.
class WaylandSession
{
public:
    enum class Compositor { Sway, Weston };

    explicit WaylandSession(Compositor compositor);
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    /** Starts the compositor on a 1024 x 768 output and returns once it takes clients. */
    bool start();
    QString errorString() const { return m_error; }

    /** The compositor's socket, as an absolute WAYLAND_DISPLAY. */
    QString socket() const { return m_socket; }
    /**
     * An environment for a program of this session, as a Wayland session gives it: its own
     * XDG_RUNTIME_DIR and XDG_CONFIG_HOME under folder, WAYLAND_DISPLAY and
     * XDG_SESSION_TYPE set, no DISPLAY and none of Qt's settings.
     */
    QProcessEnvironment programEnvironment(const QString &folder) const;

private:
    Compositor m_compositor;
    QTemporaryDir m_home;
    QString m_socket;
    QString m_error;
    std::unique_ptr<QProcess> m_process;
};
