#pragma once

#include <QByteArray>
#include <QMetaType>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QProcessEnvironment>
#include <QRect>
#include <QSize>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <memory>
#include <vector>

// A private X desktop for tests that need a real window manager: its own Xvfb on a free
// display (or a resizable Xephyr inside one), a window manager of the caller's choice, and
// the backdrop program started against it with a store file of the test's making. The
// user's own display is never touched. Every process started here ends with the session,
// and the kernel kills them too if the test process itself dies.
enum class WindowManager { None, Openbox, Xfwm4, Fluxbox, IceWM, KWin, Mutter, Metacity, Marco, Muffin };
Q_DECLARE_METATYPE(WindowManager)

/** The manager's program name, "none" for None. */
QString windowManagerName(WindowManager manager);
/**
 * For a test's initTestCase_data(): a "windowManager" column with a row for each window
 * manager its cases run under: those named in $MOODBACKDROP_WINDOW_MANAGERS (comma-separated
 * names as windowManagerName() gives them), or all of them when it is unset or empty. An
 * unknown name fails the test.
 */
void addWindowManagerRows();

/** Gives the file an old modification time, so that any rewrite of it shows. */
bool backdate(const QString &path);

/** Polls condition (handling Qt events in between) until it holds or boundMs has passed. */
bool waitUntil(const std::function<bool()> &condition, int boundMs);
/** Polls condition for durationMs; false as soon as it fails once. */
bool holdsFor(const std::function<bool()> &condition, int durationMs);

struct WmHints
{
    bool present = false;   // the window has a WM_HINTS property
    bool hasInput = false;  // the input field is set
    bool input = false;
};

/**
 * Follows what happens to a window (ReparentNotify, UnmapNotify, MapNotify), on a connection of its own
 * so that the session's requests and their handling of events do not get in the way.
 */
class WindowWatch
{
public:
    WindowWatch(const QString &display, xcb_window_t window);
    ~WindowWatch();
    WindowWatch(const WindowWatch &) = delete;
    WindowWatch &operator=(const WindowWatch &) = delete;

    bool isValid() const;
    /** The parents the window got since the watch began or the last call, oldest first. */
    QList<xcb_window_t> newParents();
    /** Whether the window was unmapped since the watch began or the last call. */
    bool wasUnmapped();
    /** Whether the window was mapped since the watch began or the last call. */
    bool wasMapped();

private:
    void readEvents();

    xcb_connection_t *m_connection = nullptr;
    QList<xcb_window_t> m_parents;
    bool m_unmapped = false;
    bool m_mapped = false;
};

class XSession
{
public:
    static constexpr int ScreenWidth = 1024;
    static constexpr int ScreenHeight = 768;

    /** Where the session's screen comes from. */
    enum class Server {
        Xvfb,
        /**
         * Xephyr started with -resizeable inside an Xvfb of its own: the program and the
         * manager run on Xephyr, whose screen follows the size of its window outside.
         */
        ResizableXephyr,
        /**
         * Xorg with its dummy video driver, as a machine with a graphics card has it: a screen
         * shown by several outputs, each with a CRTC of its own, which setMonitors() lays out.
         * The managers that take their monitors from the outputs (xfwm4, kwin, mutter) see
         * several here, where Xvfb has one output only. Needs root, for Xorg. mutter switches
         * on every output as it starts, the screen growing with them, as it does with monitors
         * it has no layout stored for; setMonitors() lays them out again.
         */
        XorgDummy,
    };
    /** Server::XorgDummy: the outputs that setMonitors() can switch on, and so its most monitors. */
    static constexpr int XorgDummyOutputs = 2;
    // Xephyr's window is sized within this outer screen.
    static constexpr int OuterWidth = 1600;
    static constexpr int OuterHeight = 1200;

