#include "xsession.h"


#include <QCoreApplication>
#include <QDateTime>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcessEnvironment>
#include <QScopeGuard>
#include <QStandardPaths>
#include <QTest>
#include <QThread>

#include <xcb/randr.h>
#include <xcb/res.h>
#include <xcb/xtest.h>

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <utility>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// Generous: they only run out when something is broken, and a loaded machine is slow to start X.
constexpr int StartBound = 20000;
constexpr int StopBound = 3000;
constexpr int InputBound = 10000;

// Set on a QProcess that leads a process group of its own.
constexpr char OwnGroupProperty[] = "xsessionOwnGroup";

struct Command
{
    QString program;
    QStringList arguments;
};

Command windowManagerCommand(WindowManager manager)
{
    switch (manager) {
    case WindowManager::None:
        return {};
    case WindowManager::Openbox:
        return { QStringLiteral("openbox"), { QStringLiteral("--sm-disable") } };
    case WindowManager::Xfwm4:
        return { QStringLiteral("xfwm4"), { QStringLiteral("--compositor=off"), QStringLiteral("--sm-client-disable") } };
    case WindowManager::Fluxbox:
        return { QStringLiteral("fluxbox"), {} };
    case WindowManager::IceWM:
        return { QStringLiteral("icewm"), {} };
    case WindowManager::KWin:
        return { QStringLiteral("kwin_x11"), { QStringLiteral("--replace") } };
    case WindowManager::Mutter:
        return { QStringLiteral("mutter"), { QStringLiteral("--replace"), QStringLiteral("--x11"), QStringLiteral("--sm-disable") } };
    case WindowManager::Metacity:
        return { QStringLiteral("metacity"), { QStringLiteral("--replace") } };
    case WindowManager::Marco:
        return { QStringLiteral("marco"), { QStringLiteral("--replace") } };
    case WindowManager::Muffin:
        return { QStringLiteral("muffin"), { QStringLiteral("--replace"), QStringLiteral("--x11"), QStringLiteral("--sm-disable") } };
    }
    return {};
}

// The managers of the big desktops read their settings over a session bus and quit or
// misbehave without one.
bool needsSessionBus(WindowManager manager)
{
    switch (manager) {
    case WindowManager::Xfwm4:
    case WindowManager::KWin:
    case WindowManager::Mutter:
    case WindowManager::Metacity:
    case WindowManager::Marco:
    case WindowManager::Muffin:
        return true;
    case WindowManager::None:
    case WindowManager::Openbox:
    case WindowManager::Fluxbox:
    case WindowManager::IceWM:
        return false;
    }
    return false;
}

template<typename Reply>
using ReplyPtr = std::unique_ptr<Reply, decltype(&std::free)>;

template<typename Reply>
ReplyPtr<Reply> own(Reply *reply)
{
    return ReplyPtr<Reply>(reply, &std::free);
}

constexpr WindowManager AllWindowManagers[] = { WindowManager::None,     WindowManager::Openbox, WindowManager::Xfwm4,
                                                WindowManager::Fluxbox,  WindowManager::IceWM,   WindowManager::KWin,
                                                WindowManager::Mutter,   WindowManager::Metacity, WindowManager::Marco,
                                                WindowManager::Muffin };

} // namespace

QString windowManagerName(WindowManager manager)
{
    const QString program = windowManagerCommand(manager).program;
    return program.isEmpty() ? QStringLiteral("none") : program;
}

void addWindowManagerRows()
{
    QTest::addColumn<WindowManager>("windowManager");
    const QStringList names = qEnvironmentVariable("MOODBACKDROP_WINDOW_MANAGERS").split(QLatin1Char(','), Qt::SkipEmptyParts);
    if (names.isEmpty()) {
        for (const WindowManager manager : AllWindowManagers)
            QTest::newRow(qPrintable(windowManagerName(manager))) << manager;
        return;
    }
    for (const QString &name : names) {
        const auto *found = std::find_if(std::begin(AllWindowManagers), std::end(AllWindowManagers),
                                         [&](WindowManager manager) { return windowManagerName(manager) == name.trimmed(); });
        QVERIFY2(found != std::end(AllWindowManagers),
                 qPrintable(QStringLiteral("unknown window manager %1 in MOODBACKDROP_WINDOW_MANAGERS").arg(name)));
        QTest::newRow(qPrintable(windowManagerName(*found))) << *found;
    }
}

bool backdate(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadWrite)
            && file.setFileTime(QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC), QFileDevice::FileModificationTime);
}

bool waitUntil(const std::function<bool()> &condition, int boundMs)
{
    const QDeadlineTimer deadline(boundMs, Qt::PreciseTimer);
    while (!condition()) {
        if (deadline.hasExpired())
            return false;
        // QProcess learns about output and exits through the event loop.
        QCoreApplication::processEvents();
        QThread::msleep(1);
    }
    return true;
}

bool holdsFor(const std::function<bool()> &condition, int durationMs)
{
    const QDeadlineTimer deadline(durationMs, Qt::PreciseTimer);
    do {
        if (!condition())
            return false;
        QCoreApplication::processEvents();
        QThread::msleep(1);
    } while (!deadline.hasExpired());
    return condition();
}

WindowWatch::WindowWatch(const QString &display, xcb_window_t window)
    : m_connection(xcb_connect(display.toLatin1().constData(), nullptr))
{
    if (!isValid())
        return;
    const uint32_t events[] = { XCB_EVENT_MASK_STRUCTURE_NOTIFY };
    xcb_change_window_attributes(m_connection, window, XCB_CW_EVENT_MASK, events);
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
}

WindowWatch::~WindowWatch()
{
    xcb_disconnect(m_connection);
}

bool WindowWatch::isValid() const
{
    return !xcb_connection_has_error(m_connection);
}

QList<xcb_window_t> WindowWatch::newParents()
{
    readEvents();
    return std::exchange(m_parents, {});
}

bool WindowWatch::wasUnmapped()
{
    readEvents();
    return std::exchange(m_unmapped, false);
}

bool WindowWatch::wasMapped()
{
    readEvents();
    return std::exchange(m_mapped, false);
}

void WindowWatch::readEvents()
{
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
        if ((event->response_type & 0x7f) == XCB_REPARENT_NOTIFY)
            m_parents.append(reinterpret_cast<xcb_reparent_notify_event_t *>(event)->parent);
        else if ((event->response_type & 0x7f) == XCB_UNMAP_NOTIFY)
            m_unmapped = true;
        else if ((event->response_type & 0x7f) == XCB_MAP_NOTIFY)
            m_mapped = true;
        free(event);
    }
}

XSession::XSession(WindowManager windowManager, Server server, const QList<QSize> &monitorSizes)
    : m_windowManager(windowManager)
    , m_server(server)
    , m_monitorSizes(monitorSizes)
{
}

XSession::~XSession()
{
    stopProgram();
    // The desktop goes as a whole: nothing of the manager's is worth waiting for (fluxbox can
    // take seconds to end when asked).
    for (auto &companion : m_companions)
        endProcess(companion, false);
    endProcess(m_manager, false);
    endProcess(m_oldManager, false);
    endProcess(m_bus);
    if (m_connection)
        xcb_disconnect(m_connection);
    // Nor has a server anything to save, and Xephyr takes seconds to end when asked. Xorg is
    // asked: it ends at once, and gives back its virtual terminal and its display number.
    endProcess(m_displayServer, m_server == Server::XorgDummy);
    if (m_outerConnection)
        xcb_disconnect(m_outerConnection);
    endProcess(m_outerServer, false);
}

bool XSession::start()
{
    if (!m_sessionHome.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_sessionHome.errorString());
        return false;
    }
    return startServer() && startWindowManager();
}

