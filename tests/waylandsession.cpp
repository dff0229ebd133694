#include "waylandsession.h"

#include "virtualpointer.h"
#include "xsession.h"

#include <QColor>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusUnixFileDescriptor>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QtEndian>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>

#include <fcntl.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

constexpr int StartBound = 10000;
constexpr int StopBound = 3000;
// Only run out when something is broken.
constexpr int ToolBound = 10000;
const QString SocketName = QStringLiteral("wayland-test");

// A headless output draws the mouse pointer into the very picture grim takes, where a real
// screen lays it over the picture: the session's pointer is one clear pixel, so that grabs
// show what the windows show, as an X server's do. sway, foot and Qt find their arrow and
// text pointers under these names; a program that asks for another (a resize arrow, a busy
// pointer) shows it.
const QString CursorTheme = QStringLiteral("invisible");
const char *const CursorNames[] = { "left_ptr", "default", "text", "xterm" };

bool writeCursorTheme(const QString &icons)
{
    // An Xcursor file, in little-endian words: its header, a table of one image, the image.
    const quint32 words[] = { 0x72756358 /* "Xcur" */, 16, 0x10000, 1,
                              0xfffd0002, 24, 28, // an image of nominal size 24, at byte 28
                              36, 0xfffd0002, 24, 1, 1, 1, 0, 0, 0, // 1 x 1, hot spot 0,0, no delay
                              0 }; // its pixel: transparent
    QByteArray content;
    for (const quint32 word : words) {
        const quint32 little = qToLittleEndian(word);
        content.append(reinterpret_cast<const char *>(&little), sizeof little);
    }
    const QString cursors = icons + QLatin1Char('/') + CursorTheme + QStringLiteral("/cursors");
    if (!QDir().mkpath(cursors))
        return false;
    for (const char *name : CursorNames) {
        QFile file(cursors + QLatin1Char('/') + QLatin1String(name));
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return false;
    }
    return true;
}

void endProcess(QProcess *process)
{
    if (process && process->state() != QProcess::NotRunning) {
        process->terminate();
        if (!process->waitForFinished(StopBound)) {
            process->kill();
            process->waitForFinished(StopBound);
        }
    }
}

// The windows under node, in the tree's order: nodes with a process are windows.
void collectWindows(const QJsonObject &node, QList<WaylandSession::WindowInfo> &windows)
{
    if (node.contains(QLatin1String("pid"))) {
        const QJsonObject rect = node.value(QLatin1String("rect")).toObject();
        windows.append({ node.value(QLatin1String("app_id")).toString(),
                         node.value(QLatin1String("window_properties")).toObject().value(QLatin1String("class")).toString(),
                         node.value(QLatin1String("name")).toString(),
                         node.value(QLatin1String("pid")).toInteger(),
                         QRect(rect.value(QLatin1String("x")).toInt(), rect.value(QLatin1String("y")).toInt(),
                               rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt()),
                         node.value(QLatin1String("focused")).toBool(),
                         node.value(QLatin1String("type")).toString() == QLatin1String("floating_con"),
                         node.value(QLatin1String("urgent")).toBool() });
        return;
    }
    for (const char *children : { "nodes", "floating_nodes" })
        for (const QJsonValue child : node.value(QLatin1String(children)).toArray())
            // sway's own output holds the scratchpad, whose windows are not on the screen.
            if (child.toObject().value(QLatin1String("name")).toString() != QLatin1String("__i3"))
                collectWindows(child.toObject(), windows);
}

} // namespace

WaylandSession::WaylandSession(Compositor compositor, Xwayland xwayland)
    : m_compositor(compositor)
    , m_xwayland(xwayland)
{
}

WaylandSession::~WaylandSession()
{
    endProcess(m_game.get());
    m_pointer.reset();
    if (!m_bus.isEmpty())
        QDBusConnection::disconnectFromBus(m_bus);
    // The whole group is asked to end, so that what the compositor started (dbus-run-session's
    // mutter, mutter's Xwayland) removes its X sockets and lock files as it goes; then what is
    // left is killed.
    if (m_group > 0)
        ::kill(-m_group, SIGTERM);
    endProcess(m_process.get());
    if (m_group > 0) {
        waitUntil([this] { return ::kill(-m_group, 0) != 0; }, StopBound);
        ::kill(-m_group, SIGKILL);
    }
}

