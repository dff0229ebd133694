/*
 * Tests the program's settings store, held in the global Settings and read and written by
 * LoadSettings and SaveSettings: colour packing, per-key defaults, round trips of awkward names,
 * refusal of malformed numbers, and loads and saves against junk, FIFOs, links, lock files, size
 * limits, file modes and a second writer. initTestCase must run before any QSettings use, since it
 * points the config home at a temporary folder. init deletes the store's folder and fills Settings
 * with leftover values, so a field that a load leaves unset shows up as a failure. main also
 * serves as the second writer when run with --save, and the umask() wrapper below counts calls so
 * storeMode can prove a save never touches the umask.
 */
#include "backdropsettings.h"
#include "settingsstore.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <QElapsedTimer>
#include <QProcess>

#include <csignal>
#include <functional>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// Every umask() call in this process passes here, the store's own among them (its code is
// linked into this program). umask() can only be read by setting it, and a save that set it,
// even for a moment, would set it for every thread: Qt's, creating files meanwhile, too.
static int umaskCalls = 0;
extern "C" mode_t umask(mode_t mask) noexcept
{
    ++umaskCalls;
    // Goes to the kernel directly: calling umask() here would call this wrapper again.
    return mode_t(::syscall(SYS_umask, mask));
}

class SettingsTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void packAndUnpack_data();
    void packAndUnpack();

    void unpackIgnoresTopByte();
    void emptyStoreGivesDefaults();
    void defaultsApplyPerKey();

    void roundTrip_data();
    void roundTrip();

    void badStoredValues_data();
    void badStoredValues();
    void garbledStoreGivesDefaultsAndStaysUntouched();

    void saveKeepsOtherSectionsAndKeys();
    void failedSaveLeavesStoreIdentical();

    void hostileStore_data();
    void hostileStore();
    void twoProgramsSavingAtOnce();

    void saveFollowsLinks_data();
    void saveFollowsLinks();
    void storeMode_data();
    void storeMode();

private:
    // Must equal what Platform::storeFileName gives, which initTestCase checks.
    QString storePath() const { return m_home.path() + "/Moodbackdrop/Moodbackdrop.conf"; }
    void writeStore(const QByteArray &content);
    QByteArray readStore() const;

    // The config home for the whole run; QTemporaryDir deletes it when the test object goes.
    QTemporaryDir m_home;
};

void SettingsTest::initTestCase()
{
    QVERIFY(m_home.isValid());
    // QSettings reads the variable once, at its first use in the process.
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path()));
    // Tests build the path by hand, so this guards against them reading a different file from the
    // one the program uses.
    QCOMPARE(Platform::storeFileName("Moodbackdrop"), storePath());
}

void SettingsTest::init()
{
    // The whole folder goes, not just the file, so links, lock files and FIFOs from earlier rows
    // do not carry over.
    QDir(m_home.path() + "/Moodbackdrop").removeRecursively();
    // Non-default values, so a load that fails to reset a field is caught: emptyStoreGivesDefaults
    // expects 0 where this leaves 123.
    Settings = BackdropSettings{ "left over", 123, 7 };
}

void SettingsTest::writeStore(const QByteArray &content)
{
    // init removed the folder, so it is made again before writing.
    QVERIFY(QDir().mkpath(QFileInfo(storePath()).absolutePath()));
    QFile file(storePath());
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(content), content.size());
}

