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

#include <sys/types.h>

class VirtualPointer;

// A private headless Wayland session: a compositor of its own with a runtime folder of its
// own. Compositors refuse to run as root (sway) or should not: run by root, the compositor
// runs as nobody, and the test, as root, still reaches its socket. KWin is the exception (see
// start()).
//
// Under sway and KWin the session also gives a test a user's eyes and hands: a game window
// at a known place, the screen as it shows, the windows as the compositor has them, a mouse,
// and under sway on request an X server (Xwayland) and sway's commands. Those calls fail
// under the others, errorString() saying so.
class WaylandSession
{
public:
    enum class Compositor { Sway, Weston, Mutter, KWin };
    /** Whether the session serves X11 programs, as desktops do through Xwayland (sway only). */
    enum class Xwayland { Off, On };

    /** What the screen shows where no window is. */
    static constexpr QRgb Background = qRgb(0x20, 0x30, 0x40);
    /**
     * Where startGame() puts the game: its window has no border and no title bar, so this is
     * all of the screen it covers. It is plain white.
     */
    static constexpr QRect GameRect { 300, 200, 320, 240 };
    /** Linux input codes of the mouse buttons, for click(). */
    static constexpr int ButtonLeft = 0x110;
    static constexpr int ButtonRight = 0x111;
    static constexpr int ButtonMiddle = 0x112;

    /** A window as the compositor has it. */
    struct WindowInfo
    {
        QString appId;    // a Wayland window's; empty for an X11 one
        QString x11Class; // an X11 window's WM_CLASS class; empty for a Wayland one
        QString name;     // its title
        qint64 pid = 0;
        QRect rect;       // all it covers of the screen, border and title bar included, in layout units
                          // (the session's windows have neither)
        bool focused = false;
        bool floating = false;
        bool urgent = false; // marked as wanting attention (sway only)
    };

    explicit WaylandSession(Compositor compositor, Xwayland xwayland = Xwayland::Off);
    ~WaylandSession();
    WaylandSession(const WaylandSession &) = delete;
    WaylandSession &operator=(const WaylandSession &) = delete;

    /**
     * Starts the compositor on a 1024 x 768 output and returns once it takes clients; under
     * sway and KWin, once its seat has our mouse and Xwayland, if asked for, takes the test's
     * X clients; under KWin, once a grab() works.
     */
    bool start();
    QString errorString() const { return m_error; }

    /** The compositor's socket, as an absolute WAYLAND_DISPLAY. */
    QString socket() const { return m_socket; }
    /** With Xwayland::On, its display (":N") as sway gives it to the programs it starts. */
    QString xDisplay() const { return m_xDisplay; }
    /**
     * An environment for a program of this session, as a Wayland session gives it: its own
     * XDG_RUNTIME_DIR and XDG_CONFIG_HOME under folder, WAYLAND_DISPLAY and
     * XDG_SESSION_TYPE set, DISPLAY only with Xwayland, the session's cursor theme, whose
     * pointer cannot be seen, and none of Qt's settings.
     */
    QProcessEnvironment programEnvironment(const QString &folder) const;

    /**
     * Starts the game (under sway a terminal, foot, showing nothing; under KWin a white
     * window of the tests' own), app_id "game", at GameRect and returns once it is there and
     * has the keyboard focus.
     */
    bool startGame();
    /**
     * The buttons pressed on the game so far, as Linux input codes, oldest first. The game
     * sees presses on its text grid only: all of GameRect but a margin of a few pixels round
     * it (the grid is centred, in whole character cells).
     */
    QList<int> gamePresses(); // sway's game only

    /**
     * The screen as it shows now, in the output's pixels: at scale 2 twice the layout's units
     * each way. The mouse pointer does not show (see programEnvironment()). Null when it
     * cannot be had. Under sway, output names one output (as in "HEADLESS-2") to grab alone.
     */
    QImage grab(const QString &output = QString());
    /** The colour at point, in the output's pixels, from a grab() of its own; 0 when none. */
    QRgb pixel(QPoint point);

    /**
     * The windows on the output: sway's in its tree's order; KWin's as its task bar lists them,
     * in its order.
     */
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
    /** What closeWindows() closes. */
    enum class Surfaces { Windows, Layers };
    /**
     * Closes the windows of appId as their title bar's close button would, or (KWin only) its
     * layer surfaces, as KWin's own close does; true once asked.
     */
    bool closeWindows(const QString &appId, Surfaces surfaces = Surfaces::Windows);

    /**
     * Moves the mouse to point (layout units, inside the output) and presses and releases
     * button there; returns once sway has handled both.
     */
    bool click(QPoint point, int button);
    /** KWin only, before start(): its number of 1024 x 768 outputs, side by side ("Virtual-0", "Virtual-1", ...). */
    void setOutputCount(int count) { m_outputCount = count; }
    /**
     * Turns one of KWin's outputs ("Virtual-1") off or on, as its display settings do: KWin
     * then takes it from its clients, or gives it back; true once asked (the caller waits
     * for the outputs to change).
     */
    bool enableKWinOutput(const QString &name, bool enabled);
    /** Has KWin carry out one of its global shortcuts ("Overview", "Expose"), as its key would; KWin only. */
    bool invokeKWinShortcut(const QString &name);

private:
    bool startSwayTools();
    bool startXwayland();
    bool startWestonXwayland();
    bool startMutterXwayland();
    /** What the compositor's log says after said, up to end; empty until it says it. */
    QString displayInLog(const QByteArray &said, char end) const;
    static void removeStaleXSockets();
    /** swaymsg's output for arguments; empty, with the reason in m_error, on failure. */
    QByteArray runSwaymsg(const QStringList &arguments);
    /** sway's tree of outputs, workspaces and windows; empty on failure. */
    QJsonObject tree();
    bool needsSway();
    bool needsTools();
    bool startKWinTools();
    QImage grabKWin();
    /**
     * Runs script, a KWin script whose print()s write lines starting with "MB ", in KWin and
     * returns those lines without the "MB ", once it has run; empty, with m_error, on failure.
     */
    QStringList runKWinScript(const QString &script);

    Compositor m_compositor;
    Xwayland m_xwayland;
    QTemporaryDir m_home;
    QString m_socket;
    QString m_ipcSocket;
    QString m_xDisplay;
    // The X authority file mutter gives the programs it starts for its Xwayland.
    QString m_xAuthority;
    QString m_error;
    // How a program is started as the compositor's user: empty, or setpriv's words for nobody.
    QStringList m_asCompositorUser;
    QProcessEnvironment m_toolEnvironment;
    // KWin's session bus, the way to its screen and windows: the name of our connection to it.
    QString m_bus;
    int m_scripts = 0;
    int m_outputCount = 1;
    std::unique_ptr<QProcess> m_process;
    pid_t m_group = 0;
    std::unique_ptr<VirtualPointer> m_pointer;
    std::unique_ptr<QProcess> m_game;
};