bool WaylandSession::start()
{
    if (!m_home.isValid()) {
        m_error = QStringLiteral("no temporary folder: %1").arg(m_home.errorString());
        return false;
    }
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    QDir().mkpath(runtime);
    QStringList command;
    // KWin runs as root, and its session bus, the test's way to its screen and windows, lets
    // in its own user only.
    if (::geteuid() == 0 && m_compositor != Compositor::KWin) {
        const passwd *nobody = ::getpwnam("nobody");
        if (!nobody) {
            m_error = QStringLiteral("no user nobody to run the compositor as");
            return false;
        }
        // The session's folders are the compositor's; the test reaches them as root.
        QFile::setPermissions(m_home.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner
                                                     | QFileDevice::ExeOther);
        if (::chown(qPrintable(runtime), nobody->pw_uid, nobody->pw_gid) != 0) {
            m_error = QStringLiteral("cannot hand %1 to nobody").arg(runtime);
            return false;
        }
        command << QStringLiteral("setpriv") << QStringLiteral("--reuid=%1").arg(nobody->pw_uid)
                << QStringLiteral("--regid=%1").arg(nobody->pw_gid) << QStringLiteral("--clear-groups") << QStringLiteral("--");
    }
    m_asCompositorUser = command;
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    if (!writeCursorTheme(m_home.filePath(QStringLiteral("icons")))) {
        m_error = QStringLiteral("cannot write the pointer's pictures in %1").arg(m_home.path());
        return false;
    }
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    // Where the compositor finds the session's cursor theme.
    environment.insert(QStringLiteral("XCURSOR_PATH"), m_home.filePath(QStringLiteral("icons")));
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    switch (m_compositor) {
    case Compositor::Sway: {
        // Headless, no input devices (the test brings its own mouse), drawn by the CPU.
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        const QString config = m_home.filePath(QStringLiteral("sway.conf"));
        // The game's rule resizes before it moves: sway resizes a floating window about its centre.
        const QByteArray settings =
                QStringLiteral("output HEADLESS-1 resolution 1024x768 bg %1 solid_color\n"
                               "xwayland %2\n"
                               "seat seat0 xcursor_theme %7\n"
                               "for_window [app_id=\"game\"] floating enable, border none, resize set %3 %4, "
                               "move absolute position %5 %6\n"
                               // The program's dialog without a frame: its place is its client area's.
                               "for_window [app_id=\"moodbackdrop\"] border none\n")
                        .arg(QColor(Background).name(),
                             m_xwayland == Xwayland::On ? QStringLiteral("enable") : QStringLiteral("disable"))
                        .arg(GameRect.width())
                        .arg(GameRect.height())
                        .arg(GameRect.x())
                        .arg(GameRect.y())
                        .arg(CursorTheme)
                        .toUtf8();
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly) || file.write(settings) != settings.size()) {
            m_error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        file.close();
        QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::ReadOther);
        command << QStringLiteral("sway") << QStringLiteral("--config") << config;
        break;
    }
    case Compositor::Mutter:
        // GNOME's compositor on a virtual monitor, with a session bus of its own and its
        // Xwayland (always started, the X11 programs' way into a GNOME session).
        environment.insert(QStringLiteral("GSETTINGS_BACKEND"), QStringLiteral("memory"));
        command << QStringLiteral("dbus-run-session") << QStringLiteral("--") << QStringLiteral("mutter")
                << QStringLiteral("--headless") << QStringLiteral("--wayland")
                << QStringLiteral("--virtual-monitor") << QStringLiteral("1024x768")
                << QStringLiteral("--wayland-display=%1").arg(SocketName);
        break;
    case Compositor::KWin: {
        // kwin_wayland carries a file capability (cap_sys_resource) that exec refuses to
        // grant where the capability bounding set lacks it, as in containers: a copy without
        // it runs the same.
        const QString kwin = m_home.filePath(QStringLiteral("kwin_wayland"));
        if (!QFile::copy(QStringLiteral("/usr/bin/kwin_wayland"), kwin)) {
            m_error = QStringLiteral("no /usr/bin/kwin_wayland to run");
            return false;
        }
        // Window rules, as a user sets them: the game at its place without a frame, the
        // program's dialog without one, so that its place is its client area's.
        const QByteArray rules = QStringLiteral("[General]\ncount=2\nrules=game,dialog\n\n"
                                                "[game]\nwmclass=game\nwmclassmatch=1\n"
                                                "position=%1,%2\npositionrule=2\nsize=%3,%4\nsizerule=2\n"
                                                "noborder=true\nnoborderrule=2\n\n"
                                                "[dialog]\nwmclass=moodbackdrop\nwmclassmatch=1\n"
                                                "noborder=true\nnoborderrule=2\n")
                                         .arg(GameRect.x()).arg(GameRect.y()).arg(GameRect.width()).arg(GameRect.height())
                                         .toUtf8();
        QDir().mkpath(m_home.filePath(QStringLiteral(".config")));
        QFile file(m_home.filePath(QStringLiteral(".config/kwinrulesrc")));
        if (!file.open(QIODevice::WriteOnly) || file.write(rules) != rules.size()) {
            m_error = QStringLiteral("cannot write KWin's window rules in %1").arg(m_home.path());
            return false;
        }
        // Screenshots and fake input for any client, not only those KWin trusts.
        environment.insert(QStringLiteral("KWIN_SCREENSHOT_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        environment.insert(QStringLiteral("KWIN_WAYLAND_NO_PERMISSION_CHECKS"), QStringLiteral("1"));
        // A session bus of its own, whose address it writes down for the test.
        command << QStringLiteral("dbus-run-session") << QStringLiteral("--") << QStringLiteral("sh") << QStringLiteral("-c")
                << QStringLiteral("printf %s \"$DBUS_SESSION_BUS_ADDRESS\" >\"$0.part\" && mv \"$0.part\" \"$0\" && exec \"$@\"")
                << m_home.filePath(QStringLiteral("bus")) << kwin << QStringLiteral("--virtual")
                << QStringLiteral("--width=1024") << QStringLiteral("--height=768") << QStringLiteral("--socket=%1").arg(SocketName)
                << QStringLiteral("--output-count=%1").arg(m_outputCount)
                << QStringLiteral("--no-lockscreen") << QStringLiteral("--no-global-shortcuts");
        break;
    }
    case Compositor::Weston:
        command << QStringLiteral("weston") << QStringLiteral("--backend=headless-backend.so")
                << QStringLiteral("--width=1024") << QStringLiteral("--height=768")
                << QStringLiteral("--socket=%1").arg(SocketName);
        if (m_xwayland == Xwayland::On) {
            removeStaleXSockets();
            command << QStringLiteral("--xwayland");
        }
        break;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setStandardOutputFile(m_home.filePath(QStringLiteral("compositor.log")));
    m_process->setStandardErrorFile(m_home.filePath(QStringLiteral("compositor.log")), QIODevice::Append);
    // In a process group of its own, which goes whole at the end.
    m_process->setChildProcessModifier([] { ::setpgid(0, 0); });
    const QString program = command.takeFirst();
    m_process->start(program, command);
    if (m_process->waitForStarted(StartBound))
        m_group = pid_t(m_process->processId());
    // The socket is there once the compositor takes clients. sway names its own, the first
    // free "wayland-N" of its (private) runtime folder.
    const QDeadlineTimer deadline(StartBound);
    const auto socket = [&] {
        const QStringList names = QDir(runtime).entryList({ QStringLiteral("wayland-*") }, QDir::System);
        for (const QString &name : names)
            if (!name.endsWith(QLatin1String(".lock")))
                return runtime + QLatin1Char('/') + name;
        return QString();
    };
    while ((m_socket = socket()).isEmpty()) {
        if (m_process->state() == QProcess::NotRunning || deadline.hasExpired()) {
            QFile log(m_home.filePath(QStringLiteral("compositor.log")));
            log.open(QIODevice::ReadOnly);
            m_error = QStringLiteral("the compositor did not start: %1").arg(QString::fromLocal8Bit(log.readAll().right(2000)));
            return false;
        }
        m_process->waitForFinished(20);
    }
    if (m_compositor == Compositor::Weston)
        return m_xwayland == Xwayland::Off || startWestonXwayland();
    if (m_compositor == Compositor::Mutter)
        return startMutterXwayland();
    if (m_compositor == Compositor::KWin)
        return startKWinTools();
    return startSwayTools();
}

// weston takes the first display number whose lock file is free or stale, and gives up on
// Xwayland when that number's socket is there: left behind by a server that was killed.
// A live server has its lock file, naming its running process, and takes connections.
void WaylandSession::removeStaleXSockets()
{
    const QDir sockets(QStringLiteral("/tmp/.X11-unix"));
    for (const QString &name : sockets.entryList({ QStringLiteral("X*") }, QDir::System)) {
        const QString path = sockets.filePath(name);
        QFile lock(QStringLiteral("/tmp/.%1-lock").arg(name));
        if (lock.open(QIODevice::ReadOnly)) {
            const pid_t holder = pid_t(lock.readAll().trimmed().toInt());
            if (holder > 0 && (::kill(holder, 0) == 0 || errno != ESRCH))
                continue;
        }
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address {};
        address.sun_family = AF_UNIX;
        std::strncpy(address.sun_path, qPrintable(path), sizeof(address.sun_path) - 1);
        const bool refused = ::connect(fd, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) != 0
                && errno == ECONNREFUSED;
        ::close(fd);
        if (refused) {
            QFile::remove(path);
            lock.remove();
        }
    }
}

QString WaylandSession::displayInLog(const QByteArray &said, char end) const
{
    QFile log(m_home.filePath(QStringLiteral("compositor.log")));
    if (!log.open(QIODevice::ReadOnly))
        return {};
    const QByteArray text = log.readAll();
    const int at = text.indexOf(said);
    const int stop = at < 0 ? -1 : text.indexOf(end, at);
    if (stop < 0)
        return {};
    return QString::fromLocal8Bit(text.mid(at + said.size(), stop - at - said.size()).trimmed());
}

bool WaylandSession::startMutterXwayland()
{
    // mutter names its display in its log and leaves the cookie to it in its runtime folder.
    const QDir runtime(m_home.filePath(QStringLiteral("runtime")));
    const bool started = waitUntil([&] {
        const QStringList cookies = runtime.entryList({ QStringLiteral(".mutter-Xwaylandauth.*") }, QDir::Files | QDir::Hidden);
        m_xDisplay = displayInLog("Using public X11 display ", ',');
        if (m_xDisplay.isEmpty() || cookies.isEmpty())
            return false;
        m_xAuthority = runtime.filePath(cookies.first());
        return true;
    }, StartBound);
    if (!started)
        m_error = QStringLiteral("mutter started no Xwayland");
    return started;
}

bool WaylandSession::startWestonXwayland()
{
    // weston says which display its Xwayland takes and starts it on the first client; that
    // first client lets the test's user in, as weston's user (see startXwayland()).
    const bool listening = waitUntil([&] {
        m_xDisplay = displayInLog("xserver listening on display ", '\n');
        return !m_xDisplay.isEmpty();
    }, StartBound);
    const passwd *user = ::getpwuid(::geteuid());
    if (!listening || !user) {
        m_error = QStringLiteral("weston started no Xwayland");
        return false;
    }
    QStringList command = m_asCompositorUser;
    command << QStringLiteral("xhost") << QStringLiteral("+si:localuser:%1").arg(QString::fromLocal8Bit(user->pw_name));
    QProcess xhost;
    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("DISPLAY"), m_xDisplay);
    xhost.setProcessEnvironment(environment);
    xhost.setProcessChannelMode(QProcess::MergedChannels);
    xhost.start(command.takeFirst(), command);
    if (!xhost.waitForFinished(StartBound) || xhost.exitCode() != 0) {
        m_error = QStringLiteral("Xwayland did not let the test in: %1").arg(QString::fromLocal8Bit(xhost.readAll()));
        return false;
    }
    return true;
}