QByteArray SettingsTest::readStore() const
{
    QFile file(storePath());
    // A missing store reads as an empty array.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void SettingsTest::packAndUnpack_data()
{
    QTest::addColumn<int>("red");
    QTest::addColumn<int>("green");
    QTest::addColumn<int>("blue");
    QTest::addColumn<int>("packed");
    // Red is the low byte, green is multiplied by 256 and blue by 65536.
    QTest::newRow("black") << 0 << 0 << 0 << 0;
    QTest::newRow("red") << 255 << 0 << 0 << 255;
    QTest::newRow("green") << 0 << 255 << 0 << 65280;
    QTest::newRow("blue") << 0 << 0 << 255 << 16711680;
    QTest::newRow("white") << 255 << 255 << 255 << 16777215;
    // 255 + 128 × 256 = 33023.
    QTest::newRow("orange") << 255 << 128 << 0 << 33023;
    // 1 + 2 × 256 + 3 × 65536 = 197121.
    QTest::newRow("mixed") << 1 << 2 << 3 << 197121;
}

void SettingsTest::packAndUnpack()
{
    QFETCH(int, red);
    QFETCH(int, green);
    QFETCH(int, blue);
    QFETCH(int, packed);
    QCOMPARE(PackColour(red, green, blue), packed);
    const Rgb rgb = UnpackColour(packed);
    QCOMPARE(rgb.red, red);
    QCOMPARE(rgb.green, green);
    QCOMPARE(rgb.blue, blue);
}

// Only the low three bytes hold the colour: what lies above is left out.
void SettingsTest::unpackIgnoresTopByte()
{
    // 16777216 is 1 << 24: only the byte above blue is set, so all three channels come out 0.
    const Rgb beyond = UnpackColour(16777216);
    QCOMPARE(beyond.red, 0);
    QCOMPARE(beyond.green, 0);
    QCOMPARE(beyond.blue, 0);
    // Read from the low byte up: 0x1e red, 0x14 green, 0x0a blue; 0x7f is dropped.
    const Rgb mixed = UnpackColour(0x7f0a141e);
    QCOMPARE(mixed.red, 0x1e);
    QCOMPARE(mixed.green, 0x14);
    QCOMPARE(mixed.blue, 0x0a);
}

void SettingsTest::emptyStoreGivesDefaults()
{
    // init left no store, so every field must fall back and nothing may be created.
    LoadSettings();
    QCOMPARE(Settings.FileName, QString());
    QCOMPARE(Settings.BackColor, 0);
    QCOMPARE(Settings.DrawMode, 0);
    QVERIFY2(!QFile::exists(storePath()), "loading must not create the store");
}

void SettingsTest::defaultsApplyPerKey()
{
    // A missing key falls back on its own; the keys that are present still count.
    writeStore("[Settings]\nDrawMode=1\n");
    LoadSettings();
    QCOMPARE(Settings.FileName, QString());
    QCOMPARE(Settings.BackColor, 0);
    QCOMPARE(Settings.DrawMode, 1);

    writeStore("[Settings]\nFileName=/tmp/a.bmp\nBackColor=65280\n");
    LoadSettings();
    QCOMPARE(Settings.FileName, QString("/tmp/a.bmp"));
    QCOMPARE(Settings.BackColor, 65280);
    QCOMPARE(Settings.DrawMode, 0);
}

void SettingsTest::roundTrip_data()
{
    QTest::addColumn<QString>("fileName");
    QTest::addColumn<int>("backColor");
    QTest::addColumn<int>("drawMode");
    QTest::newRow("empty name, black, tile") << QString() << 0 << 0;
    // Each row aims at a different INI hazard: ;, #, =, %, quotes and backslash, commas, newlines,
    // outer spaces, non-ASCII, a leading @ as in QSettings' variant encoding, and a relative path
    // kept as given.
    QTest::newRow("INI syntax") << QString(R"(/p/a;b#c=d%e"f\g.bmp)") << 255 << 1;
    QTest::newRow("comma") << QString("/p/a, b.jpg") << 65280 << 0;
    QTest::newRow("newline") << QString("/p/two\nlines.gif") << 16711680 << 1;
    QTest::newRow("outer spaces") << QString("  /p/spaced.ico  ") << 16777215 << 0;
    QTest::newRow("non-ASCII") << QString("/写真/背景 été.jpeg") << 33023 << 1;
    QTest::newRow("at sign") << QString("@Variant(x)") << 1 << 0;
    QTest::newRow("relative") << QString("pic.bmp") << 8421504 << 1;
}

void SettingsTest::roundTrip()
{
    QFETCH(QString, fileName);
    QFETCH(int, backColor);
    QFETCH(int, drawMode);
    Settings = BackdropSettings{ fileName, backColor, drawMode };
    const SaveResult saved = SaveSettings();
    QVERIFY2(saved.ok, qPrintable(saved.detail));
    QCOMPARE(saved.fileName, storePath());

    // Integers are stored as plain decimal text, exactly.
    const QByteArray stored = readStore();
    QVERIFY(stored.startsWith("[Settings]\n"));
    QVERIFY(stored.contains("\nBackColor=" + QByteArray::number(backColor) + "\n"));
    QVERIFY(stored.contains("\nDrawMode=" + QByteArray::number(drawMode) + "\n"));

    // Overwritten before loading, so the comparisons prove the values came from the file.
    Settings = BackdropSettings{ "other", 5, 9 };
    LoadSettings();
    QCOMPARE(Settings.FileName, fileName);
    QCOMPARE(Settings.BackColor, backColor);
    QCOMPARE(Settings.DrawMode, drawMode);
}

void SettingsTest::badStoredValues_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("backColor");
    QTest::addColumn<int>("drawMode");
    // The same text is stored for both keys; the columns give what BackColor and DrawMode must
    // then be. Anything but plain decimal in int range gives 0 to both.
    QTest::newRow("word") << QByteArray("blue") << 0 << 0;
    QTest::newRow("empty") << QByteArray("") << 0 << 0;
    QTest::newRow("plus sign") << QByteArray("+5") << 0 << 0;
    QTest::newRow("inner space") << QByteArray("1 2") << 0 << 0;
    QTest::newRow("quoted space") << QByteArray("\" 5\"") << 0 << 0;
    QTest::newRow("hex") << QByteArray("0x10") << 0 << 0;
    QTest::newRow("fraction") << QByteArray("1.5") << 0 << 0;
    QTest::newRow("exponent") << QByteArray("1e3") << 0 << 0;
    QTest::newRow("above 32 bits") << QByteArray("2147483648") << 0 << 0;
    QTest::newRow("below 32 bits") << QByteArray("-2147483649") << 0 << 0;
    QTest::newRow("list") << QByteArray("1,2") << 0 << 0;
    // BackColor accepts only 0 to 16777215, so -1, 16777216 and 2147483647 give it 0, while
    // DrawMode keeps any int.
    QTest::newRow("negative") << QByteArray("-1") << 0 << -1;
    QTest::newRow("colour too large") << QByteArray("16777216") << 0 << 16777216;
    QTest::newRow("largest int") << QByteArray("2147483647") << 0 << 2147483647;
    // Leading zeros are read as decimal, not octal: 007 is 7.
    QTest::newRow("leading zeros") << QByteArray("007") << 7 << 7;
    QTest::newRow("mode two") << QByteArray("2") << 2 << 2;
}