    /**
     * monitorSizes, for Server::XorgDummy: the sizes setMonitors() may give monitors. The
     * outputs offer a mode of each from the start, as a monitor offers its modes when plugged
     * in: a mode added later is a change of the hardware, which mutter answers by laying out
     * the monitors anew by its own rules.
     */
    explicit XSession(WindowManager windowManager = WindowManager::Openbox, Server server = Server::Xvfb,
                      const QList<QSize> &monitorSizes = {});
    /** The window manager this session was made with. */
    WindowManager windowManager() const { return m_windowManager; }
    Server server() const { return m_server; }
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    /** Starts the X server and the window manager and waits until the manager runs the screen. */
    bool start();
    /**
     * Starts another program of the desktop (a compositor, a desktop window) in the session's
     * environment, with its session bus; it runs till the session ends.
     */
    bool startOnDesktop(const QString &program, const QStringList &arguments);
    /** Why start(), startOnDesktop() or startProgram() failed. */
    QString errorString() const { return m_error; }

    QString display() const { return m_display; }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    xcb_atom_t atom(const char *name);

    /**
     * Starts program with DISPLAY set to this session (or to displayVariable) and a fresh XDG_CONFIG_HOME holding
     * store (skipped when null) as application's store file. Ends a program started before.
     */
    bool startProgram(const QString &program, const QString &application,
                      const QByteArray &store, const QStringList &arguments = {},
                      const QString &displayVariable = {});
    /** How many connections the process pid has open to this session's server. */
    int connectionsOf(uint32_t pid);
    /**
     * Replaces the running window manager: openbox by "openbox --replace", the others by
     * ending them and starting them again. Returns once the new one is started, not once it
     * has taken over (see windowManagerCheck()).
     */
    bool restartWindowManager();
    /**
     * Has KWin carry out one of its global shortcuts ("Overview", "Expose"), as its key would,
     * through the session bus; true once KWin took the request.
     */
    bool invokeKWinShortcut(const QString &name);
    /** The running manager's _NET_SUPPORTING_WM_CHECK window; XCB_WINDOW_NONE when none runs. */
    xcb_window_t windowManagerCheck();

    /** The screen's size as the server has it now. */
    QSize screenSize();
    /** The part of the screen a maximized window gets: all of it but the manager's own panels. */
    QRect workArea();
    /**
     * Server::ResizableXephyr only: gives the screen a new size by resizing Xephyr's window,
     * and returns once the server has the new size.
     */
    bool resizeScreen(QSize size);
    /**
     * Replaces the screen's RandR monitors with monitors (the first primary), as a desktop's
     * display settings lay out several monitors on one X screen; true once the server has them.
     * Xvfb gets monitors that no output drives; Server::XorgDummy shows each on an output of its
     * own (at most XorgDummyOutputs), the first monitor on the first output, and switches the
     * other outputs off; each monitor's size must be one of the session's monitorSizes. The
     * screen has ScreenWidth x ScreenHeight: monitors lie within it.
     */
    bool setMonitors(const QList<QRect> &monitors);
    /** Kills the X server of the program and the manager at once (SIGKILL). */
    void killServer();

    /** The program of the last startProgram(); null before. */
    QProcess *program() const { return m_program.get(); }
    /**
     * Starts the program of the last startProgram() once more, beside it, with the same
     * arguments and environment (display, settings and runtime folders): a user's second start.
     * Its output is kept apart, to be read; stopProgram() ends it too.
     */
    QProcess *startAgain();
    /** The XDG_CONFIG_HOME of the last run; files a test puts there go with the run. */
    QString configHome() const;
    /** The store file of the last run. */
    QString storeFile() const { return m_storeFile; }
    /** Ends the program (politely, then by force) and drops its configuration folder. */
    void stopProgram();

    /**
     * The viewable client windows of process (by default the program of the last
     * startProgram()): WM_CLASS instance wmClass and its pid.
     */
    QList<xcb_window_t> programWindows(const QByteArray &wmClass, const QProcess *process = nullptr);
    /** The first of programWindows(); 0 if none. */
    xcb_window_t findProgramWindow(const QByteArray &wmClass);

