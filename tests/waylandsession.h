#pragma once

#include <QImage>
#include <QJsonObject>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <memory>

// A private headless Wayland session: a compositor of its own with a runtime folder of its
// own. Compositors refuse to run as root (sway) or should not: run by root, the compositor
// runs as nobody, and the test, as root, still reaches its socket.
//
// Under sway the session also gives a test a user's eyes: a game window at a known place, the
// screen as it shows and the windows as sway has them. Those calls fail under weston,
// errorString() saying so.
class WaylandSession
{
public:
    enum class Compositor { Sway, Weston };

    /** What the screen shows where no window is. */
    static constexpr QRgb Background = qRgb(0x20, 0x30, 0x40);
    /**
     * Where startGame() puts the game: its window has no border and no title bar, so this is
     * all of the screen it covers. It is plain white.
     */
    static constexpr QRect GameRect { 300, 200, 320, 240 };

    /** A window as sway has it. */
    struct WindowInfo
    {
        QString appId;    // a Wayland window's; empty for an X11 one
        QString x11Class; // an X11 window's WM_CLASS class; empty for a Wayland one
        QString name;     // its title
        qint64 pid = 0;
        QRect rect;       // all it covers of the screen, border and title bar included, in layout units
        bool focused = false;
        bool floating = false;
    };

    explicit WaylandSession(Compositor compositor);
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    /**
     * Starts the compositor on a 1024 x 768 output and returns once it takes clients and,
     * under sway, commands.
     */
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

    /**
     * Starts the game (a terminal, foot, with app_id "game", showing nothing) at GameRect and
     * returns once it is there and has the keyboard focus.
     */
    bool startGame();

    /**
     * The screen as it shows now, in the output's pixels: at scale 2 twice the layout's units
     * each way. Null when it cannot be had.
     */
    QImage grab();
    /** The colour at point, in the output's pixels, from a grab() of its own; 0 when none. */
    QRgb pixel(QPoint point);

    /** The windows on the output, from sway's tree in its order. */
    QList<WindowInfo> windows();
    /** The app_id (an X11 window's class) of the window with the keyboard focus; empty when none has it. */
    QString focusedAppId();
    /** The output's size in layout units (its mode's divided by its scale); empty when unknown. */
    QSize outputSize();
    /**
     * Runs a sway command, as swaymsg does ("[app_id=game] kill", "output HEADLESS-1 scale 2");
     * true when sway carried it out.
     */
    bool swaymsg(const QString &command);

private:
    bool startSwayTools();
    /** swaymsg's output for arguments; empty, with the reason in m_error, on failure. */
    QByteArray runSwaymsg(const QStringList &arguments);
    /** sway's tree of outputs, workspaces and windows; empty on failure. */
    QJsonObject tree();
    bool needsSway();

    Compositor m_compositor;
    QTemporaryDir m_home;
    QString m_socket;
    QString m_ipcSocket;
    QString m_error;
    QProcessEnvironment m_toolEnvironment;
    std::unique_ptr<QProcess> m_process;
    std::unique_ptr<QProcess> m_game;
};
