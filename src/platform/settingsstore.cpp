#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryFile>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <utility>
#include <fcntl.h>
#include <sys/stat.h>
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

// What a program creating a file with mode 0666 gets: the user chose the umask.
QFileDevice::Permissions newFilePermissions()
{
    const mode_t mask = ::umask(0);
    ::umask(mask);
    const mode_t mode = 0666 & ~mask;
    QFileDevice::Permissions permissions;
    const std::pair<mode_t, QFileDevice::Permission> bits[] = {
        { S_IRUSR, QFileDevice::ReadOwner }, { S_IWUSR, QFileDevice::WriteOwner },
        { S_IRGRP, QFileDevice::ReadGroup }, { S_IWGRP, QFileDevice::WriteGroup },
        { S_IROTH, QFileDevice::ReadOther }, { S_IWOTH, QFileDevice::WriteOther },
    };
    for (const auto &[bit, permission] : bits)
        if (mode & bit)
            permissions |= permission;
    return permissions;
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

    QTemporaryFile copy(path + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return fail(StoreFailure::NotWritten, copy.errorString());
    if (copy.write(previous) != previous.size() || !copy.flush())
        return fail(StoreFailure::NotWritten, copy.errorString());
    copy.setPermissions(target.exists() ? target.permissions() : newFilePermissions());
    copy.close();

    {
        QSettings writer(copy.fileName(), QSettings::IniFormat);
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
        const QSettings check(copy.fileName(), QSettings::IniFormat);
        const QSettings before(path, QSettings::IniFormat);
        bool complete = check.status() == QSettings::NoError;
        for (const auto &[key, value] : values)
            complete = complete && check.value(section + QLatin1Char('/') + key).toString() == value;
        for (const QString &key : before.allKeys())
            complete = complete && check.contains(key);
        if (!complete)
            return fail(StoreFailure::Incomplete);
    }

    if (!syncToDisk(copy.fileName()))
        return fail(StoreFailure::NotWritten, errnoText());
    if (std::rename(QFile::encodeName(copy.fileName()).constData(), QFile::encodeName(path).constData()) != 0)
        return fail(StoreFailure::NotWritten, errnoText());
    copy.setAutoRemove(false);
    syncToDisk(target.absolutePath());
    result.ok = true;
    return result;
}

} // namespace Platform
