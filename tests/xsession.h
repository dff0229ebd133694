#pragma once

#include <QByteArray>
#include <QImage>
#include <QList>
#include <QPoint>
#include <QProcess>
#include <QRect>
#include <QString>
#include <QTemporaryDir>

#include <xcb/xcb.h>

#include <array>
#include <functional>
#include <memory>

// A private X desktop for tests that need a real window manager: its own Xvfb on a free
// display, a window manager of the caller's choice, and the backdrop program started
// against it with a store file of the test's making. The user's own display is never
// touched. Every process started here ends with the session, and the kernel kills them
// too if the test process itself dies.
enum class WindowManager { None, Openbox, Xfwm4, Fluxbox, IceWM };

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

class XSession
{
public:
    static constexpr int ScreenWidth = 1024;
    static constexpr int ScreenHeight = 768;

    explicit XSession(WindowManager windowManager = WindowManager::Openbox);
    ~XSession();
    XSession(const XSession &) = delete;
    XSession &operator=(const XSession &) = delete;

    /** Starts the X server and the window manager and waits until the manager runs the screen. */
    bool start();
    /** Why start() or startProgram() failed. */
    QString errorString() const { return m_error; }

    QString display() const { return m_display; }
    xcb_connection_t *connection() const { return m_connection; }
    xcb_window_t root() const { return m_root; }
    xcb_atom_t atom(const char *name);

    /**
     * Starts program with DISPLAY set to this session and a fresh XDG_CONFIG_HOME holding
     * store (skipped when null) as application's store file. Ends a program started before.
     */
    bool startProgram(const QString &program, const QString &application,
                      const QByteArray &store, const QStringList &arguments = {});
    /** The program of the last startProgram(); null before. */
    QProcess *program() const { return m_program.get(); }
    /** The XDG_CONFIG_HOME of the last run; files a test puts there go with the run. */
    QString configHome() const;
    /** The store file of the last run. */
    QString storeFile() const { return m_storeFile; }
    /** Ends the program (politely, then by force) and drops its configuration folder. */
    void stopProgram();

    /** The program's viewable client windows: WM_CLASS instance wmClass and its pid. */
    QList<xcb_window_t> programWindows(const QByteArray &wmClass);
    /** The first of programWindows(); 0 if none. */
    xcb_window_t findProgramWindow(const QByteArray &wmClass);

    /** The managed windows bottom to top, as the window manager reports them. */
    QList<xcb_window_t> clientListStacking();
    /** The root's children bottom to top: the real stacking order of frames. */
    QList<xcb_window_t> topLevelStacking();
    /** The child of the root that holds window: its frame, or itself when unmanaged. */
    xcb_window_t topLevelOf(xcb_window_t window);
    /** True when lower is below upper in both the manager's list and the real stack. */
    bool isBelow(xcb_window_t lower, xcb_window_t upper);

    xcb_window_t activeWindow();
    xcb_window_t inputFocus();
    QList<xcb_atom_t> netWmState(xcb_window_t window);
    WmHints wmHints(xcb_window_t window);
    /** window's rectangle in root coordinates; with frame, that of its frame. */
    QRect geometry(xcb_window_t window, bool frame = false);

    /** The screen's content inside rect, as the X server holds it. */
    QImage grab(const QRect &rect = QRect(0, 0, ScreenWidth, ScreenHeight));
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
    /** The window's _NET_WM_NAME. */
    QString windowName(xcb_window_t window);

    /**
     * Maps a plain window that asks for the keyboard focus, of rect's size and, where the
     * manager honours requested positions, its place. It lives until destroyWindow() or
     * the end of the session. The caller waits for it to be managed.
     */
    xcb_window_t createGameWindow(const QRect &rect, uint32_t colour = 0xffffff);
    void destroyWindow(xcb_window_t window);

    /** Sends a client message about window to the root, as pagers and task bars do. */
    void sendRootMessage(xcb_window_t window, const char *type, const std::array<uint32_t, 5> &data);
    /** Round trip: the server has handled every request sent so far. */
    void sync();

private:
    bool startServer();
    bool startWindowManager();
    bool windowManagerRuns();
    bool waitForManaging();
    std::unique_ptr<QProcess> newProcess();
    void endProcess(std::unique_ptr<QProcess> &process);
    QByteArray property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t longs = 1024);
    QList<uint32_t> cardinals(xcb_window_t window, const char *property, xcb_atom_t type);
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
    std::unique_ptr<QProcess> m_server;
    std::unique_ptr<QProcess> m_manager;
    std::unique_ptr<QProcess> m_program;
    std::unique_ptr<QTemporaryDir> m_runHome;
    QString m_storeFile;
    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = XCB_WINDOW_NONE;
};