std::unique_ptr<QProcess> XSession::newProcess(bool ownGroup)
{
    auto process = std::make_unique<QProcess>();
    const pid_t parent = getpid();
    process->setChildProcessModifier([parent, ownGroup] {
        // Dies with the test process even when that is killed and cleans nothing up.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent)
            _exit(127);
        if (ownGroup)
            setpgid(0, 0);
    });
    if (ownGroup)
        process->setProperty(OwnGroupProperty, true);
    return process;
}

void XSession::endProcess(std::unique_ptr<QProcess> &process, bool politely)
{
    if (!process)
        return;
    // What a manager starts (fluxbox's background setter, say) may outlive it, and reach
    // the next session's server when that gets the same display number: its whole group goes.
    const pid_t group = process->property(OwnGroupProperty).toBool() ? pid_t(process->processId()) : 0;
    const auto endGroup = qScopeGuard([group] {
        if (group > 0)
            ::kill(-group, SIGKILL);
    });
    if (process->state() != QProcess::NotRunning) {
        if (politely)
            process->terminate();
        if (!politely || !process->waitForFinished(StopBound)) {
            process->kill();
            process->waitForFinished(StopBound);
        }
    }
    process.reset();
}

bool XSession::startServer()
{
    int number = -1;
    if (m_server == Server::Xvfb) {
        number = startDisplayServer(m_displayServer, QStringLiteral("Xvfb"),
                                    { QStringLiteral("-screen"), QStringLiteral("0"),
                                      QStringLiteral("%1x%2x24").arg(ScreenWidth).arg(ScreenHeight) },
                                    {});
    } else if (m_server == Server::XorgDummy) {
        const QString config = writeXorgConfig();
        if (config.isEmpty())
            return false;
        // Its own configuration only, not the machine's (-configdir names a folder without
        // any), its log in the session's home, and the virtual terminal it finds left as it is:
        // there is no console to show anything on.
        const QString folder = QFileInfo(config).absolutePath();
        number = startDisplayServer(m_displayServer, QStringLiteral("Xorg"),
                                    { QStringLiteral("-config"), config,
                                      QStringLiteral("-configdir"), folder + QStringLiteral("/xorg.conf.d"),
                                      QStringLiteral("-logfile"), folder + QStringLiteral("/Xorg.log"),
                                      QStringLiteral("-noreset"), QStringLiteral("-novtswitch"),
                                      QStringLiteral("-sharevts") },
                                    {});
    } else {
        // An Xvfb only to hold Xephyr's window, large enough for every size a test gives it.
        const int outer = startDisplayServer(m_outerServer, QStringLiteral("Xvfb"),
                                             { QStringLiteral("-screen"), QStringLiteral("0"),
                                               QStringLiteral("%1x%2x24").arg(OuterWidth).arg(OuterHeight) },
                                             {});
        if (outer < 0)
            return false;
        m_outerConnection = xcb_connect(qPrintable(QStringLiteral(":%1").arg(outer)), nullptr);
        if (xcb_connection_has_error(m_outerConnection)) {
            m_error = QStringLiteral("cannot connect to the outer display :%1").arg(outer);
            return false;
        }
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(QStringLiteral("DISPLAY"), QStringLiteral(":%1").arg(outer));
        number = startDisplayServer(m_displayServer, QStringLiteral("Xephyr"),
                                    { QStringLiteral("-resizeable"), QStringLiteral("-screen"),
                                      QStringLiteral("%1x%2").arg(ScreenWidth).arg(ScreenHeight) },
                                    environment);
    }
    if (number < 0)
        return false;
    m_display = QStringLiteral(":%1").arg(number);

    int screen = 0;
    m_connection = xcb_connect(m_display.toLatin1().constData(), &screen);
    if (xcb_connection_has_error(m_connection)) {
        m_error = QStringLiteral("cannot connect to %1").arg(m_display);
        return false;
    }
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(m_connection));
    for (; screens.rem && screen > 0; --screen)
        xcb_screen_next(&screens);
    m_root = screens.data->root;
    return m_server != Server::XorgDummy || plugInOutputs();
}

QString XSession::writeXorgConfig()
{
    // The first of the dummy driver's outputs shows the whole screen, as Xvfb's does; the
    // others start switched off. Every output offers the screen's size and monitorSizes, at
    // 60 Hz with ordinary blanking: the driver shows any timing, and the monitor's ranges let
    // all through. No keyboards or mice of the machine's: tests type and click through XTEST.
    QString modelines;
    QString modes = QStringLiteral("\"%1x%2\"").arg(ScreenWidth).arg(ScreenHeight);
    for (const QSize &size : m_monitorSizes) {
        const QString name = QStringLiteral("%1x%2").arg(size.width()).arg(size.height());
        if (modes.contains(QLatin1Char('"') + name + QLatin1Char('"')))
            continue;
        const int lineLength = size.width() + 160, lines = size.height() + 30;
        modelines += QStringLiteral("    Modeline \"%1\" %2 %3 %4 %5 %6 %7 %8 %9 %10\n")
                             .arg(name, QString::number(lineLength * lines * 60 / 1e6, 'f', 3))
                             .arg(size.width()).arg(size.width() + 48).arg(size.width() + 80).arg(lineLength)
                             .arg(size.height()).arg(size.height() + 3).arg(size.height() + 6).arg(lines);
        modes += QStringLiteral(" \"%1\"").arg(name);
    }
    const QByteArray config = QStringLiteral(
            "Section \"ServerFlags\"\n"
            "    Option \"AutoAddDevices\" \"false\"\n"
            "    Option \"AutoEnableDevices\" \"false\"\n"
            "    Option \"DontVTSwitch\" \"true\"\n"
            "EndSection\n"
            "Section \"Device\"\n"
            "    Identifier \"card\"\n"
            "    Driver \"dummy\"\n"
            "    VideoRam 65536\n"
            "EndSection\n"
            "Section \"Monitor\"\n"
            "    Identifier \"monitor\"\n"
            "    HorizSync 5.0 - 1000.0\n"
            "    VertRefresh 5.0 - 200.0\n"
            "%1"
            "EndSection\n"
            "Section \"Screen\"\n"
            "    Identifier \"screen\"\n"
            "    Device \"card\"\n"
            "    Monitor \"monitor\"\n"
            "    DefaultDepth 24\n"
            "    SubSection \"Display\"\n"
            "        Depth 24\n"
            "        Modes %2\n"
            "        Virtual %3 %4\n"
            "    EndSubSection\n"
            "EndSection\n").arg(modelines, modes).arg(ScreenWidth).arg(ScreenHeight).toLatin1();
    const QString folder = m_sessionHome.path() + QStringLiteral("/xorg");
    // Xorg reports an error for a configuration folder without a file in it.
    const QByteArray nothing = "# Nothing but xorg.conf beside it.\n";
    for (const auto &[name, content] : { std::pair(QStringLiteral("/xorg.conf"), config),
                                         std::pair(QStringLiteral("/xorg.conf.d/none.conf"), nothing) }) {
        QFile file(folder + name);
        if (!QDir().mkpath(QFileInfo(file).absolutePath()) || !file.open(QIODevice::WriteOnly)
            || file.write(content) != content.size()) {
            m_error = QStringLiteral("cannot write %1: %2").arg(file.fileName(), file.errorString());
            return {};
        }
    }
    return folder + QStringLiteral("/xorg.conf");
}