bool WaylandSession::startSwayTools()
{
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    // sway takes commands on a socket of its own beside the Wayland one.
    const bool listening = waitUntil([&] {
        const QStringList names = QDir(runtime).entryList({ QStringLiteral("sway-ipc.*.sock") }, QDir::System);
        m_ipcSocket = names.isEmpty() ? QString() : runtime + QLatin1Char('/') + names.first();
        return !m_ipcSocket.isEmpty() || m_process->state() == QProcess::NotRunning;
    }, StartBound);
    if (!listening || m_ipcSocket.isEmpty()) {
        m_error = QStringLiteral("sway opened no command socket in %1").arg(runtime);
        return false;
    }
    m_toolEnvironment = programEnvironment(m_home.filePath(QStringLiteral("tools")));
    m_pointer = std::make_unique<VirtualPointer>();
    if (!m_pointer->connect(m_socket)) {
        m_error = QStringLiteral("no mouse: %1").arg(m_pointer->errorString());
        return false;
    }
    return m_xwayland == Xwayland::Off || startXwayland();
}

bool WaylandSession::startKWinTools()
{
    QFile address(m_home.filePath(QStringLiteral("bus")));
    if (!waitUntil([&] { return address.exists(); }, StartBound) || !address.open(QIODevice::ReadOnly)) {
        m_error = QStringLiteral("KWin's session bus did not start");
        return false;
    }
    // One connection per session: the name tells them apart.
    m_bus = QStringLiteral("kwin-%1").arg(quintptr(this));
    const QDBusConnection bus = QDBusConnection::connectToBus(QString::fromUtf8(address.readAll()), m_bus);
    if (!bus.isConnected()) {
        m_error = QStringLiteral("cannot reach KWin's session bus: %1").arg(bus.lastError().message());
        return false;
    }
    m_toolEnvironment = programEnvironment(m_home.filePath(QStringLiteral("tools")));
    // KWin takes windows once it takes clients, but its screenshots only once its effects are
    // loaded, a moment later.
    if (!waitUntil([&] { return !grabKWin().isNull(); }, StartBound))
        return false;
    m_pointer = std::make_unique<VirtualPointer>();
    if (!m_pointer->connect(m_socket)) {
        m_error = QStringLiteral("no mouse: %1").arg(m_pointer->errorString());
        return false;
    }
    return true;
}