void SettingsTest::badStoredValues()
{
    QFETCH(QByteArray, text);
    QFETCH(int, backColor);
    QFETCH(int, drawMode);
    // A fixed, valid FileName shows that a bad number does not discard the rest of the section.
    writeStore("[Settings]\nFileName=/p.bmp\nBackColor=" + text + "\nDrawMode=" + text + "\n");
    LoadSettings();
    QCOMPARE(Settings.FileName, QString("/p.bmp"));
    QCOMPARE(Settings.BackColor, backColor);
    QCOMPARE(Settings.DrawMode, drawMode);
}

void SettingsTest::garbledStoreGivesDefaultsAndStaysUntouched()
{
    QByteArray junk;
    // Fixed bytes rather than random ones, so a failure repeats.
    for (int i = 0; i < 4096; ++i)
        junk += char((i * 7919) % 256);
    // After the junk comes a Settings section whose value is not valid UTF-8.
    junk += "\n[Settings]\nBackColor=\xff\xfe\n";
    writeStore(junk);
    LoadSettings();
    QCOMPARE(Settings.BackColor, 0);
    QCOMPARE(Settings.DrawMode, 0);
    // Loading must not rewrite or repair a file it cannot use.
    QCOMPARE(readStore(), junk);
}

void SettingsTest::saveKeepsOtherSectionsAndKeys()
{
    // Another section and an unknown key in Settings; a save must merge into them, not replace
    // them.
    writeStore("[Other]\nkey=kept\n\n[Settings]\nExtra=also kept\nFileName=old\n");
    Settings = BackdropSettings{ "new", 33023, 1 };
    QVERIFY(SaveSettings().ok);
    const QSettings store(storePath(), QSettings::IniFormat);
    QCOMPARE(store.value("Other/key").toString(), QString("kept"));
    QCOMPARE(store.value("Settings/Extra").toString(), QString("also kept"));
    QCOMPARE(store.value("Settings/FileName").toString(), QString("new"));
    // No temporary or backup file may be left beside the store.
    QCOMPARE(QDir(QFileInfo(storePath()).absolutePath()).entryList(QDir::Files),
             QStringList{ "Moodbackdrop.conf" });
}

