#include "waylandsession.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <pwd.h>
#include <unistd.h>

namespace {

constexpr int StartBound = 10000;
constexpr int StopBound = 3000;
const QString SocketName = QStringLiteral("wayland-test");

} // namespace

WaylandSession::WaylandSession(Compositor compositor)
    : m_compositor(compositor)
{
}

WaylandSession::~WaylandSession()
{
    if (m_process && m_process->state() != QProcess::NotRunning) {
        m_process->terminate();
        if (!m_process->waitForFinished(StopBound)) {
            m_process->kill();
            m_process->waitForFinished(StopBound);
        }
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
    if (::geteuid() == 0) {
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
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);

    QProcessEnvironment environment;
    environment.insert(QStringLiteral("PATH"), QStringLiteral("/usr/bin:/bin"));
    environment.insert(QStringLiteral("HOME"), m_home.path());
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    switch (m_compositor) {
    case Compositor::Sway: {
        // Headless, no input devices, drawn by the CPU; no X server: a session without Xwayland.
        environment.insert(QStringLiteral("WLR_BACKENDS"), QStringLiteral("headless"));
        environment.insert(QStringLiteral("WLR_LIBINPUT_NO_DEVICES"), QStringLiteral("1"));
        environment.insert(QStringLiteral("WLR_RENDERER"), QStringLiteral("pixman"));
        const QString config = m_home.filePath(QStringLiteral("sway.conf"));
        QFile file(config);
        if (!file.open(QIODevice::WriteOnly)
            || file.write("output HEADLESS-1 resolution 1024x768 bg #203040 solid_color\nxwayland disable\n") < 0) {
            m_error = QStringLiteral("cannot write %1").arg(config);
            return false;
        }
        file.close();
        QFile::setPermissions(config, QFileDevice::ReadOwner | QFileDevice::ReadOther);
        command << QStringLiteral("sway") << QStringLiteral("--config") << config;
        break;
    }
    case Compositor::Weston:
        command << QStringLiteral("weston") << QStringLiteral("--backend=headless-backend.so")
                << QStringLiteral("--width=1024") << QStringLiteral("--height=768")
                << QStringLiteral("--socket=%1").arg(SocketName);
        break;
    }
    m_process = std::make_unique<QProcess>();
    m_process->setProcessEnvironment(environment);
    m_process->setStandardOutputFile(m_home.filePath(QStringLiteral("compositor.log")));
    m_process->setStandardErrorFile(m_home.filePath(QStringLiteral("compositor.log")), QIODevice::Append);
    const QString program = command.takeFirst();
    m_process->start(program, command);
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
    return true;
}

QProcessEnvironment WaylandSession::programEnvironment(const QString &folder) const
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const QString &name : environment.keys())
        if (name.startsWith(QLatin1String("QT_")) || name.startsWith(QLatin1String("XDG_")))
            environment.remove(name);
    environment.remove(QStringLiteral("DISPLAY"));
    const QString runtime = folder + QStringLiteral("/runtime");
    QDir().mkpath(runtime);
    QFile::setPermissions(runtime, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    environment.insert(QStringLiteral("XDG_RUNTIME_DIR"), runtime);
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), folder + QStringLiteral("/config"));
    environment.insert(QStringLiteral("XDG_SESSION_TYPE"), QStringLiteral("wayland"));
    environment.insert(QStringLiteral("WAYLAND_DISPLAY"), m_socket);
    return environment;
}
