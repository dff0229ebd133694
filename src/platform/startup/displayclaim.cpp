#include "displayclaim.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QStandardPaths>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

namespace Platform {

namespace {

// The one request there is, and its answer.
const QByteArray Request = "settings\n";
const QByteArray Answer = "ok\n";
constexpr int AnswerMs = 1000;

// The display this start will cover, as its server names it: the X display, or the Wayland
// socket where Qt will take Wayland.
QString displayName()
{
    const QByteArray platform = qgetenv("QT_QPA_PLATFORM");
    const QByteArray wayland = qgetenv("WAYLAND_DISPLAY");
    if (platform.startsWith("wayland") || (platform.isEmpty() && !wayland.isEmpty()))
        return QStringLiteral("wayland-") + QString::fromLocal8Bit(wayland.isEmpty() ? "wayland-0" : wayland);
    // ":0" and ":0.0" are the same display: the screen number is left out.
    QString x = QString::fromLocal8Bit(qgetenv("DISPLAY"));
    const int colon = x.lastIndexOf(QLatin1Char(':'));
    const int dot = x.indexOf(QLatin1Char('.'), colon + 1);
    if (colon >= 0 && dot > colon)
        x.truncate(dot);
    return QStringLiteral("x11-") + x;
}

// A display's name may hold slashes (a path to a socket): one file name whatever it holds.
QString fileNameFor(const QString &display)
{
    QString name = QStringLiteral("moodbackdrop-");
    for (const QChar c : display)
        name += c.isLetterOrNumber() || c == QLatin1Char('-') || c == QLatin1Char('.') ? c : QLatin1Char('_');
    return name;
}

QString socketPath()
{
    // The user's own runtime folder, which no one else can enter: XDG_RUNTIME_DIR, or the
    // private folder Qt makes in its place.
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return QDir(folder).filePath(fileNameFor(displayName()));
}

enum class Reply { Answered, NoServer, Silent };

Reply askRunning(const QString &path)
{
    QLocalSocket socket;
    socket.connectToServer(path);
    // A local connection is made or refused at once; no server means no one to wait for.
    if (!socket.waitForConnected(AnswerMs))
        return Reply::NoServer;
    const QDeadlineTimer deadline(AnswerMs);
    socket.write(Request);
    QByteArray answer;
    while (!answer.endsWith('\n') && socket.waitForReadyRead(int(deadline.remainingTime())))
        answer += socket.readAll();
    return answer == Answer ? Reply::Answered : Reply::Silent;
}

} // namespace

DisplayClaim::DisplayClaim()
    : m_socketPath(socketPath())
    , m_lock(m_socketPath + QStringLiteral(".lock"))
{
    // A lock is stale only when its program is gone, however long it has been held.
    m_lock.setStaleLockTime(0);
}

DisplayClaim::~DisplayClaim()
{
    if (m_answering.joinable()) {
        const char stop = 0;
        (void)!::write(m_wake[1], &stop, 1);
        m_answering.join();
    }
    for (const int fd : { m_listener, m_wake[0], m_wake[1] })
        if (fd >= 0)
            ::close(fd);
}

bool DisplayClaim::handedToRunning()
{
    // The lock holder is the program that serves the display. Another start that got the
    // lock a moment before this one may not be listening yet: keep asking for a while.
    const QDeadlineTimer deadline(AnswerMs);
    for (;;) {
        switch (askRunning(m_socketPath)) {
        case Reply::Answered:
            return true;
        case Reply::Silent:
            // Connected but no answer: a program that hangs. Take the display over.
            QFile::remove(m_lock.fileName());
            break;
        case Reply::NoServer:
            break;
        }
        if (m_lock.tryLock(10))
            break;
        if (deadline.hasExpired()) {
            // Held by a live program that never began to listen.
            QFile::remove(m_lock.fileName());
            if (m_lock.tryLock(0))
                break;
        }
    }
    listen();
    return false;
}

void DisplayClaim::listen()
{
    const QByteArray path = QFile::encodeName(m_socketPath);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    m_listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const bool fits = path.size() < int(sizeof(address.sun_path));
    if (fits)
        std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    // What is left there belongs to a program that is gone: the lock says this one serves.
    ::unlink(path.constData());
    // Only this user may connect, whatever the folder allows.
    if (m_listener < 0 || !fits || ::bind(m_listener, reinterpret_cast<const sockaddr *>(&address), sizeof(address)) < 0
        || ::chmod(path.constData(), 0600) < 0 || ::listen(m_listener, 8) < 0
        || ::pipe2(m_wake, O_CLOEXEC) < 0) {
        std::fprintf(stderr, "moodbackdrop: cannot take requests from later starts at %s: %s\n", path.constData(),
                     fits ? std::strerror(errno) : "the path is too long");
        return;
    }
    m_answering = std::thread([this] { answer(); });
}

// On the answering thread: each start that connects is answered at once, and its request
// handed to the event loop.
void DisplayClaim::answer()
{
    for (;;) {
        pollfd waiting[2] = { { m_listener, POLLIN, 0 }, { m_wake[0], POLLIN, 0 } };
        if (::poll(waiting, 2, -1) < 0 && errno != EINTR)
            return;
        if (waiting[1].revents)
            return;
        if (!(waiting[0].revents & POLLIN))
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // A start writes its request at once; one that does not is not waited for long.
        QByteArray request;
        pollfd reading { connection, POLLIN, 0 };
        char buffer[16];
        while (request.size() < Request.size() && ::poll(&reading, 1, AnswerMs) > 0) {
            const ssize_t got = ::read(connection, buffer, std::min(sizeof(buffer), size_t(Request.size() - request.size())));
            if (got <= 0)
                break;
            request.append(buffer, int(got));
        }
        if (request == Request) {
            (void)!::send(connection, Answer.constData(), size_t(Answer.size()), MSG_NOSIGNAL);
            requested();
        }
        ::close(connection);
    }
}

void DisplayClaim::requested()
{
    std::lock_guard<std::mutex> hold(m_mutex);
    if (m_ended)
        return;
    if (m_openSettings)
        // The dialog runs a loop of its own until it closes: opened from the event loop.
        QMetaObject::invokeMethod(QCoreApplication::instance(), m_openSettings, Qt::QueuedConnection);
    else
        ++m_pending;
}

void DisplayClaim::serve(std::function<void()> openSettings)
{
    std::lock_guard<std::mutex> hold(m_mutex);
    m_openSettings = std::move(openSettings);
    for (; m_pending > 0; --m_pending)
        QMetaObject::invokeMethod(QCoreApplication::instance(), m_openSettings, Qt::QueuedConnection);
    // The event loop has ended and the application object is about to go: later requests
    // are answered (a start that finds this one ends) and dropped.
    QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit, [this] {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_ended = true;
    });
}

} // namespace Platform