int XSession::startDisplayServer(std::unique_ptr<QProcess> &server, const QString &program,
                                 const QStringList &arguments, const QProcessEnvironment &environment)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        m_error = QStringLiteral("%1 is not installed").arg(program);
        return -1;
    }
    server = newProcess();
    if (!environment.isEmpty())
        server->setProcessEnvironment(environment);
    // The server picks a free display itself and writes its number to the given descriptor
    // once it accepts connections: here its standard output.
    server->start(program, QStringList { QStringLiteral("-displayfd"), QStringLiteral("1"),
                                         QStringLiteral("-nolisten"), QStringLiteral("tcp") }
                                   + arguments);
    const bool started = waitUntil([&] {
        return server->canReadLine() || server->state() == QProcess::NotRunning;
    }, StartBound);
    bool numbered = false;
    const int number = started ? server->readLine().trimmed().toInt(&numbered) : -1;
    if (!numbered) {
        m_error = QStringLiteral("%1 gave no display: %2 %3")
                          .arg(program, server->errorString(), QString::fromLocal8Bit(server->readAllStandardError()));
        return -1;
    }
    return number;
}

bool XSession::startWindowManager()
{
    const Command command = windowManagerCommand(m_windowManager);
    if (command.program.isEmpty())
        return true;
    if (!launchWindowManager({}))
        return false;
    const bool runs = waitUntil([this] {
        return windowManagerRuns() || m_manager->state() == QProcess::NotRunning;
    }, StartBound);
    if (!runs || m_manager->state() == QProcess::NotRunning) {
        m_error = QStringLiteral("%1 did not take over the screen").arg(command.program);
        return false;
    }
    if (!waitForManaging()) {
        m_error = QStringLiteral("%1 does not manage new windows").arg(command.program);
        return false;
    }
    // Tests start on an empty desktop: nothing the manager started may have put up a window.
    const QList<xcb_window_t> strays = clientList();
    if (!strays.isEmpty()) {
        m_error = QStringLiteral("%1 started with windows on the desktop: %2").arg(command.program, describeWindows(strays));
        return false;
    }
    return true;
}

bool XSession::launchWindowManager(const QStringList &extraArguments)
{
    const Command command = windowManagerCommand(m_windowManager);
    if (QStandardPaths::findExecutable(command.program).isEmpty()) {
        m_error = QStringLiteral("%1 is not installed").arg(command.program);
        return false;
    }
    const QString home = m_sessionHome.path();
    QProcessEnvironment environment = desktopEnvironment(command.program, needsSessionBus(m_windowManager));
    if (environment.isEmpty())
        return false;
    // Xorg's outputs serve the cases about monitors, where kwin's compositing only gets in the
    // way: its shadows, and frames it has not drawn anew yet for an output just plugged in.
    if (m_windowManager == WindowManager::KWin && m_server == Server::XorgDummy)
        environment.insert(QStringLiteral("KWIN_COMPOSE"), QStringLiteral("N"));
    if (m_windowManager == WindowManager::Fluxbox) {
        // The default style sets a wallpaper through fbsetbg, which reports a missing
        // wallpaper setter with an xmessage window: no wallpaper, no stray window.
        QList<std::pair<QString, QByteArray>> files { { QStringLiteral("overlay"), "background: none\n" } };
        // fluxbox lays its toolbar out for the monitor it finds when the screen changes size,
        // and Xephyr brings its monitor up to date only when asked, after that: the toolbar
        // would stay where it was while its strip stays kept free. Real servers change both
        // at once; under Xephyr fluxbox goes without its toolbar.
        if (m_server == Server::ResizableXephyr)
            files.append({ QStringLiteral("init"), "session.screen0.toolbar.visible: false\n" });
        QDir().mkpath(home + QStringLiteral("/.fluxbox"));
        for (const auto &[name, content] : files) {
            QFile file(home + QStringLiteral("/.fluxbox/") + name);
            if (!file.exists() && (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())) {
                m_error = QStringLiteral("cannot write %1").arg(file.fileName());
                return false;
            }
        }
    }
    m_manager = newProcess(true);
    m_manager->setProcessEnvironment(environment);
    m_manager->setStandardOutputFile(QProcess::nullDevice());
    m_manager->setStandardErrorFile(QProcess::nullDevice());
    m_manager->start(QStandardPaths::findExecutable(command.program), command.arguments + extraArguments);
    if (!m_manager->waitForStarted(StartBound)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(command.program, m_manager->errorString());
        return false;
    }
    return true;
}

QProcessEnvironment XSession::desktopEnvironment(const QString &program, bool sessionBus)
{
    // A home of its own, so that neither the user's settings for it nor ours get involved,
    // and a PATH that holds only the desktop's programs: whatever they would start on the side
    // (fluxbox's wallpaper setter, which reports a missing setter with an xmessage window; a
    // dialog about a window that does not answer) cannot put a window of its own on the desktop.
    const QString home = m_sessionHome.path();
    const QString bin = home + QStringLiteral("/bin");
    const QString runtime = home + QStringLiteral("/runtime");
    const QString link = bin + QLatin1Char('/') + program;
    if (!QDir().mkpath(bin) || !QDir().mkpath(runtime)
        || !QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner)
        || (!QFileInfo::exists(link) && !QFile::link(QStandardPaths::findExecutable(program), link))) {
        m_error = QStringLiteral("cannot prepare %1 for %2").arg(home, program);
        return {};
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys())
        if (name.startsWith(QLatin1String("XDG_")) || name.startsWith(QLatin1String("DBUS_")))
            environment.remove(name);
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("PATH"), bin);
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    environment.insert(QStringLiteral("HOME"), home);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_CACHE_HOME"), home + QStringLiteral("/cache"));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home + QStringLiteral("/data"));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    if (sessionBus) {
        // A bus of the session's own, never the user's; settings kept in memory, where
        // nothing of an earlier run is found; no accessibility bus.
        if (!m_bus && !startSessionBus())
            return {};
        environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_busAddress);
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        environment.insert(QStringLiteral("NO_AT_BRIDGE"), QStringLiteral("1"));
    }
    return environment;
}

bool XSession::startOnDesktop(const QString &program, const QStringList &arguments)
{
    if (QStandardPaths::findExecutable(program).isEmpty()) {
        m_error = QStringLiteral("%1 is not installed").arg(program);
        return false;
    }
    const QProcessEnvironment environment = desktopEnvironment(program, true);
    if (environment.isEmpty())
        return false;
    auto &process = m_companions.emplace_back(newProcess(true));
    process->setProcessEnvironment(environment);
    process->setStandardOutputFile(QProcess::nullDevice());
    process->setStandardErrorFile(QProcess::nullDevice());
    process->start(QStandardPaths::findExecutable(program), arguments);
    if (!process->waitForStarted(StartBound)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, process->errorString());
        return false;
    }
    return true;
}

bool XSession::startSessionBus()
{
    m_bus = newProcess();
    m_bus->setStandardErrorFile(QProcess::nullDevice());
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("HOME"), m_sessionHome.path());
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_sessionHome.path() + QStringLiteral("/data"));
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    m_bus->setProcessEnvironment(environment);
    m_bus->start(QStringLiteral("dbus-daemon"), { QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address=1") });
    const bool started = waitUntil([this] {
        return m_bus->canReadLine() || m_bus->state() == QProcess::NotRunning;
    }, StartBound);
    m_busAddress = started ? QString::fromLocal8Bit(m_bus->readLine().trimmed()) : QString();
    if (m_busAddress.isEmpty()) {
        m_error = QStringLiteral("dbus-daemon gave no address: %1").arg(m_bus->errorString());
        return false;
    }
    return true;
}

bool XSession::invokeKWinShortcut(const QString &name)
{
    if (m_windowManager != WindowManager::KWin) {
        m_error = QStringLiteral("only KWin has its shortcuts");
        return false;
    }
    // KWin's shortcuts are kept by kglobalaccel, which the bus starts on the first call.
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, QStringLiteral("kwin-shortcuts ") + m_busAddress);
    const QDBusMessage reply = bus.call(
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/component/kwin"),
                                           QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"))
                    << name,
            QDBus::Block, StartBound);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = QStringLiteral("KWin did not take the shortcut %1: %2").arg(name, reply.errorMessage());
        return false;
    }
    return true;
}