bool WaylandSession::invokeKWinShortcut(const QString &name)
{
    if (m_bus.isEmpty()) {
        m_error = QStringLiteral("only a started KWin session has its shortcuts");
        return false;
    }
    const QDBusMessage reply = QDBusConnection(m_bus).call(
            QDBusMessage::createMethodCall(QStringLiteral("org.kde.kglobalaccel"), QStringLiteral("/component/kwin"),
                                           QStringLiteral("org.kde.kglobalaccel.Component"), QStringLiteral("invokeShortcut"))
                    << name,
            QDBus::Block, ToolBound);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = QStringLiteral("KWin did not take the shortcut %1: %2").arg(name, reply.errorMessage());
        return false;
    }
    return true;
}

QImage WaylandSession::grabKWin()
{
    // The picture comes through a pipe, its size and layout in the answer.
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC) != 0) {
        m_error = QStringLiteral("no pipe: %1").arg(QString::fromLocal8Bit(std::strerror(errno)));
        return {};
    }
    // The call holds a copy of the pipe's end: it goes before the picture is read to its end.
    const QDBusMessage answer = [&] {
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/org/kde/KWin/ScreenShot2"),
                                                           QStringLiteral("org.kde.KWin.ScreenShot2"), QStringLiteral("CaptureWorkspace"));
        // The output's own pixels, as grim gives them.
        call << QVariantMap { { QStringLiteral("native-resolution"), true } }
             << QVariant::fromValue(QDBusUnixFileDescriptor(ends[1]));
        ::close(ends[1]);
        return QDBusConnection(m_bus).call(call, QDBus::Block, ToolBound);
    }();
    QByteArray data;
    if (answer.type() == QDBusMessage::ReplyMessage) {
        char buffer[65536];
        const QDeadlineTimer deadline(ToolBound);
        for (;;) {
            pollfd readable { ends[0], POLLIN, 0 };
            if (::poll(&readable, 1, int(deadline.remainingTime())) <= 0)
                break;
            const ssize_t got = ::read(ends[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            data.append(buffer, got);
        }
    }
    ::close(ends[0]);
    if (answer.type() != QDBusMessage::ReplyMessage || answer.arguments().isEmpty()) {
        m_error = QStringLiteral("KWin took no screenshot: %1").arg(answer.errorMessage());
        return {};
    }
    const QVariantMap results = qdbus_cast<QVariantMap>(answer.arguments().constFirst());
    const int width = results.value(QStringLiteral("width")).toInt();
    const int height = results.value(QStringLiteral("height")).toInt();
    const int stride = results.value(QStringLiteral("stride")).toInt();
    const auto format = QImage::Format(results.value(QStringLiteral("format")).toInt());
    if (width <= 0 || height <= 0 || qint64(stride) * height != data.size()) {
        m_error = QStringLiteral("KWin's screenshot is %1 bytes for %2 x %3").arg(data.size()).arg(width).arg(height);
        return {};
    }
    return QImage(reinterpret_cast<const uchar *>(data.constData()), width, height, stride, format).convertToFormat(QImage::Format_RGB32);
}

QStringList WaylandSession::runKWinScript(const QString &script)
{
    // A script runs once it is loaded under a name of its own and started; its print()s go to
    // KWin's log, as "js: " lines, the last of them "MB end N".
    const int number = ++m_scripts;
    const QString name = QStringLiteral("moodbackdrop-test-%1").arg(number);
    const QString file = m_home.filePath(name + QStringLiteral(".js"));
    const QByteArray text = (script + QStringLiteral("\nprint(\"MB end %1\");\n").arg(number)).toUtf8();
    QFile out(file);
    if (!out.open(QIODevice::WriteOnly) || out.write(text) != text.size()) {
        m_error = QStringLiteral("cannot write %1").arg(file);
        return {};
    }
    out.close();
    QDBusConnection bus(m_bus);
    const QDBusMessage loaded = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                                                       QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("loadScript"))
                                                 << file << name,
                                         QDBus::Block, ToolBound);
    const int id = loaded.arguments().value(0, -1).toInt();
    if (loaded.type() != QDBusMessage::ReplyMessage || id < 0) {
        m_error = QStringLiteral("KWin did not load a script: %1").arg(loaded.errorMessage());
        return {};
    }
    const QDBusMessage ran = bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/%1").arg(id),
                                                                    QStringLiteral("org.kde.kwin.Script"), QStringLiteral("run")),
                                      QDBus::Block, ToolBound);
    QStringList lines;
    QString scriptError;
    const QByteArray end = QStringLiteral("js: MB end %1\n").arg(number).toUtf8();
    const bool finished = ran.type() == QDBusMessage::ReplyMessage && waitUntil([&] {
        QFile log(m_home.filePath(QStringLiteral("compositor.log")));
        if (!log.open(QIODevice::ReadOnly))
            return false;
        const QByteArray text = log.readAll();
        const int stop = text.indexOf(end);
        const int failed = text.indexOf(QStringLiteral("kwin_scripting: %1:").arg(file).toUtf8());
        if (failed >= 0) {
            scriptError = QString::fromUtf8(text.mid(failed, text.indexOf('\n', failed) - failed));
            return true;
        }
        if (stop < 0)
            return false;
        // This script's lines are the ones since its own start: KWin runs one script at a time.
        const int start = text.lastIndexOf(QStringLiteral("js: MB end %1\n").arg(number - 1).toUtf8(), stop);
        lines.clear();
        for (const QByteArray &line : text.mid(start < 0 ? 0 : start, stop - (start < 0 ? 0 : start)).split('\n'))
            if (line.startsWith("js: MB ") && !line.startsWith("js: MB end "))
                lines.append(QString::fromUtf8(line.mid(7)));
        return true;
    }, ToolBound);
    bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.kde.KWin"), QStringLiteral("/Scripting"),
                                            QStringLiteral("org.kde.kwin.Scripting"), QStringLiteral("unloadScript"))
                     << name,
             QDBus::Block, ToolBound);
    if (!finished || !scriptError.isEmpty()) {
        m_error = QStringLiteral("KWin's script %1 did not run: %2").arg(name, finished ? scriptError : ran.errorMessage());
        return {};
    }
    return lines;
}