    /**
     * The managed windows in the order they were taken on. Unlike the stacking list, every
     * manager keeps it up to date from the first window on (xfwm4 writes the stacking list
     * only once it has restacked something).
     */
    QList<xcb_window_t> clientList();
    /** The managed windows bottom to top, as the window manager reports them. */
    QList<xcb_window_t> clientListStacking();
    /** The root's children bottom to top: the real stacking order of frames. */
    QList<xcb_window_t> topLevelStacking();
    /** The child of the root that holds window: its frame, or itself when unmanaged. */
    xcb_window_t topLevelOf(xcb_window_t window);
    /**
     * Where other windows hide window: the rectangles of the viewable windows that are
     * stacked above its top-level window and draw (not input-only), borders included.
     */
    QList<QRect> rectsAbove(xcb_window_t window);
    /**
     * True when both are managed and lower is below upper in the real stack and, where the
     * manager keeps its stacking list in order, in that list too.
     */
    bool isBelow(xcb_window_t lower, xcb_window_t upper);
    /** True when lower's top-level window is below upper's in the server's stack. */
    bool isStackedBelow(xcb_window_t lower, xcb_window_t upper);

    /** The owner of the selection, as a compositor owns _NET_WM_CM_S0; XCB_WINDOW_NONE when none. */
    xcb_window_t selectionOwner(const char *selection);
    xcb_window_t activeWindow();
    xcb_window_t inputFocus();
    /**
     * window has the keyboard: the input focus and, where a manager runs, its active
     * window. With no manager, the input focus alone.
     */
    bool hasFocus(xcb_window_t window);
    /** Gives window the input focus, as a program does where no manager hands it out. */
    void setInputFocus(xcb_window_t window);
    /** Sets the server's resource database ("Xft.dpi:\t192\n"), as xrdb and desktops' settings daemons do. */
    void setResources(const QByteArray &resources);
    /**
     * window is on the desktop to stay: taken on by the window manager (in its client
     * list) or, with none, viewable.
     */
    bool isManaged(xcb_window_t window);
    /** A property of 32-bit values (cardinals, windows, atoms); empty when the window has none of type. */
    QList<uint32_t> cardinals(xcb_window_t window, const char *property, xcb_atom_t type);
    QList<xcb_atom_t> netWmState(xcb_window_t window);
    /** The atoms' names, for a failure message. */
    QString atomNames(const QList<xcb_atom_t> &atoms);
    WmHints wmHints(xcb_window_t window);
    /** The window's WM_PROTOCOLS. */
    QList<xcb_atom_t> wmProtocols(xcb_window_t window);
    /** window's rectangle in root coordinates; with frame, that of its frame. */
    QRect geometry(xcb_window_t window, bool frame = false);
    /**
     * Where window changes the screen: its frame, and around it the border or shadow that the
     * window manager draws outside the frame window.
     */
    QRect footprint(xcb_window_t window);

    /** The screen's colour at point, as the X server holds it; 0 when it cannot be read. */
    QRgb pixel(QPoint point);
    /**
     * The screen's content inside rect, as the X server holds it; or, given a window, the
     * window's own content inside rect (in its coordinates), which under a compositing
     * manager is what the program drew, before the manager shows it.
     */
    QImage grab(const QRect &rect = QRect(0, 0, ScreenWidth, ScreenHeight), xcb_window_t window = XCB_WINDOW_NONE);
    /**
     * Moves the pointer to point and presses and releases button there; returns once the
     * release has gone past any grab of the window manager, so input sent next comes after.
     */
    void click(QPoint point, int button);
    /**
     * Presses and releases the key of keysym while the keys of held (keysyms too, such as
     * Alt_L) are down, with Shift added where the keyboard has keysym only shifted; returns
     * as click() does. False, with nothing sent, when the keyboard has no key for one of them.
     */
    bool pressKey(xcb_keysym_t keysym, const QList<xcb_keysym_t> &held = {});
    /** Types text key by key; printable Latin-1 only (those keysyms are the characters' codes). */
    bool typeText(const QString &text);