bool XSession::restartWindowManager()
{
    if (m_windowManager == WindowManager::None) {
        m_error = QStringLiteral("there is no window manager to restart");
        return false;
    }
    if (m_windowManager == WindowManager::Openbox) {
        // openbox hands the screen over to a new instance of itself, which is how its
        // users reload it; the old one ends once the new one has the screen.
        m_oldManager = std::move(m_manager);
        return launchWindowManager({ QStringLiteral("--replace") });
    }
    // The others end and start again, as after a crash or an update.
    endProcess(m_manager);
    return launchWindowManager({});
}

xcb_window_t XSession::windowManagerCheck()
{
    return windowManagerRuns() ? cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).first()
                               : XCB_WINDOW_NONE;
}

QSize XSession::screenSize()
{
    auto size = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, m_root), nullptr));
    return size ? QSize(size->width, size->height) : QSize();
}

QRect XSession::workArea()
{
    // The first desktop's; managers without panels give the whole screen or nothing.
    const QList<uint32_t> area = cardinals(m_root, "_NET_WORKAREA", XCB_ATOM_CARDINAL);
    if (m_windowManager == WindowManager::None || area.size() < 4)
        return QRect(QPoint(0, 0), screenSize());
    return QRect(int(area[0]), int(area[1]), int(area[2]), int(area[3]));
}

bool XSession::setMonitors(const QList<QRect> &monitors)
{
    if (m_server == Server::XorgDummy)
        return setOutputs(monitors);
    auto existing = own(xcb_randr_get_monitors_reply(m_connection, xcb_randr_get_monitors(m_connection, m_root, 0), nullptr));
    if (!existing) {
        m_error = QStringLiteral("the server has no RandR monitors");
        return false;
    }
    // xrandr as a user's display settings run it: libxcb 1.15 builds a broken SetMonitor
    // request. The server's own monitor for its output cannot be deleted, only replaced by
    // one that takes the output: the first new one.
    QStringList arguments;
    QString output = QStringLiteral("none");
    for (auto it = xcb_randr_get_monitors_monitors_iterator(existing.get()); it.rem; xcb_randr_monitor_info_next(&it)) {
        auto name = own(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, it.data->name), nullptr));
        if (!name)
            continue;
        const QString text = QString::fromLatin1(xcb_get_atom_name_name(name.get()), xcb_get_atom_name_name_length(name.get()));
        if (it.data->automatic)
            output = text; // Xvfb names it after its output
        else
            arguments << QStringLiteral("--delmonitor") << text;
    }
    if (output == QLatin1String("none"))
        output = QStringLiteral("screen");
    for (int i = 0; i < monitors.size(); ++i) {
        const QRect &rect = monitors[i];
        // About 96 dots per inch.
        arguments << QStringLiteral("--setmonitor")
                  << QStringLiteral("%1TEST-%2").arg(i == 0 ? QStringLiteral("*") : QString()).arg(i)
                  << QStringLiteral("%1/%2x%3/%4+%5+%6")
                             .arg(rect.width()).arg(rect.width() * 254 / 960)
                             .arg(rect.height()).arg(rect.height() * 254 / 960)
                             .arg(rect.x()).arg(rect.y())
                  << (i == 0 ? output : QStringLiteral("none"));
    }
    if (!runXrandr(arguments))
        return false;
    auto now = own(xcb_randr_get_monitors_reply(m_connection, xcb_randr_get_monitors(m_connection, m_root, 0), nullptr));
    if (!now || xcb_randr_get_monitors_monitors_length(now.get()) != monitors.size()) {
        m_error = QStringLiteral("the server did not take the monitors");
        return false;
    }
    return true;
}

QStringList XSession::connectedOutputs()
{
    auto resources = own(xcb_randr_get_screen_resources_current_reply(
            m_connection, xcb_randr_get_screen_resources_current(m_connection, m_root), nullptr));
    QStringList names;
    if (!resources)
        return names;
    const xcb_randr_output_t *outputs = xcb_randr_get_screen_resources_current_outputs(resources.get());
    for (int i = 0; i < xcb_randr_get_screen_resources_current_outputs_length(resources.get()); ++i) {
        auto info = own(xcb_randr_get_output_info_reply(
                m_connection, xcb_randr_get_output_info(m_connection, outputs[i], resources->config_timestamp), nullptr));
        if (info && info->connection == XCB_RANDR_CONNECTION_CONNECTED)
            names.append(QString::fromLatin1(reinterpret_cast<const char *>(xcb_randr_get_output_info_name(info.get())),
                                             xcb_randr_get_output_info_name_length(info.get())));
    }
    return names;
}

bool XSession::plugInOutputs()
{
    // The dummy driver has an output connected once it has shown something, and the server
    // notices only when it next probes its outputs (as a run of xrandr has it do first). Till
    // then xfwm4 leaves out a monitor whose output is reported disconnected; once noticed,
    // mutter lays out the monitor plugged in by its own rules. So the outputs are connected
    // before any manager starts: shown once and switched off again, as monitors plugged in
    // that a user has turned off in the display settings. The driver names its outputs
    // DUMMY0, DUMMY1, ...; the first shows the screen from the start.
    const QString size = QStringLiteral("%1x%2").arg(ScreenWidth).arg(ScreenHeight);
    // A disconnected output has no modes: it gets the first one's.
    QStringList modes;
    QStringList on { QStringLiteral("--fb"), size };
    QStringList off;
    for (int i = 1; i < XorgDummyOutputs; ++i) {
        const QString output = QStringLiteral("DUMMY%1").arg(i);
        modes << QStringLiteral("--addmode") << output << size;
        on << QStringLiteral("--output") << output << QStringLiteral("--mode") << size
           << QStringLiteral("--pos") << QStringLiteral("0x0");
        off << QStringLiteral("--output") << output << QStringLiteral("--off");
    }
    if (!runXrandr(modes) || !runXrandr(on) || !runXrandr(off))
        return false;
    // Only GetScreenResources probes (xrandr's runs did before they switched outputs).
    free(xcb_randr_get_screen_resources_reply(m_connection, xcb_randr_get_screen_resources(m_connection, m_root), nullptr));
    const QStringList connected = connectedOutputs();
    if (connected.size() < XorgDummyOutputs) {
        m_error = QStringLiteral("Xorg has %1 connected outputs, not %2").arg(connected.size()).arg(XorgDummyOutputs);
        return false;
    }
    return true;
}