bool WaylandSession::startXwayland()
{
    // Xwayland lets in clients of sway's user only: the test's user is let in, by a program
    // that sway starts, so as its user and with the DISPLAY it gives its programs; that
    // program then writes the DISPLAY down for the test.
    const passwd *user = ::getpwuid(::geteuid());
    if (!user) {
        m_error = QStringLiteral("the test's user has no name");
        return false;
    }
    const QString runtime = m_home.filePath(QStringLiteral("runtime"));
    const QString display = runtime + QStringLiteral("/display");
    const QString log = runtime + QStringLiteral("/xhost.log");
    if (!swaymsg(QStringLiteral("exec xhost +si:localuser:%1 >%2 2>&1 && echo $DISPLAY >%3")
                         .arg(QString::fromLocal8Bit(user->pw_name), log, display)))
        return false;
    QFile file(display);
    const bool written = waitUntil([&] {
        if (!file.open(QIODevice::ReadOnly))
            return false;
        const QByteArray content = file.readAll();
        file.close();
        m_xDisplay = content.endsWith('\n') ? QString::fromLocal8Bit(content.trimmed()) : QString();
        return !m_xDisplay.isEmpty();
    }, StartBound);
    if (!written) {
        QFile xhost(log);
        xhost.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("Xwayland did not let the test in: %1").arg(QString::fromLocal8Bit(xhost.readAll()));
        return false;
    }
    return true;
}

