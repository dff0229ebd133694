#include "displayclaim.h"

#include <QByteArray>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QStandardPaths>
#include <QTimer>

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

DisplayClaim::~DisplayClaim() = default;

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
            return false;
        if (deadline.hasExpired()) {
            // Held by a live program that never began to listen.
            QFile::remove(m_lock.fileName());
            if (m_lock.tryLock(0))
                return false;
        }
    }
}

void DisplayClaim::serve(std::function<void()> openSettings)
{
    m_server = std::make_unique<QLocalServer>();
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // What is left there belongs to a program that is gone: the lock says this one serves.
    QLocalServer::removeServer(m_socketPath);
    if (!m_server->listen(m_socketPath)) {
        qWarning("moodbackdrop: cannot take requests from later starts at %s: %s", qPrintable(m_socketPath),
                 qPrintable(m_server->errorString()));
        return;
    }
    QObject::connect(m_server.get(), &QLocalServer::newConnection, m_server.get(), [this, openSettings] {
        while (QLocalSocket *socket = m_server->nextPendingConnection()) {
            QObject::connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
            QObject::connect(socket, &QLocalSocket::readyRead, socket, [this, socket, openSettings] {
                if (!socket->canReadLine() && socket->bytesAvailable() < Request.size())
                    return;
                if (socket->readLine(Request.size() + 1) != Request) {
                    socket->abort();
                    return;
                }
                socket->write(Answer);
                socket->disconnectFromServer();
                // Opened from the event loop once the answer is on its way: the dialog runs a
                // loop of its own until it closes.
                QTimer::singleShot(0, m_server.get(), openSettings);
            });
        }
    });
}

} // namespace Platform