bool XSession::setOutputs(const QList<QRect> &monitors)
{
    auto resources = own(xcb_randr_get_screen_resources_current_reply(
            m_connection, xcb_randr_get_screen_resources_current(m_connection, m_root), nullptr));
    const QStringList outputs = connectedOutputs().mid(0, XorgDummyOutputs);
    if (!resources || outputs.size() < monitors.size()) {
        m_error = QStringLiteral("the server has %1 outputs for %2 monitors").arg(outputs.size()).arg(monitors.size());
        return false;
    }
    QStringList modes;
    const uint8_t *names = xcb_randr_get_screen_resources_current_names(resources.get());
    for (auto it = xcb_randr_get_screen_resources_current_modes_iterator(resources.get()); it.rem;
         xcb_randr_mode_info_next(&it)) {
        modes.append(QString::fromLatin1(reinterpret_cast<const char *>(names), it.data->name_len));
        names += it.data->name_len;
    }
    // One run, as display settings apply a layout: the server is grabbed while it changes.
    // The screen gets the session's size again (mutter grows it for the outputs it switches on).
    QStringList layout { QStringLiteral("--fb"), QStringLiteral("%1x%2").arg(ScreenWidth).arg(ScreenHeight) };
    for (int i = 0; i < outputs.size(); ++i) {
        layout << QStringLiteral("--output") << outputs[i];
        if (i >= monitors.size()) {
            layout << QStringLiteral("--off");
            continue;
        }
        const QRect &rect = monitors[i];
        const QString mode = QStringLiteral("%1x%2").arg(rect.width()).arg(rect.height());
        if (!modes.contains(mode)) {
            m_error = QStringLiteral("the outputs have no mode %1: the session was made without that monitor size").arg(mode);
            return false;
        }
        layout << QStringLiteral("--mode") << mode << QStringLiteral("--pos")
               << QStringLiteral("%1x%2").arg(rect.x()).arg(rect.y());
        if (i == 0)
            layout << QStringLiteral("--primary");
    }
    if (!runXrandr(layout))
        return false;
    auto now = own(xcb_randr_get_monitors_reply(m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr));
    QList<QRect> shown;
    if (now)
        for (auto it = xcb_randr_get_monitors_monitors_iterator(now.get()); it.rem; xcb_randr_monitor_info_next(&it))
            shown.append(QRect(it.data->x, it.data->y, it.data->width, it.data->height));
    const QSize screen = screenSize();
    if (shown.size() != monitors.size() || screen != QSize(ScreenWidth, ScreenHeight)
        || !std::all_of(monitors.cbegin(), monitors.cend(), [&](const QRect &rect) { return shown.contains(rect); })) {
        QStringList found;
        for (const QRect &rect : shown)
            found << QStringLiteral("%1x%2+%3+%4").arg(rect.width()).arg(rect.height()).arg(rect.x()).arg(rect.y());
        m_error = QStringLiteral("the server did not take the monitors: it has %1 on a screen of %2 x %3")
                          .arg(found.join(QStringLiteral(", "))).arg(screen.width()).arg(screen.height());
        return false;
    }
    return true;
}

bool XSession::runXrandr(const QStringList &arguments)
{
    QProcess xrandr;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("DISPLAY"), m_display);
    xrandr.setProcessEnvironment(environment);
    xrandr.start(QStringLiteral("xrandr"), arguments);
    if (!xrandr.waitForFinished(StartBound) || xrandr.exitStatus() != QProcess::NormalExit || xrandr.exitCode() != 0) {
        m_error = QStringLiteral("xrandr %1 failed: %2").arg(arguments.join(QLatin1Char(' ')),
                                                              QString::fromLocal8Bit(xrandr.readAllStandardError()));
        return false;
    }
    return true;
}

bool XSession::resizeScreen(QSize size)
{
    if (!m_outerConnection) {
        m_error = QStringLiteral("only a nested server can change its screen");
        return false;
    }
    // Xephyr's window is the only one on its own display.
    const xcb_window_t outerRoot = xcb_setup_roots_iterator(xcb_get_setup(m_outerConnection)).data->root;
    auto tree = own(xcb_query_tree_reply(m_outerConnection, xcb_query_tree(m_outerConnection, outerRoot), nullptr));
    xcb_window_t window = XCB_WINDOW_NONE;
    for (int i = 0; tree && i < xcb_query_tree_children_length(tree.get()); ++i) {
        const xcb_window_t child = xcb_query_tree_children(tree.get())[i];
        auto attributes = own(xcb_get_window_attributes_reply(
                m_outerConnection, xcb_get_window_attributes(m_outerConnection, child), nullptr));
        if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
            window = child;
    }
    if (window == XCB_WINDOW_NONE) {
        m_error = QStringLiteral("Xephyr shows no window");
        return false;
    }
    const uint32_t values[] = { uint32_t(size.width()), uint32_t(size.height()) };
    xcb_configure_window(m_outerConnection, window, XCB_CONFIG_WINDOW_WIDTH | XCB_CONFIG_WINDOW_HEIGHT, values);
    free(xcb_get_input_focus_reply(m_outerConnection, xcb_get_input_focus(m_outerConnection), nullptr));
    // Xephyr resizes its screen when its window changes, but brings its RandR outputs and
    // monitors up to date only when a client asks for them (as xrandr and desktop settings
    // tools do): until then programs hear of no new size.
    // Done when the server has the new size and its monitor says so too: a query before Xephyr
    // has handled the resize of its window finds nothing to bring up to date.
    const bool resized = waitUntil([&] {
        free(xcb_randr_get_screen_resources_reply(
                m_connection, xcb_randr_get_screen_resources(m_connection, m_root), nullptr));
        return screenSize() == size && monitorSize() == size;
    }, StartBound);
    if (!resized) {
        m_error = QStringLiteral("the screen is %1 x %2, not %3 x %4")
                          .arg(screenSize().width()).arg(screenSize().height()).arg(size.width()).arg(size.height());
        return false;
    }
    // The root's ConfigureNotify went out when the screen changed, before the monitor did, and
    // Qt (with RandR 1.5) reads the monitors again only on that event: it may have found the
    // old one. A real server has both up to date at once; tell the clients again now that
    // Xephyr has too.
    sendConfigureNotify(m_root, QRect(QPoint(0, 0), size));
    return true;
}

QSize XSession::monitorSize()
{
    auto monitors = own(xcb_randr_get_monitors_reply(
            m_connection, xcb_randr_get_monitors(m_connection, m_root, 1), nullptr));
    if (!monitors)
        return {};
    xcb_randr_monitor_info_iterator_t monitor = xcb_randr_get_monitors_monitors_iterator(monitors.get());
    return monitor.rem ? QSize(monitor.data->width, monitor.data->height) : QSize();
}

void XSession::killServer()
{
    if (m_displayServer && m_displayServer->state() != QProcess::NotRunning) {
        m_displayServer->kill();
        m_displayServer->waitForFinished(StopBound);
        // What the server would have removed itself: a socket left behind keeps other servers
        // (a Wayland compositor's Xwayland) from taking its display number.
        const QString number = m_display.mid(1);
        QFile::remove(QStringLiteral("/tmp/.X11-unix/X") + number);
        QFile::remove(QStringLiteral("/tmp/.X%1-lock").arg(number));
    }
}

bool XSession::waitForManaging()
{
    // Owning the screen is not yet handling requests: openbox can leave a map request
    // that comes during its start-up unread until some later event wakes it. So a probe
    // window is mapped, with a root property touched now and then as that later event,
    // until the manager has taken the probe on; then the probe goes again.
    const xcb_window_t probe = createGameWindow(QRect(0, 0, 10, 10), 0);
    const xcb_atom_t wake = atom("_XSESSION_WAKE");
    int polls = 0;
    const bool managed = waitUntil([&] {
        if (++polls % 100 == 0) {
            xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, wake, XCB_ATOM_CARDINAL, 32, 1, &polls);
            xcb_flush(m_connection);
        }
        return clientList().contains(probe);
    }, StartBound);
    destroyWindow(probe);
    xcb_delete_property(m_connection, m_root, wake);
    return managed && waitUntil([&] { return !clientList().contains(probe); }, StartBound);
}

