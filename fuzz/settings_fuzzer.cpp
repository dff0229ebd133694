// Arbitrary bytes as the settings store, read as the program reads it at start-up. Whatever
// the file holds, the settings that come out must be usable as they are: a colour in range,
// a mode and a file name the picture loader can be asked about. Reading never writes.

#include "backdropsettings.h"
#include "picturefile.h"
#include "settingsstore.h"

#include <QApplication>
#include <QByteArray>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include <cstdint>
#include <cstdio>
#include <cstdlib>

namespace {

QString storePath;

void quietMessages(QtMsgType type, const QMessageLogContext &, const QString &message)
{
    if (type == QtFatalMsg)
        std::fprintf(stderr, "%s\n", message.toLocal8Bit().constData());
}

void check(bool condition, const char *what)
{
    if (!condition) {
        std::fprintf(stderr, "settings_fuzzer: %s\n", what);
        std::abort();
    }
}

void writeStore(const QByteArray &content)
{
    // QSettings parses a file again only when its size or modification time has changed
    // since it last read it. Each input gets a time of its own, so that none is answered
    // from the previous input's parse.
    static qint64 generation = 0;
    QFile file(storePath);
    check(file.open(QIODevice::WriteOnly | QIODevice::Truncate), "the store cannot be written");
    check(file.write(content) == content.size() && file.flush(), "the store was written short");
    check(file.setFileTime(QDateTime::fromSecsSinceEpoch(++generation, Qt::UTC),
                           QFileDevice::FileModificationTime),
          "the store's time cannot be set");
}

QByteArray readStore()
{
    QFile file(storePath);
    check(file.open(QIODevice::ReadOnly), "the store cannot be read back");
    return file.readAll();
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    // The program loads its settings inside its QApplication, and a stored QVariant may hold
    // a type that needs one, a QPixmap for one. Here it runs on no display, with arguments of
    // its own, so that it takes none of libFuzzer's.
    qInstallMessageHandler(quietMessages);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    static int argc = 1;
    static char name[] = "settings_fuzzer";
    static char *argv[] = { name, nullptr };
    static QApplication app(argc, argv);

    // Set once, before anything asks where the store is, and kept for the whole run.
    static QTemporaryDir home;
    check(home.isValid(), "no temporary folder");
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.path()));
    storePath = Platform::storeFileName(QStringLiteral("Moodbackdrop"));
    check(QFileInfo(storePath).absolutePath().startsWith(home.path()), "the store is not in the temporary folder");
    check(QDir().mkpath(QFileInfo(storePath).absolutePath()), "the store's folder cannot be made");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char *>(data), qsizetype(size));
    writeStore(content);

    // A colour no load may leave: a load that skips the key fails the range check.
    Settings = BackdropSettings{ QStringLiteral("left over"), -1, 7 };
    LoadSettings();

    check(Settings.BackColor >= 0 && Settings.BackColor <= 0xFFFFFF, "BackColor is out of range");
    const Rgb colour = UnpackColour(Settings.BackColor);
    check(PackColour(colour.red, colour.green, colour.blue) == Settings.BackColor, "BackColor does not unpack");
    // The picture refresh starts by asking whether the name names a file; it may name anything.
    QString unreachable;
    Platform::isRegularFile(Settings.FileName, &unreachable);

    check(readStore() == content, "loading the settings changed the store");
    return 0;
}