void SettingsTest::failedSaveLeavesStoreIdentical()
{
    Settings = BackdropSettings{ "/pictures/first.bmp", 255, 0 };
    QVERIFY(SaveSettings().ok);
    const QByteArray before = readStore();

    // A nearly full disk, without a mount: files may not grow past a few bytes more.
    rlimit old {};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &old), 0);
    // Growing a file past RLIMIT_FSIZE raises SIGXFSZ, which by default kills the process;
    // ignored, the write fails with an error instead.
    const auto oldHandler = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = old;
    // The old store plus 8 bytes, so the new record with its 200-character name cannot fit.
    small.rlim_cur = rlim_t(before.size() + 8);
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &small), 0);

    Settings = BackdropSettings{ "/pictures/" + QString(200, 'x') + ".bmp", 16777215, 1 };
    const SaveResult saved = SaveSettings();

    // Restored before any check, because a failed QVERIFY returns at once and would leave the
    // limit on for later tests.
    setrlimit(RLIMIT_FSIZE, &old);
    std::signal(SIGXFSZ, oldHandler);

    QVERIFY(!saved.ok);
    // The limit may stop the first write or cut one short; either failure is accepted.
    QVERIFY(saved.failure == Platform::StoreFailure::NotWritten
            || saved.failure == Platform::StoreFailure::Incomplete);
    // Byte for byte the same, so the failed save cannot have truncated or partly overwritten the
    // old file.
    QCOMPARE(readStore(), before);
    QCOMPARE(QDir(QFileInfo(storePath()).absolutePath()).entryList(QDir::Files),
             QStringList{ "Moodbackdrop.conf" });
}

using Setup = std::function<void(const QString &folder, const QString &store)>;
// Lets setup functions travel as a QTest data column.
Q_DECLARE_METATYPE(Setup)

namespace {

Setup content(const QByteArray &bytes)
{
    // Makes the folder and writes the store with exactly these bytes.
    return [bytes](const QString &folder, const QString &store) {
        QDir().mkpath(folder);
        QFile file(store);
        file.open(QIODevice::WriteOnly);
        file.write(bytes);
    };
}

// Lists each entry by name with whether it is a file and, for files under 10,000,000 bytes, its
// contents; two snapshots differ when any entry is created, removed or changed.
QByteArray snapshot(const QString &folder)
{
    QByteArray state;
    const QDir dir(folder);
    // Sorted by name, so equal folders give equal snapshots.
    for (const QFileInfo &entry : dir.entryInfoList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System | QDir::Hidden, QDir::Name)) {
        state += entry.fileName().toUtf8() + ':' + QByteArray::number(entry.isFile()) + ':';
        QFile file(entry.filePath());
        if (entry.isFile() && entry.size() < 10'000'000 && file.open(QIODevice::ReadOnly))
            state += file.readAll();
        state += '\n';
    }
    return state;
}

} // namespace