bool XSession::windowManagerRuns()
{
    // A manager names a window of its own on the root, and that window names itself;
    // a stale property left by a dead manager fails the second test.
    const QList<uint32_t> check = cardinals(m_root, "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    if (check.isEmpty())
        return false;
    const QList<uint32_t> self = cardinals(check.first(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW);
    return !self.isEmpty() && self.first() == check.first();
}

xcb_atom_t XSession::atom(const char *name)
{
    auto reply = own(xcb_intern_atom_reply(
            m_connection, xcb_intern_atom(m_connection, 0, uint16_t(strlen(name)), name), nullptr));
    return reply ? reply->atom : XCB_ATOM_NONE;
}

bool XSession::startProgram(const QString &program, const QString &application,
                            const QByteArray &store, const QStringList &arguments, const QString &displayVariable)
{
    stopProgram();
    m_runHome = std::make_unique<QTemporaryDir>();
    if (!m_runHome->isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_runHome->errorString());
        return false;
    }
    const QString config = configHome();
    m_storeFile = QStringLiteral("%1/%2/%2.conf").arg(config, application);
    if (!store.isNull()) {
        QDir().mkpath(QFileInfo(m_storeFile).absolutePath());
        QFile file(m_storeFile);
        if (!file.open(QIODevice::WriteOnly) || file.write(store) != store.size()) {
            m_error = QStringLiteral("cannot write %1: %2").arg(m_storeFile, file.errorString());
            return false;
        }
    }
    const QString runtime = m_runHome->filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    // Qt's defaults, as users run it: Qt settings of the test's environment (the offscreen
    // platform of the unit tests, another event dispatcher) would change what is tested.
    // Logging rules pass, to see what the program saw when a case fails
    // (QT_LOGGING_RULES="qt.qpa.input.events=true" for its clicks), and scale factors, for
    // the cases run on a scaled screen.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys())
        if (name.startsWith(QLatin1String("QT_")) && name != QLatin1String("QT_LOGGING_RULES")
            && name != QLatin1String("QT_SCALE_FACTOR") && name != QLatin1String("QT_SCREEN_SCALE_FACTORS"))
            environment.remove(name);
    environment.insert(QStringLiteral("DISPLAY"), displayVariable.isEmpty() ? m_display : displayVariable);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), config);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("xcb"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.remove(QStringLiteral("SESSION_MANAGER"));
    m_program = newProcess();
    m_program->setProcessEnvironment(environment);
    m_program->setProcessChannelMode(QProcess::ForwardedChannels);
    m_program->start(program, arguments);
    if (!m_program->waitForStarted(StartBound)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(program, m_program->errorString());
        return false;
    }
    return true;
}

int XSession::connectionsOf(uint32_t pid)
{
    // The X-Resource extension tells the process behind each client.
    xcb_res_client_id_spec_t everyClient { XCB_NONE, XCB_RES_CLIENT_ID_MASK_LOCAL_CLIENT_PID };
    auto reply = own(xcb_res_query_client_ids_reply(m_connection, xcb_res_query_client_ids(m_connection, 1, &everyClient),
                                                    nullptr));
    if (!reply)
        return -1;
    int count = 0;
    for (auto ids = xcb_res_query_client_ids_ids_iterator(reply.get()); ids.rem; xcb_res_client_id_value_next(&ids))
        if (xcb_res_client_id_value_value_length(ids.data) == 1 && *xcb_res_client_id_value_value(ids.data) == pid)
            ++count;
    return count;
}

QString XSession::configHome() const
{
    return m_runHome ? m_runHome->filePath(QStringLiteral("config")) : QString();
}

QProcess *XSession::startAgain()
{
    auto &process = m_laterStarts.emplace_back(newProcess());
    process->setProcessEnvironment(m_program->processEnvironment());
    process->start(m_program->program(), m_program->arguments());
    // Until QProcess has seen it start, its state says Starting, however long it has run.
    process->waitForStarted(StartBound);
    return process.get();
}

void XSession::stopProgram()
{
    endProcess(m_program);
    for (auto &process : m_laterStarts)
        endProcess(process);
    m_laterStarts.clear();
    m_runHome.reset();
}

QByteArray XSession::property(xcb_window_t window, xcb_atom_t property, xcb_atom_t type, uint32_t longs)
{
    auto reply = own(xcb_get_property_reply(
            m_connection, xcb_get_property(m_connection, 0, window, property, type, 0, longs), nullptr));
    if (!reply || reply->type != type)
        return {};
    return QByteArray(static_cast<const char *>(xcb_get_property_value(reply.get())),
                      xcb_get_property_value_length(reply.get()));
}

QList<uint32_t> XSession::cardinals(xcb_window_t window, const char *name, xcb_atom_t type)
{
    const QByteArray value = property(window, atom(name), type);
    QList<uint32_t> result(value.size() / 4);
    if (!result.isEmpty())
        std::memcpy(result.data(), value.constData(), size_t(result.size()) * 4);
    return result;
}

xcb_window_t XSession::findProgramWindow(const QByteArray &wmClass)
{
    const QList<xcb_window_t> windows = programWindows(wmClass);
    return windows.isEmpty() ? XCB_WINDOW_NONE : windows.first();
}

QList<xcb_window_t> XSession::programWindows(const QByteArray &wmClass, const QProcess *process)
{
    QList<xcb_window_t> found;
    if (!process)
        process = m_program.get();
    if (!process || process->state() != QProcess::Running)
        return found;
    const uint32_t pid = uint32_t(process->processId());
    // Managers put clients one or two levels below the root; three is plenty.
    QList<xcb_window_t> level { m_root };
    for (int depth = 0; depth < 3 && !level.isEmpty(); ++depth) {
        QList<xcb_window_t> next;
        for (const xcb_window_t parent : level) {
            auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, parent), nullptr));
            if (!tree)
                continue;
            const xcb_window_t *children = xcb_query_tree_children(tree.get());
            for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
                const xcb_window_t window = children[i];
                next.append(window);
                const QByteArray names = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
                if (names.left(names.indexOf('\0')) != wmClass)
                    continue;
                const QList<uint32_t> pids = cardinals(window, "_NET_WM_PID", XCB_ATOM_CARDINAL);
                if (pids.isEmpty() || pids.first() != pid)
                    continue;
                auto attributes = own(xcb_get_window_attributes_reply(
                        m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
                if (attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE)
                    found.append(window);
            }
        }
        level = next;
    }
    return found;
}

QList<xcb_window_t> XSession::clientList()
{
    return cardinals(m_root, "_NET_CLIENT_LIST", XCB_ATOM_WINDOW);
}

QList<xcb_window_t> XSession::clientListStacking()
{
    return cardinals(m_root, "_NET_CLIENT_LIST_STACKING", XCB_ATOM_WINDOW);
}

QList<xcb_window_t> XSession::topLevelStacking()
{
    auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, m_root), nullptr));
    if (!tree)
        return {};
    const xcb_window_t *children = xcb_query_tree_children(tree.get());
    return QList<xcb_window_t>(children, children + xcb_query_tree_children_length(tree.get()));
}

xcb_window_t XSession::topLevelOf(xcb_window_t window)
{
    while (window != XCB_WINDOW_NONE) {
        auto tree = own(xcb_query_tree_reply(m_connection, xcb_query_tree(m_connection, window), nullptr));
        if (!tree)
            return XCB_WINDOW_NONE;
        if (tree->parent == m_root)
            return window;
        window = tree->parent;
    }
    return XCB_WINDOW_NONE;
}

QList<QRect> XSession::rectsAbove(xcb_window_t window)
{
    const QList<xcb_window_t> stack = topLevelStacking();
    QList<QRect> rects;
    for (qsizetype i = stack.indexOf(topLevelOf(window)) + 1; i > 0 && i < stack.size(); ++i) {
        auto attributes = own(xcb_get_window_attributes_reply(
                m_connection, xcb_get_window_attributes(m_connection, stack[i]), nullptr));
        auto size = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, stack[i]), nullptr));
        if (!attributes || !size || attributes->map_state != XCB_MAP_STATE_VIEWABLE
            || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT)
            continue;
        const int border = size->border_width;
        rects.append(QRect(size->x, size->y, size->width + 2 * border, size->height + 2 * border));
    }
    return rects;
}

bool XSession::isBelow(xcb_window_t lower, xcb_window_t upper)
{
    if (m_windowManager != WindowManager::None) {
        if (!isManaged(lower) || !isManaged(upper))
            return false;
        if (listsStacking()) {
            const QList<xcb_window_t> clients = clientListStacking();
            const qsizetype lowerAt = clients.indexOf(lower);
            const qsizetype upperAt = clients.indexOf(upper);
            if (lowerAt < 0 || upperAt < 0 || lowerAt > upperAt)
                return false;
        }
    }
    // The manager's list is what it means to show; the server's stack is what is shown.
    return isStackedBelow(lower, upper);
}

