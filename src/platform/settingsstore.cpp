#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryFile>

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

} // namespace

QString storeFileName(const QString &application)
{
    // On Unix the native format is this INI file, named .conf rather than .ini.
    return QSettings(QSettings::NativeFormat, QSettings::UserScope, application, application).fileName();
}

std::optional<QString> readStoreValue(const QString &application, const QString &section,
                                      const QString &key)
{
    // The path form of the constructor: no fallback to system-wide files.
    const QSettings store(storeFileName(application), QSettings::IniFormat);
    const QVariant value = store.value(section + QLatin1Char('/') + key);
    if (!value.isValid())
        return std::nullopt;
    return value.toString();
}

StoreWriteResult writeStoreValues(const QString &application, const QString &section,
                                  const QList<QPair<QString, QString>> &values)
{
    // QSettings::sync() reports success even when its final write failed and it has
    // replaced the file with an empty one. So QSettings writes a copy next to the store,
    // the copy is read back and compared, and only a proven copy replaces the store.
    StoreWriteResult result;
    result.fileName = storeFileName(application);
    const QFileInfo target(result.fileName);
    auto fail = [&result](StoreFailure failure, const QString &detail = QString()) {
        result.failure = failure;
        result.detail = detail;
        return result;
    };

    if (!QDir().mkpath(target.absolutePath()))
        return fail(StoreFailure::FolderNotCreated);

    QByteArray previous;
    if (target.exists()) {
        QFile old(result.fileName);
        if (!old.open(QIODevice::ReadOnly))
            return fail(StoreFailure::Unreadable, old.errorString());
        previous = old.readAll();
        if (old.error() != QFileDevice::NoError)
            return fail(StoreFailure::Unreadable, old.errorString());
    }

    QTemporaryFile copy(result.fileName + QStringLiteral(".XXXXXX"));
    if (!copy.open())
        return fail(StoreFailure::NotWritten, copy.errorString());
    if (copy.write(previous) != previous.size() || !copy.flush())
        return fail(StoreFailure::NotWritten, copy.errorString());
    if (target.exists())
        copy.setPermissions(target.permissions());
    else
        copy.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner
                            | QFileDevice::ReadGroup | QFileDevice::ReadOther);
    copy.close();

    {
        QSettings writer(copy.fileName(), QSettings::IniFormat);
        if (writer.status() != QSettings::NoError)
            return fail(StoreFailure::Unreadable);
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
        const QSettings before(result.fileName, QSettings::IniFormat);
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
    if (std::rename(QFile::encodeName(copy.fileName()).constData(),
                    QFile::encodeName(result.fileName).constData()) != 0)
        return fail(StoreFailure::NotWritten, errnoText());
    copy.setAutoRemove(false);
    syncToDisk(target.absolutePath());
    result.ok = true;
    return result;
}

} // namespace Platform