QProcessEnvironment WaylandSession::programEnvironment(const QString &folder) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys())
        if (name.startsWith(QLatin1String("QT_")) || name.startsWith(QLatin1String("XDG_")))
            environment.remove(name);
    environment.remove(QStringLiteral("DISPLAY"));
    if (!m_xDisplay.isEmpty())
        environment.insert(QStringLiteral("DISPLAY"), m_xDisplay);
    if (!m_xAuthority.isEmpty())
        environment.insert(QStringLiteral("XAUTHORITY"), m_xAuthority);
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    // sway hands its cursor theme on to the programs it starts.
    environment.insert(QStringLiteral("XCURSOR_THEME"), CursorTheme);
    environment.insert(QStringLiteral("XCURSOR_PATH"), m_home.filePath(QStringLiteral("icons")));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    return environment;
}

bool WaylandSession::needsSway()
{
    if (m_ipcSocket.isEmpty()) {
        m_error = QStringLiteral("only a started sway session has this");
        return false;
    }
    return true;
}

bool WaylandSession::needsTools()
{
    if (m_ipcSocket.isEmpty() && m_bus.isEmpty()) {
        m_error = QStringLiteral("only a started sway or KWin session has this");
        return false;
    }
    return true;
}

bool WaylandSession::enableKWinOutput(const QString &name, bool enabled)
{
    if (m_bus.isEmpty()) {
        m_error = QStringLiteral("only a started KWin session has this");
        return false;
    }
    // KDE's own tool for its display settings, through KWin's output management.
    QProcess doctor;
    QProcessEnvironment environment = m_toolEnvironment;
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("wayland"));
    doctor.setProcessEnvironment(environment);
    doctor.start(QStringLiteral("kscreen-doctor"),
                 { QStringLiteral("output.%1.%2").arg(name, enabled ? QStringLiteral("enable") : QStringLiteral("disable")) });
    // Now and then it stays on after KWin has taken the change, loading KDE's font settings:
    // it is ended then, and the caller judges by the outputs themselves.
    if (!doctor.waitForFinished(ToolBound)) {
        doctor.kill();
        doctor.waitForFinished(StopBound);
        return true;
    }
    if (doctor.exitStatus() != QProcess::NormalExit || doctor.exitCode() != 0) {
        m_error = QStringLiteral("kscreen-doctor failed: %1").arg(QString::fromLocal8Bit(doctor.readAllStandardError()));
        return false;
    }
    return true;
}

