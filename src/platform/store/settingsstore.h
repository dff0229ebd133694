#pragma once

#include <QHash>
#include <QList>
#include <QPair>
#include <QString>

// The per-user settings store: text values addressed by application, section and key.
// On Linux it is the INI file $XDG_CONFIG_HOME/<application>/<application>.conf in the
// layout QSettings writes.
namespace Platform {

enum class StoreFailure {
    None,
    FolderNotCreated, // the store's folder does not exist and cannot be made
    Unreadable,       // the existing file cannot be read, so it is not rewritten
    NotWritten,       // creating, writing or replacing the file failed
    Incomplete,       // the written file did not read back whole (a full disk)
};

struct StoreWriteResult
{
    bool ok = false;
    QString fileName;
    StoreFailure failure = StoreFailure::None;
    QString detail; // the system's own words for the failure, when it gave any
};

/** Path of the INI file that holds the application's store. */
QString storeFileName(const QString &application);

/** Reads the keys and values of one section; what cannot be read is absent. Never writes. */
QHash<QString, QString> readStoreSection(const QString &application, const QString &section);

/** Writes values into one section, all or nothing: on any failure the previous file is left byte for byte as it was. */
StoreWriteResult writeStoreValues(const QString &application, const QString &section,
                                  const QList<QPair<QString, QString>> &values);

} // namespace Platform