bool XSession::isStackedBelow(xcb_window_t lower, xcb_window_t upper)
{
    const QList<xcb_window_t> stack = topLevelStacking();
    const qsizetype lowerAt = stack.indexOf(topLevelOf(lower));
    const qsizetype upperAt = stack.indexOf(topLevelOf(upper));
    return lowerAt >= 0 && upperAt >= 0 && lowerAt < upperAt;
}

bool XSession::listsStacking() const
{
    // fluxbox writes its clients into _NET_CLIENT_LIST_STACKING in the order it took them on,
    // whatever their stacking: there the server's stack alone says what is shown.
    return m_windowManager != WindowManager::None && m_windowManager != WindowManager::Fluxbox;
}

xcb_window_t XSession::selectionOwner(const char *selection)
{
    auto reply = own(xcb_get_selection_owner_reply(m_connection, xcb_get_selection_owner(m_connection, atom(selection)),
                                                   nullptr));
    return reply ? reply->owner : XCB_WINDOW_NONE;
}

xcb_window_t XSession::activeWindow()
{
    const QList<uint32_t> active = cardinals(m_root, "_NET_ACTIVE_WINDOW", XCB_ATOM_WINDOW);
    return active.isEmpty() ? XCB_WINDOW_NONE : active.first();
}

xcb_window_t XSession::inputFocus()
{
    auto reply = own(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    return reply ? reply->focus : XCB_WINDOW_NONE;
}

bool XSession::hasFocus(xcb_window_t window)
{
    return inputFocus() == window && (m_windowManager == WindowManager::None || activeWindow() == window);
}

void XSession::setInputFocus(xcb_window_t window)
{
    xcb_set_input_focus(m_connection, XCB_INPUT_FOCUS_POINTER_ROOT, window, XCB_CURRENT_TIME);
    sync();
}

void XSession::setResources(const QByteArray &resources)
{
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, m_root, XCB_ATOM_RESOURCE_MANAGER, XCB_ATOM_STRING, 8,
                        uint32_t(resources.size()), resources.constData());
    sync();
}

bool XSession::isManaged(xcb_window_t window)
{
    if (m_windowManager != WindowManager::None)
        return clientList().contains(window);
    auto attributes = own(xcb_get_window_attributes_reply(
            m_connection, xcb_get_window_attributes(m_connection, window), nullptr));
    return attributes && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
}

QList<xcb_atom_t> XSession::netWmState(xcb_window_t window)
{
    return cardinals(window, "_NET_WM_STATE", XCB_ATOM_ATOM);
}

QString XSession::atomNames(const QList<xcb_atom_t> &atoms)
{
    QStringList names;
    for (const xcb_atom_t atom : atoms) {
        auto reply = own(xcb_get_atom_name_reply(m_connection, xcb_get_atom_name(m_connection, atom), nullptr));
        names.append(reply ? QString::fromLatin1(xcb_get_atom_name_name(reply.get()), xcb_get_atom_name_name_length(reply.get()))
                           : QString::number(atom));
    }
    return names.join(QStringLiteral(", "));
}

WmHints XSession::wmHints(xcb_window_t window)
{
    // flags, input, initial state, ...; bit 0 of flags says whether input is set.
    const QList<uint32_t> fields = cardinals(window, "WM_HINTS", XCB_ATOM_WM_HINTS);
    WmHints hints;
    hints.present = fields.size() >= 2;
    hints.hasInput = hints.present && (fields[0] & 1);
    hints.input = hints.hasInput && fields[1] != 0;
    return hints;
}

QList<xcb_atom_t> XSession::wmProtocols(xcb_window_t window)
{
    return cardinals(window, "WM_PROTOCOLS", XCB_ATOM_ATOM);
}

QRect XSession::geometry(xcb_window_t window, bool frame)
{
    if (frame)
        window = topLevelOf(window);
    auto size = own(xcb_get_geometry_reply(m_connection, xcb_get_geometry(m_connection, window), nullptr));
    auto place = own(xcb_translate_coordinates_reply(
            m_connection, xcb_translate_coordinates(m_connection, window, m_root, 0, 0), nullptr));
    if (!size || !place)
        return {};
    return QRect(place->dst_x, place->dst_y, size->width, size->height);
}

QRect XSession::footprint(xcb_window_t window)
{
    // The compositing managers of the big desktops draw shadows, 20 to 40 pixels wide, that
    // belong to no window (kwin's falls further below, up to some 110 pixels); the others at
    // most a pixel or two of border.
    int margin = 2;
    int below = 0;
    switch (m_windowManager) {
    case WindowManager::KWin:
        below = 64;
        [[fallthrough]];
    case WindowManager::Mutter:
    case WindowManager::Metacity:
    case WindowManager::Marco:
    case WindowManager::Muffin:
        margin = 64;
        break;
    case WindowManager::None:
    case WindowManager::Openbox:
    case WindowManager::Xfwm4:
    case WindowManager::Fluxbox:
    case WindowManager::IceWM:
        break;
    }
    return geometry(window, true).adjusted(-margin, -margin, margin, margin + below);
}

QRgb XSession::pixel(QPoint point)
{
    const QImage image = grab(QRect(point, QSize(1, 1)));
    return image.isNull() ? 0 : image.pixel(0, 0);
}

QImage XSession::grab(const QRect &rect, xcb_window_t window)
{
    if (window == XCB_WINDOW_NONE)
        window = m_root;
    auto reply = own(xcb_get_image_reply(
            m_connection,
            xcb_get_image(m_connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, int16_t(rect.x()), int16_t(rect.y()),
                          uint16_t(rect.width()), uint16_t(rect.height()), ~0u),
            nullptr));
    // Xvfb at depth 24 keeps 32-bit pixels 0x00RRGGBB in its own byte order: QImage's RGB32
    // when that is little endian.
    const qsizetype bytes = qsizetype(rect.width()) * rect.height() * 4;
    if (!reply || reply->depth != 24 || xcb_get_image_data_length(reply.get()) != bytes
        || xcb_get_setup(m_connection)->image_byte_order != XCB_IMAGE_ORDER_LSB_FIRST)
        return {};
    QImage image(rect.size(), QImage::Format_RGB32);
    const uint8_t *data = xcb_get_image_data(reply.get());
    for (int y = 0; y < rect.height(); ++y)
        std::memcpy(image.scanLine(y), data + qsizetype(y) * rect.width() * 4, size_t(rect.width()) * 4);
    return image;
}