    /** The window's WM_TRANSIENT_FOR; XCB_WINDOW_NONE when it has none. */
    xcb_window_t transientFor(xcb_window_t window);
    /** Names windows for a failure message: id, WM_CLASS and name of each. */
    QString describeWindows(const QList<xcb_window_t> &windows);
    /** The window's _NET_WM_NAME. */
    QString windowName(xcb_window_t window);

    /**
     * Maps a plain window that asks for the keyboard focus, of rect's size and, where the
     * manager honours requested positions, its place. It lives until destroyWindow() or
     * the end of the session. The caller waits for it to be managed.
     */
    xcb_window_t createGameWindow(const QRect &rect, uint32_t colour = 0xffffff);
    /**
     * Waits until game has the keyboard focus, as a player's game has; with no window manager
     * it takes the focus itself. False, and errorString() says why, when it never gets it.
     */
    bool focusGame(xcb_window_t game);
    void destroyWindow(xcb_window_t window);
    /**
     * Tells window it is at rect, as a window manager does with a synthetic ConfigureNotify
     * after it has moved the window's frame.
     */
    void sendConfigureNotify(xcb_window_t window, const QRect &rect);

    /** Sends a client message about window to the root, as pagers and task bars do. */
    void sendRootMessage(xcb_window_t window, const char *type, const std::array<uint32_t, 5> &data);
    /** Round trip: the server has handled every request sent so far. */
    void sync();

private:
    bool startServer();
    /** Writes Xorg's configuration into the session's home; its path, empty on failure. */
    QString writeXorgConfig();
    /** The names of the server's connected RandR outputs, in its order, as it found them last. */
    QStringList connectedOutputs();
    /** Server::XorgDummy: connects its first XorgDummyOutputs outputs, all but the first switched off. */
    bool plugInOutputs();
    /** setMonitors() on Server::XorgDummy: an output switched on for each monitor. */
    bool setOutputs(const QList<QRect> &monitors);
    /** Runs xrandr against the session's server; false, with the reason kept, when it fails. */
    bool runXrandr(const QStringList &arguments);
    int startDisplayServer(std::unique_ptr<QProcess> &server, const QString &program, const QStringList &arguments,
                           const QProcessEnvironment &environment);
    bool startWindowManager();
    bool launchWindowManager(const QStringList &extraArguments);
    bool startSessionBus();
    /** The environment of a desktop program: the session's home, a PATH with only program; empty on failure. */
    QProcessEnvironment desktopEnvironment(const QString &program, bool sessionBus);
    /** Whether the manager keeps _NET_CLIENT_LIST_STACKING in stacking order. */
    bool listsStacking() const;
    /** The size of the first RandR monitor, as the server reports it now. */
    QSize monitorSize();
    bool windowManagerRuns();
    bool waitForManaging();
    std::unique_ptr<QProcess> newProcess(bool ownGroup = false);
    /** Ends process: asked to (SIGTERM) and killed if it does not end soon, or killed at once. */
    void endProcess(std::unique_ptr<QProcess> &process, bool politely = true);
    QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t longs = 1024);
    void dropEvents();
    struct Key
    {
        xcb_keycode_t code = 0; // 0: no key
        bool shifted = false;
    };
    Key keyFor(xcb_keysym_t keysym);

    WindowManager m_windowManager;
    QString m_error;
    QString m_display;
    QTemporaryDir m_sessionHome; // HOME and XDG folders of the window manager
    Server m_server;
    QList<QSize> m_monitorSizes;
    std::unique_ptr<QProcess> m_displayServer;
    std::unique_ptr<QProcess> m_outerServer;
    xcb_connection_t *m_outerConnection = nullptr;
    std::unique_ptr<QProcess> m_manager;
    std::unique_ptr<QProcess> m_oldManager; // openbox that was replaced, till it ends
    std::unique_ptr<QProcess> m_bus;
    std::vector<std::unique_ptr<QProcess>> m_companions;
    QString m_busAddress;
    std::unique_ptr<QProcess> m_program;
    std::vector<std::unique_ptr<QProcess>> m_laterStarts;
    std::unique_ptr<QTemporaryDir> m_runHome;
    QString m_storeFile;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};