QByteArray WaylandSession::runSwaymsg(const QStringList &arguments)
{
    if (!needsSway())
        return {};
    QProcess process;
    process.setProcessEnvironment(m_toolEnvironment);
    process.start(QStringLiteral("swaymsg"), QStringList { QStringLiteral("-s"), m_ipcSocket } + arguments);
    if (!process.waitForFinished(ToolBound) || process.exitStatus() != QProcess::NormalExit) {
        m_error = QStringLiteral("swaymsg %1 did not end: %2").arg(arguments.join(QLatin1Char(' ')), process.errorString());
        process.kill();
        process.waitForFinished(StopBound);
        return {};
    }
    if (process.exitCode() != 0) {
        m_error = QStringLiteral("swaymsg %1 failed: %2 %3")
                          .arg(arguments.join(QLatin1Char(' ')), QString::fromLocal8Bit(process.readAllStandardOutput()),
                               QString::fromLocal8Bit(process.readAllStandardError()));
        return {};
    }
    return process.readAllStandardOutput();
}

QJsonObject WaylandSession::tree()
{
    return QJsonDocument::fromJson(runSwaymsg({ QStringLiteral("--raw"), QStringLiteral("-t"), QStringLiteral("get_tree") })).object();
}

bool WaylandSession::swaymsg(const QString &command)
{
    const QByteArray output = runSwaymsg({ QStringLiteral("--raw"), command });
    const QJsonArray results = QJsonDocument::fromJson(output).array();
    if (results.isEmpty())
        return false;
    for (const QJsonValue result : results) {
        if (!result.toObject().value(QLatin1String("success")).toBool()) {
            m_error = QStringLiteral("sway did not carry out \"%1\": %2").arg(command, QString::fromUtf8(output));
            return false;
        }
    }
    return true;
}

QList<WaylandSession::WindowInfo> WaylandSession::windows()
{
    QList<WindowInfo> windows;
    if (m_bus.isEmpty()) {
        collectWindows(tree(), windows);
        return windows;
    }
    // The session's windows are Wayland ones (KWin runs no Xwayland here): a class is an app_id.
    // KWin counts layer surfaces (panels, backgrounds) among its windows, kept out of the task
    // bar: the windows are those a task bar shows.
    const QStringList lines = runKWinScript(QStringLiteral(
            "for (const w of workspace.clientList())\n"
            "    if (!w.skipTaskbar) print('MB ' + JSON.stringify({ appId: w.resourceClass, caption: w.caption, pid: w.pid, active: w.active,"
            " x: w.frameGeometry.x, y: w.frameGeometry.y, width: w.frameGeometry.width, height: w.frameGeometry.height }));"));
    for (const QString &line : lines) {
        const QJsonObject window = QJsonDocument::fromJson(line.toUtf8()).object();
        windows.append({ window.value(QLatin1String("appId")).toString(), QString(),
                         window.value(QLatin1String("caption")).toString(),
                         window.value(QLatin1String("pid")).toInteger(),
                         QRect(window.value(QLatin1String("x")).toInt(), window.value(QLatin1String("y")).toInt(),
                               window.value(QLatin1String("width")).toInt(), window.value(QLatin1String("height")).toInt()),
                         window.value(QLatin1String("active")).toBool(), true });
    }
    return windows;
}

bool WaylandSession::closeWindows(const QString &appId, Surfaces surfaces)
{
    if (!needsTools())
        return false;
    if (m_bus.isEmpty() && surfaces == Surfaces::Windows)
        return swaymsg(QStringLiteral("[app_id=%1] kill").arg(appId));
    if (m_bus.isEmpty()) {
        m_error = QStringLiteral("sway does not close layer surfaces");
        return false;
    }
    // A layer surface is a window to KWin, kept out of the task bar.
    const QStringList closed = runKWinScript(QStringLiteral(
            "let closed = 0;\n"
            "for (const w of workspace.clientList())\n"
            "    if (w.resourceClass === '%1' && w.skipTaskbar === %2) { w.closeWindow(); ++closed; }\n"
            "print('MB ' + closed);").arg(appId, surfaces == Surfaces::Layers ? QStringLiteral("true") : QStringLiteral("false")));
    if (closed.isEmpty())
        return false;
    if (closed.constFirst() == QLatin1String("0")) {
        m_error = QStringLiteral("KWin has no window of %1").arg(appId);
        return false;
    }
    return true;
}

QString WaylandSession::focusedAppId()
{
    for (const WindowInfo &window : windows())
        if (window.focused)
            return window.appId.isEmpty() ? window.x11Class : window.appId;
    return {};
}

QSize WaylandSession::outputSize()
{
    // The tree's root spans the layout, which is this session's one output.
    const QJsonObject rect = tree().value(QLatin1String("rect")).toObject();
    return QSize(rect.value(QLatin1String("width")).toInt(), rect.value(QLatin1String("height")).toInt());
}

