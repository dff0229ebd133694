#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QRandomGenerator>
#include <QScopeGuard>
#include <QStandardPaths>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace Platform {

namespace {

QString errnoText()
{
    return QString::fromLocal8Bit(std::strerror(errno));
}

bool syncToDisk(const QString &path)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool ok = ::fsync(fd) == 0;
    ::close(fd);
    return ok;
}

// A settings file is a few hundred bytes; one far larger is not ours to parse or rewrite.
constexpr qint64 MaxStoreBytes = 1024 * 1024;

enum class Existing { Absent, Whole, Unusable };

// Reads the store file whole, or says why it cannot be taken as a settings file. Only a
// regular file is opened: a FIFO or a device in its place would block or never end.
Existing readExisting(const QString &path, QByteArray *content, QString *detail)
{
    const QFileInfo info(path);
    if (!info.exists())
        return info.isSymLink() ? Existing::Unusable : Existing::Absent;
    if (!info.isFile()) {
        *detail = QStringLiteral("not a regular file");
        return Existing::Unusable;
    }
    if (info.size() > MaxStoreBytes) {
        *detail = QStringLiteral("larger than %1 bytes").arg(MaxStoreBytes);
        return Existing::Unusable;
    }
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        *detail = file.errorString();
        return Existing::Unusable;
    }
    *content = file.read(MaxStoreBytes + 1);
    if (file.error() != QFileDevice::NoError || content->size() > MaxStoreBytes) {
        *detail = file.error() != QFileDevice::NoError ? file.errorString() : QStringLiteral("it grew while being read");
        return Existing::Unusable;
    }
    if (QString::fromUtf8(*content).toUtf8() != *content) {
        *detail = QStringLiteral("not valid UTF-8");
        return Existing::Unusable;
    }
    return Existing::Whole;
}

// The file a chain of symbolic links ends at: people who keep their dotfiles elsewhere link
// the settings file in, and a save must replace that file, not the link. Empty for a loop.
QString finalTarget(const QString &path)
{
    QString current = path;
    for (int hops = 0; hops < 40; ++hops) {
        const QFileInfo info(current);
        if (!info.isSymLink())
            return current;
        current = info.symLinkTarget(); // absolute, also for a relative or dangling link
    }
    return {};
}

// Creates a new file beside path, as any program creates a file: mode 0666 less the user's
// umask, which the system applies. Learning the umask instead would take setting it, for
// every thread of the program at once. Returns the descriptor, or -1 with errno set.
int createBeside(const QString &path, QString *name)
{
    for (int attempt = 0; attempt < 100; ++attempt) {
        *name = path + QStringLiteral(".%1").arg(QRandomGenerator::global()->bounded(1 << 24), 6, 16, QLatin1Char('0'));
        const int fd = ::open(QFile::encodeName(*name).constData(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
}

} // namespace

QString storeFileName(const QString &application)
{
    // Where QSettings keeps an application's native (INI) file; built here because a
    // QSettings object would read the file just to say where it is.
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QLatin1Char('/')
            + application + QLatin1Char('/') + application + QStringLiteral(".conf");
}

QHash<QString, QString> readStoreSection(const QString &application, const QString &section)
{
    const QString path = storeFileName(application);
    const QFileInfo info(path);
    // Text that is not valid UTF-8 still yields what can be read; only files that are no
    // settings file at all are left unparsed.
    if (!info.isFile() || info.size() > MaxStoreBytes)
        return {};
    // The path form of the constructor: no fallback to system-wide files.
    QSettings store(path, QSettings::IniFormat);
    store.beginGroup(section);
    QHash<QString, QString> values;
    for (const QString &key : store.childKeys())
        values.insert(key, store.value(key).toString());
    return values;
}

StoreWriteResult writeStoreValues(const QString &application, const QString &section,
                                  const QList<QPair<QString, QString>> &values)
{
    // QSettings::sync() reports success even when its final write failed and it has
    // replaced the file with an empty one. So QSettings writes a copy next to the store,
    // the copy is read back and compared, and only a proven copy replaces the store.
    StoreWriteResult result;
    result.fileName = storeFileName(application);
    auto fail = [&result](StoreFailure failure, const QString &detail = QString()) {
        result.failure = failure;
        result.detail = detail;
        return result;
    };

    if (!QDir().mkpath(QFileInfo(result.fileName).absolutePath()))
        return fail(StoreFailure::FolderNotCreated);
    const QString path = finalTarget(result.fileName);
    if (path.isEmpty())
        return fail(StoreFailure::Unreadable, QStringLiteral("a loop of symbolic links"));
    const QFileInfo target(path);

    // Rewriting a file that could not be read whole would lose what it holds.
    QByteArray previous;
    QString detail;
    if (readExisting(path, &previous, &detail) == Existing::Unusable)
        return fail(StoreFailure::Unreadable, detail);

    QString copyName;
    const int fd = createBeside(path, &copyName);
    if (fd < 0)
        return fail(StoreFailure::NotWritten, errnoText());
    auto removeCopy = qScopeGuard([&copyName] { QFile::remove(copyName); });
    {
        QFile copy(copyName);
        copy.open(fd, QIODevice::WriteOnly, QFileDevice::AutoCloseHandle);
        // A store that exists keeps its mode; set before its content is in the copy.
        if (target.exists())
            copy.setPermissions(target.permissions());
        if (copy.write(previous) != previous.size() || !copy.flush())
            return fail(StoreFailure::NotWritten, copy.errorString());
    }

    {
        QSettings writer(copyName, QSettings::IniFormat);
        if (writer.status() != QSettings::NoError)
            return fail(StoreFailure::Unreadable, QStringLiteral("not in the settings file format"));
        writer.beginGroup(section);
        for (const auto &[key, value] : values)
            writer.setValue(key, value);
        writer.endGroup();
        writer.sync();
        if (writer.status() != QSettings::NoError)
            return fail(StoreFailure::NotWritten);
    }

    // A truncated write parses as a file with keys missing; compare everything.
    {
        const QSettings check(copyName, QSettings::IniFormat);
        const QSettings before(path, QSettings::IniFormat);
        bool complete = check.status() == QSettings::NoError;
        for (const auto &[key, value] : values)
            complete = complete && check.value(section + QLatin1Char('/') + key).toString() == value;
        for (const QString &key : before.allKeys())
            complete = complete && check.contains(key);
        if (!complete)
            return fail(StoreFailure::Incomplete);
    }

    if (!syncToDisk(copyName))
        return fail(StoreFailure::NotWritten, errnoText());
    if (std::rename(QFile::encodeName(copyName).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(StoreFailure::NotWritten, errnoText());
    removeCopy.dismiss();
    syncToDisk(target.absolutePath());
    result.ok = true;
    return result;
}

} // namespace Platform