void SettingsTest::hostileStore_data()
{
    QTest::addColumn<Setup>("setup");
    QTest::addColumn<int>("backColor");
    QTest::addColumn<bool>("saves");
    QTest::addColumn<int>("failure");
    // Columns: BackColor after loading, whether the save succeeds, and the StoreFailure it
    // reports, as an int.
    const int unreadable = int(Platform::StoreFailure::Unreadable);

    QByteArray junk;
    // A fixed pattern of non-text bytes, the same on every run.
    for (int i = 0; i < 8192; ++i)
        junk += char((i * 2654435761u) >> 13);
    QTest::newRow("binary junk") << content(junk) << 0 << false << unreadable;
    // The lone byte 0xe9 is not valid UTF-8: the load still takes BackColor 255, yet the save
    // refuses with Unreadable and must leave the folder as it was.
    QTest::newRow("invalid UTF-8") << content("[Other]\nname=caf\xe9\n[Settings]\nBackColor=255\n") << 255 << false << unreadable;
    // 2 << 20 bytes of x as a single key; though BackColor=255 comes first, the load gives 0.
    QTest::newRow("huge file") << content("[Settings]\nBackColor=255\n[Other]\n" + QByteArray(2 << 20, 'x') + "=1\n")
                               << 0 << false << unreadable;
    QTest::newRow("folder in place of the file") << Setup([](const QString &, const QString &store) {
        QDir().mkpath(store);
    }) << 0 << false << unreadable;
    // A load that opened the FIFO and waited for a writer would exceed hostileStore's 1000 ms
    // bound.
    QTest::newRow("FIFO in place of the file") << Setup([](const QString &folder, const QString &store) {
        QDir().mkpath(folder);
        ::mkfifo(QFile::encodeName(store).constData(), 0600);
    }) << 0 << false << unreadable;
    // Saved to the link's target, which is created (saveFollowsLinks looks at the files).
    QTest::newRow("dangling symlink") << Setup([](const QString &folder, const QString &store) {
        QDir().mkpath(folder);
        QFile::link(folder + "/gone.conf", store);
    }) << 0 << true << int(Platform::StoreFailure::None);
    // Two links pointing at each other, so neither resolves to a file.
    QTest::newRow("loop of symlinks") << Setup([](const QString &folder, const QString &store) {
        QDir().mkpath(folder);
        QFile::link(store, folder + "/other.conf");
        QFile::link(folder + "/other.conf", store);
    }) << 0 << false << unreadable;
    // A regular file where the folder should be, so the folder cannot be made.
    QTest::newRow("file in place of the folder") << Setup([](const QString &folder, const QString &) {
        QFile file(folder);
        file.open(QIODevice::WriteOnly);
    }) << 0 << false << int(Platform::StoreFailure::FolderNotCreated);
    // QSettings waits about 30 s on a lock file it cannot attribute to a live process.
    QTest::newRow("stale lock file") << Setup([](const QString &folder, const QString &store) {
        content("[Settings]\nBackColor=255\n")(folder, store);
        QFile lock(store + ".lock");
        lock.open(QIODevice::WriteOnly);
        // Pid, program and host, naming a host other than this one.
        lock.write("4242\nmoodbackdrop\nanother-host\n");
    }) << 255 << true << int(Platform::StoreFailure::None);
    // File modes, which root reads and writes past: hostileStore skips these as root.
    QTest::newRow("unreadable file") << Setup([](const QString &folder, const QString &store) {
        content("[Settings]\nBackColor=255\n")(folder, store);
        // Mode 0: the owner can neither read nor write it.
        QFile::setPermissions(store, {});
    }) << 0 << false << unreadable;
    QTest::newRow("read-only folder") << Setup([](const QString &folder, const QString &store) {
        content("[Settings]\nBackColor=255\n")(folder, store);
        // The file itself stays writable, so NotWritten here shows that the save needs to create
        // an entry in the folder.
        QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    }) << 255 << false << int(Platform::StoreFailure::NotWritten);
}