bool WaylandSession::startGame()
{
    if (!needsTools())
        return false;
    // Under sway, a terminal that shows nothing: white on white, its cursor hidden. It reports
    // mouse buttons (as SGR sequences) to its program, which writes them down for gamePresses().
    m_game = std::make_unique<QProcess>();
    m_game->setProcessEnvironment(m_toolEnvironment);
    m_game->setStandardOutputFile(m_home.filePath(QStringLiteral("game.log")));
    m_game->setStandardErrorFile(m_home.filePath(QStringLiteral("game.log")), QIODevice::Append);
    if (m_bus.isEmpty())
        m_game->start(QStringLiteral("foot"),
                      { QStringLiteral("--config=/dev/null"), QStringLiteral("--app-id=game"),
                        QStringLiteral("--override=colors.background=ffffff"), QStringLiteral("--override=colors.foreground=ffffff"),
                        QStringLiteral("sh"), QStringLiteral("-c"),
                        QStringLiteral("printf '\\033[?25l\\033[?1000h\\033[?1006h'; stty raw -echo; exec cat >%1")
                                .arg(m_home.filePath(QStringLiteral("game-input"))) });
    else
        m_game->start(QStringLiteral(MOODBACKDROP_WAYLAND_GAME), {});
    WindowInfo game;
    const bool there = waitUntil([&] {
        const QList<WindowInfo> all = windows();
        const auto found = std::find_if(all.begin(), all.end(), [](const WindowInfo &window) {
            return window.appId == QLatin1String("game");
        });
        game = found == all.end() ? WindowInfo() : *found;
        return (game.focused && game.rect == GameRect) || m_game->state() == QProcess::NotRunning;
    }, ToolBound);
    if (!there || m_game->state() == QProcess::NotRunning) {
        QFile log(m_home.filePath(QStringLiteral("game.log")));
        log.open(QIODevice::ReadOnly);
        m_error = QStringLiteral("the game is not at its place with the focus (%1 at %2,%3 %4x%5, focused: %6): %7")
                          .arg(game.appId.isEmpty() ? QStringLiteral("no window") : game.appId)
                          .arg(game.rect.x()).arg(game.rect.y()).arg(game.rect.width()).arg(game.rect.height())
                          .arg(game.focused)
                          .arg(QString::fromLocal8Bit(log.readAll().right(2000)));
        return false;
    }
    return true;
}

QList<int> WaylandSession::gamePresses()
{
    QFile file(m_home.filePath(QStringLiteral("game-input")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // A press is ESC [ < button ; column ; row M, a release ends in m instead; the terminal
    // numbers the left, middle and right buttons 0, 1 and 2.
    static const QRegularExpression press(QStringLiteral("\\x1b\\[<([0-2]);\\d+;\\d+M"));
    constexpr int codes[] = { ButtonLeft, ButtonMiddle, ButtonRight };
    QList<int> presses;
    for (const QRegularExpressionMatch &match : press.globalMatch(QString::fromLatin1(file.readAll())))
        presses.append(codes[match.captured(1).toInt()]);
    return presses;
}

QImage WaylandSession::grab(const QString &output)
{
    if (!needsTools())
        return {};
    if (!m_bus.isEmpty())
        return grabKWin();
    QProcess grim;
    grim.setProcessEnvironment(m_toolEnvironment);
    QStringList arguments { QStringLiteral("-t"), QStringLiteral("ppm") };
    if (!output.isEmpty())
        arguments << QStringLiteral("-o") << output;
    grim.start(QStringLiteral("grim"), arguments << QStringLiteral("-"));
    if (!grim.waitForFinished(ToolBound) || grim.exitStatus() != QProcess::NormalExit || grim.exitCode() != 0) {
        m_error = QStringLiteral("grim failed: %1 %2").arg(grim.errorString(), QString::fromLocal8Bit(grim.readAllStandardError()));
        grim.kill();
        grim.waitForFinished(StopBound);
        return {};
    }
    const QImage image = QImage::fromData(grim.readAllStandardOutput(), "PPM");
    if (image.isNull())
        m_error = QStringLiteral("grim's picture cannot be read");
    return image.convertToFormat(QImage::Format_RGB32);
}

QRgb WaylandSession::pixel(QPoint point)
{
    const QImage image = grab();
    return image.valid(point) ? image.pixel(point) : 0;
}

bool WaylandSession::click(QPoint point, int button)
{
    if (!needsTools())
        return false;
    // KWin's fake input moves to a point of its space as it is.
    const QSize space = m_bus.isEmpty() ? outputSize() : QSize();
    if (m_bus.isEmpty() && space.isEmpty())
        return false;
    if (!m_pointer->click(point, space, button)) {
        m_error = m_pointer->errorString();
        return false;
    }
    return true;
}