void XSession::click(QPoint point, int button)
{
    xcb_test_fake_input(m_connection, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, m_root,
                        int16_t(point.x()), int16_t(point.y()), 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_PRESS, uint8_t(button), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_BUTTON_RELEASE, uint8_t(button), XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
    // A window manager may take the press in a synchronous grab (openbox does, to focus and
    // raise) and pass it on later; till then the server holds the pointer's input back, and
    // keys sent meanwhile overtake the click, and later clicks land where the pointer was
    // moved last. The button shows as down until the held-back release has happened.
    waitUntil([this] {
        auto pointer = own(xcb_query_pointer_reply(m_connection, xcb_query_pointer(m_connection, m_root), nullptr));
        return !pointer
                || !(pointer->mask & (XCB_BUTTON_MASK_1 | XCB_BUTTON_MASK_2 | XCB_BUTTON_MASK_3
                                      | XCB_BUTTON_MASK_4 | XCB_BUTTON_MASK_5));
    }, InputBound);
}

XSession::Key XSession::keyFor(xcb_keysym_t keysym)
{
    const xcb_setup_t *setup = xcb_get_setup(m_connection);
    const int count = setup->max_keycode - setup->min_keycode + 1;
    auto mapping = own(xcb_get_keyboard_mapping_reply(
            m_connection, xcb_get_keyboard_mapping(m_connection, setup->min_keycode, uint8_t(count)), nullptr));
    if (!mapping)
        return {};
    const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(mapping.get());
    const int perKey = mapping->keysyms_per_keycode;
    // The core protocol's first two columns: the key alone, then with Shift. A key that
    // gives keysym unshifted is preferred anywhere on the keyboard.
    for (int column = 0; column < std::min(perKey, 2); ++column)
        for (int key = 0; key < count; ++key)
            if (keysyms[key * perKey + column] == keysym)
                return { xcb_keycode_t(setup->min_keycode + key), column == 1 };
    return {};
}

bool XSession::pressKey(xcb_keysym_t keysym, const QList<xcb_keysym_t> &held)
{
    constexpr xcb_keysym_t ShiftL = 0xffe1;
    const Key key = keyFor(keysym);
    QList<xcb_keysym_t> modifiers = held;
    if (key.shifted)
        modifiers.append(ShiftL);
    QList<xcb_keycode_t> down;
    for (const xcb_keysym_t modifier : modifiers) {
        const Key modifierKey = keyFor(modifier);
        if (!modifierKey.code)
            return false;
        down.append(modifierKey.code);
    }
    if (!key.code)
        return false;
    for (const xcb_keycode_t code : down)
        xcb_test_fake_input(m_connection, XCB_KEY_PRESS, code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_PRESS, key.code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, key.code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    for (auto code = down.crbegin(); code != down.crend(); ++code)
        xcb_test_fake_input(m_connection, XCB_KEY_RELEASE, *code, XCB_CURRENT_TIME, XCB_WINDOW_NONE, 0, 0, 0);
    sync();
    // As with clicks: a synchronous grab of a key holds the keyboard's input back, and the
    // keys show as down until it has gone on.
    down.append(key.code);
    waitUntil([&] {
        auto keymap = own(xcb_query_keymap_reply(m_connection, xcb_query_keymap(m_connection), nullptr));
        return !keymap || std::none_of(down.cbegin(), down.cend(), [&](xcb_keycode_t code) {
            return keymap->keys[code / 8] & (1 << (code % 8));
        });
    }, InputBound);
    return true;
}

bool XSession::typeText(const QString &text)
{
    for (const QChar character : text) {
        const char16_t code = character.unicode();
        if (code < 0x20 || code == 0x7f || (code > 0x7e && code < 0xa0) || code > 0xff || !pressKey(code))
            return false;
    }
    return true;
}

xcb_window_t XSession::transientFor(xcb_window_t window)
{
    const QList<uint32_t> owner = cardinals(window, "WM_TRANSIENT_FOR", XCB_ATOM_WINDOW);
    return owner.isEmpty() ? XCB_WINDOW_NONE : owner.first();
}

QString XSession::describeWindows(const QList<xcb_window_t> &windows)
{
    QStringList described;
    for (const xcb_window_t window : windows) {
        QByteArray names = property(window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING);
        names.replace('\0', ' ');
        QString title = windowName(window);
        if (title.isEmpty())
            title = QString::fromLocal8Bit(property(window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING));
        QString entry = QStringLiteral("0x%1 (%2) \"%3\"")
                                .arg(window, 0, 16)
                                .arg(QString::fromLocal8Bit(names.trimmed()), title);
        // A stray window's text is seldom in a property, but the command that made it is,
        // and a message box's command holds its text.
        QByteArray command = property(window, XCB_ATOM_WM_COMMAND, XCB_ATOM_STRING);
        if (!command.isEmpty()) {
            command.replace('\0', ' ');
            entry += QStringLiteral(" started as: %1").arg(QString::fromLocal8Bit(command.trimmed()));
        }
        described.append(entry);
    }
    return described.join(QStringLiteral(", "));
}

QString XSession::windowName(xcb_window_t window)
{
    return QString::fromUtf8(property(window, atom("_NET_WM_NAME"), atom("UTF8_STRING")));
}

xcb_window_t XSession::createGameWindow(const QRect &rect, uint32_t colour)
{
    const xcb_window_t window = xcb_generate_id(m_connection);
    const uint32_t background[] = { colour };
    xcb_create_window(m_connection, XCB_COPY_FROM_PARENT, window, m_root, int16_t(rect.x()), int16_t(rect.y()),
                      uint16_t(rect.width()), uint16_t(rect.height()), 0, XCB_WINDOW_CLASS_INPUT_OUTPUT,
                      XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXEL, background);
    const char name[] = "game";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 8,
                        sizeof name - 1, name);
    const char wmClass[] = "game\0Game";
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_CLASS, XCB_ATOM_STRING, 8,
                        sizeof wmClass, wmClass);
    // Input hint True and no WM_TAKE_FOCUS: the manager gives it the focus directly.
    const uint32_t hints[9] = { 1 | 2, 1, 1 }; // InputHint | StateHint, input, NormalState
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_HINTS, XCB_ATOM_WM_HINTS, 32,
                        9, hints);
    // USPosition | USSize: managers place windows where the user asked for them.
    uint32_t sizeHints[18] = { 1 | 2 };
    sizeHints[1] = uint32_t(rect.x());
    sizeHints[2] = uint32_t(rect.y());
    sizeHints[3] = uint32_t(rect.width());
    sizeHints[4] = uint32_t(rect.height());
    xcb_change_property(m_connection, XCB_PROP_MODE_REPLACE, window, XCB_ATOM_WM_NORMAL_HINTS,
                        XCB_ATOM_WM_SIZE_HINTS, 32, 18, sizeHints);
    xcb_map_window(m_connection, window);
    xcb_flush(m_connection);
    return window;
}

bool XSession::focusGame(xcb_window_t game)
{
    if (m_windowManager == WindowManager::None) {
        // Nobody hands out the focus: the game takes it, as full-screen games do.
        if (!waitUntil([&] { return isManaged(game); }, InputBound)) {
            m_error = QStringLiteral("the game window was never mapped");
            return false;
        }
        setInputFocus(game);
    }
    if (!waitUntil([&] { return hasFocus(game); }, InputBound)) {
        m_error = QStringLiteral("the window manager did not focus the game");
        return false;
    }
    return true;
}

void XSession::sendConfigureNotify(xcb_window_t window, const QRect &rect)
{
    xcb_configure_notify_event_t event {};
    event.response_type = XCB_CONFIGURE_NOTIFY;
    event.event = window;
    event.window = window;
    event.x = int16_t(rect.x());
    event.y = int16_t(rect.y());
    event.width = uint16_t(rect.width());
    event.height = uint16_t(rect.height());
    xcb_send_event(m_connection, 0, window, XCB_EVENT_MASK_STRUCTURE_NOTIFY, reinterpret_cast<const char *>(&event));
    sync();
}

void XSession::destroyWindow(xcb_window_t window)
{
    xcb_destroy_window(m_connection, window);
    sync();
}

void XSession::sendRootMessage(xcb_window_t window, const char *type, const std::array<uint32_t, 5> &data)
{
    xcb_client_message_event_t event {};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = atom(type);
    std::copy(data.begin(), data.end(), event.data.data32);
    xcb_send_event(m_connection, 0, m_root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char *>(&event));
    xcb_flush(m_connection);
}

void XSession::sync()
{
    free(xcb_get_input_focus_reply(m_connection, xcb_get_input_focus(m_connection), nullptr));
    dropEvents();
}

void XSession::dropEvents()
{
    // Nothing is selected, but errors of unchecked requests and messages from the manager
    // to our window still queue up.
    while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection))
        free(event);
}