void SettingsTest::hostileStore()
{
    QFETCH(Setup, setup);
    QFETCH(int, backColor);
    QFETCH(bool, saves);
    QFETCH(int, failure);
    const QByteArray row = QTest::currentDataTag();
    if ((row == "unreadable file" || row == "read-only folder") && ::geteuid() == 0)
        QSKIP("root reads and writes past file modes");
    const QString folder = QFileInfo(storePath()).absolutePath();
    // A file may stand where the folder goes, which init's QDir::removeRecursively leaves;
    // removing it as a file does nothing to a real folder.
    QFile::remove(folder);
    setup(folder, storePath());
    // Taken after setup and before loading, so the next comparison shows that loading writes
    // nothing.
    const QByteArray before = snapshot(folder);

    QElapsedTimer clock;
    clock.start();
    LoadSettings();
    QCOMPARE(Settings.BackColor, backColor);
    QCOMPARE(snapshot(folder), before);

    Settings = BackdropSettings{ "/p/new.bmp", 65280, 1 };
    const SaveResult saved = SaveSettings();
    // One bound on loading and saving together catches a wait on the FIFO or the stale lock.
    QVERIFY2(clock.elapsed() < 1000, qPrintable(QString("loading and saving took %1 ms").arg(clock.elapsed())));
    QCOMPARE(saved.ok, saves);
    QCOMPARE(int(saved.failure), failure);
    if (saves) {
        LoadSettings();
        QCOMPARE(Settings.BackColor, 65280);
    } else {
        // A failed save must leave every entry as it was before the load.
        QCOMPARE(snapshot(folder), before);
    }
    // Permissions given back, so init can delete the folder for the next row and later tests can
    // read the file.
    QFile::setPermissions(folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QFile::setPermissions(storePath(), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

void SettingsTest::twoProgramsSavingAtOnce()
{
    // Each writer saves its own record over and over; a reader must only ever see whole records.
    const QList<BackdropSettings> records = { { "/first/a.bmp", 255, 0 }, { "/second/b.gif", 16711680, 1 } };
    QList<QProcess *> writers;
    for (const BackdropSettings &record : records) {
        // This same test program in its --save mode (see main), saving its record 200 times.
        auto *writer = new QProcess(this);
        writer->start(QCoreApplication::applicationFilePath(),
                      { "--save", record.FileName, QString::number(record.BackColor), QString::number(record.DrawMode) });
        QVERIFY(writer->waitForStarted());
        writers << writer;
    }
    int seen = 0;
    // Polls for as long as either writer runs; each load must equal one of the two records
    // exactly.
    while (writers[0]->state() == QProcess::Running || writers[1]->state() == QProcess::Running) {
        if (QFile::exists(storePath())) {
            LoadSettings();
            const bool whole = std::any_of(records.begin(), records.end(), [](const BackdropSettings &r) {
                return r.FileName == Settings.FileName && r.BackColor == Settings.BackColor && r.DrawMode == Settings.DrawMode;
            });
            QVERIFY2(whole, qPrintable(QString("mixed record: %1 %2 %3").arg(Settings.FileName).arg(Settings.BackColor).arg(Settings.DrawMode)));
            ++seen;
        }
        // Lets QProcess notice that a writer has finished, so the loop can end.
        QCoreApplication::processEvents();
    }
    for (QProcess *writer : writers) {
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }
    // Proves the check ran at least once rather than passing with no loads.
    QVERIFY(seen > 0);
    // Only non-hidden files are listed; no temporary file may remain.
    QCOMPARE(QDir(QFileInfo(storePath()).absolutePath()).entryList(QDir::Files),
             QStringList{ "Moodbackdrop.conf" });
}

// Dotfiles kept in a repository of their own and linked in (stow, chezmoi, yadm): a save
// replaces the file at the end of the links and leaves every link as it was.
void SettingsTest::saveFollowsLinks_data()
{
    // HOME is replaced by the temporary home; a relative entry is resolved from the folder of the
    // link that holds it.
    QTest::addColumn<QStringList>("links"); // from the store on: where each link points
    QTest::addColumn<bool>("targetExists");

    QTest::newRow("absolute") << QStringList { "HOME/dotfiles/Moodbackdrop.conf" } << true;
    // From the store's folder, ../dotfiles lands in the same place as the absolute row.
    QTest::newRow("relative") << QStringList { "../dotfiles/Moodbackdrop.conf" } << true;
    // The second link lies at middle.conf and points at final.conf beside it, which becomes the
    // target.
    QTest::newRow("chain of two") << QStringList { "HOME/dotfiles/middle.conf", "final.conf" } << true;
    // The target is not created, so the save must create it through the link.
    QTest::newRow("dangling") << QStringList { "HOME/dotfiles/Moodbackdrop.conf" } << false;
}

void SettingsTest::saveFollowsLinks()
{
    QFETCH(QStringList, links);
    QFETCH(bool, targetExists);
    const QString dotfiles = m_home.path() + "/dotfiles";
    QDir(dotfiles).removeRecursively();
    QVERIFY(QDir().mkpath(dotfiles));
    QVERIFY(QDir().mkpath(QFileInfo(storePath()).absolutePath()));
    // Each link lies where the one before points; the last points at the file itself.
    QString link = storePath();
    QStringList linkFiles;
    for (QString to : links) {
        to.replace("HOME", m_home.path());
        QVERIFY(::symlink(QFile::encodeName(to).constData(), QFile::encodeName(link).constData()) == 0);
        linkFiles.append(link);
        // For the relative row: cleanPath of home/Moodbackdrop/../dotfiles/Moodbackdrop.conf is
        // home/dotfiles/Moodbackdrop.conf.
        link = QFileInfo(to).isAbsolute() ? to : QDir::cleanPath(QFileInfo(link).absolutePath() + "/" + to);
    }
    const QString target = link;
    if (targetExists) {
        QFile file(target);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The Other section shows whether the save kept what the target held.
        file.write("[Settings]\nBackColor=255\n[Other]\nkept=1\n");
    }

    LoadSettings();
    QCOMPARE(Settings.BackColor, targetExists ? 255 : 0);
    Settings = BackdropSettings{ "/p/new.bmp", 65280, 1 };
    const SaveResult saved = SaveSettings();
    QVERIFY2(saved.ok, qPrintable(saved.detail));
    // A save that replaced a link with a plain file would break the dotfile setup.
    for (const QString &file : linkFiles)
        QVERIFY2(QFileInfo(file).isSymLink(), qPrintable(file + " is no longer a link"));
    QVERIFY(QFileInfo(target).isFile() && !QFileInfo(target).isSymLink());
    const QSettings stored(target, QSettings::IniFormat);
    QCOMPARE(stored.value("Settings/BackColor").toString(), QString("65280"));
    // With no target beforehand there was nothing to keep, so the key is absent.
    QCOMPARE(stored.value("Other/kept").toString(), targetExists ? QString("1") : QString());
    // Reset before loading, so 65280 must come back from the file through the links.
    Settings = BackdropSettings{};
    LoadSettings();
    QCOMPARE(Settings.BackColor, 65280);
    QDir(dotfiles).removeRecursively();
}

// A new file gets what the user's umask allows; a file that exists keeps its mode. The umask
// itself is left alone meanwhile.
void SettingsTest::storeMode_data()
{
    QTest::addColumn<int>("umask");
    QTest::addColumn<int>("existing"); // the mode of a store there before; 0 for none
    QTest::addColumn<int>("mode");
    // A new file gets 0666 without the umask's bits: 0666 & ~022 = 0644, & ~077 = 0600, & ~002 =
    // 0664.
    QTest::newRow("new, umask 022") << 022 << 0 << 0644;
    QTest::newRow("new, umask 077") << 077 << 0 << 0600;
    QTest::newRow("new, umask 002") << 002 << 0 << 0664;
    // Under umask 000 a new file would get 0666; the existing one must stay 0600.
    QTest::newRow("existing 600, umask 000") << 0 << 0600 << 0600;
}

void SettingsTest::storeMode()
{
    // The local umask hides the function, hence :: on every call to it below.
    QFETCH(int, umask);
    QFETCH(int, existing);
    QFETCH(int, mode);
    if (existing) {
        writeStore("[Settings]\nBackColor=255\n");
        QVERIFY(::chmod(QFile::encodeName(storePath()).constData(), mode_t(existing)) == 0);
    }
    const mode_t before = ::umask(mode_t(umask));
    const int calls = umaskCalls;
    Settings = BackdropSettings{ "/p/new.bmp", 65280, 1 };
    const SaveResult saved = SaveSettings();
    // Counted before the umask is restored, since restoring it goes through the counting wrapper
    // too.
    const int callsDuringSave = umaskCalls - calls;
    ::umask(before);
    QCOMPARE(callsDuringSave, 0);
    QVERIFY2(saved.ok, qPrintable(saved.detail));
    struct stat info {};
    QCOMPARE(::stat(QFile::encodeName(storePath()).constData(), &info), 0);
    // 07777 keeps the permission and special bits and drops the file-type bits.
    QCOMPARE(int(info.st_mode & 07777), mode);
}

// Run as "--save NAME COLOUR MODE", the test program is a second program saving many times.
int main(int argc, char *argv[])
{
    // The second-writer mode that twoProgramsSavingAtOnce starts.
    if (argc == 5 && QByteArray(argv[1]) == "--save") {
        QCoreApplication app(argc, argv);
        // toInt gives 0 for text that is not a number.
        Settings = BackdropSettings{ QString::fromLocal8Bit(argv[2]), QByteArray(argv[3]).toInt(), QByteArray(argv[4]).toInt() };
        // Returns 1 at the first failed save, which the parent's exit-code check reports.
        for (int i = 0; i < 200; ++i)
            if (!SaveSettings().ok)
                return 1;
        return 0;
    }
    // A main of its own instead of QTEST_GUILESS_MAIN, so the --save mode can come first.
    QCoreApplication app(argc, argv);
    SettingsTest test;
    return QTest::qExec(&test, argc, argv);
}
#include "settings_test.moc"
