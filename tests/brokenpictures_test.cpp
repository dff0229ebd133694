// Broken, hostile and oversized picture files go through the real picture refresh: none may
// crash or hang it, none may take memory out of proportion, and a picture that cannot be
// shown leaves the one already held on the backdrop.

#include "shownimage.h"
#include "backdropsettings.h"
#include "form1.h"
#include "paintbackdrop.h"
#include "picturefile.h"

#include <QApplication>
#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QImageReader>
#include <QRegularExpression>
#include <QTest>
#include <QtEndian>

#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <ctime>
#include <memory>
#include <thread>

namespace {

const QSize Screen(1024, 768);

// How much one refresh may raise the process's peak resident memory. The bombs below declare
// 60000 x 60000 pixels, 14 GB once decoded, and the decoder itself may be allowed up to 1 GiB;
// the largest honest picture here (6000 x 6000) decodes to 144 MB before it is cut to the
// screen. 384 MiB holds that with room for a sanitizer's overhead and is far below the others.
constexpr qint64 PeakGrowthBoundMiB = 384;

// How much processor time one refresh may take. None of the files here takes more than a
// few milliseconds; files that cost far more than their size justifies took tens of seconds.
constexpr qint64 CpuBoundMs = 2000;

const QString GdkPixbufImages = QStringLiteral("/usr/libexec/installed-tests/gdk-pixbuf/test-images");
const QString AflImages = QStringLiteral("/usr/share/doc/afl++-doc/afl/testcases/images");

qint64 residentKiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : 0;
}

// Linux resets the peak that getrusage reports to the current size when asked through
// clear_refs. Where it cannot, the peak stays the process's lifetime peak: larger, never smaller.
void resetPeak()
{
    if (FILE *f = std::fopen("/proc/self/clear_refs", "w")) {
        std::fputs("5", f);
        std::fclose(f);
    }
}

qint64 peakKiB()
{
    rusage usage {};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

struct Refresh
{
    QByteArrayList stderrLines;
    qint64 peakGrowthMiB = 0;
    qint64 cpuMs = 0;
};

// One picture refresh with the settings as they are, its stderr and its peak memory captured.
// Qt's own warnings go to the test log, not to fd 2: what lands there is the program's report,
// or text a library writes straight to fd 2.
Refresh refresh()
{
    Refresh result;
    std::FILE *captured = std::tmpfile();
    if (!captured)
        qFatal("no temporary file for stderr");
    std::fflush(stderr);
    const int savedStderr = dup(2);
    dup2(fileno(captured), 2);

    const qint64 before = residentKiB();
    resetPeak();
    const std::clock_t cpuBefore = std::clock();
    form1->paintBackdrop();
    result.cpuMs = qint64(std::clock() - cpuBefore) * 1000 / CLOCKS_PER_SEC;
    result.peakGrowthMiB = (peakKiB() - before) / 1024;

    std::fflush(stderr);
    dup2(savedStderr, 2);
    close(savedStderr);
    std::rewind(captured);
    QByteArray text;
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, captured)) > 0;)
        text.append(buffer, qsizetype(n));
    std::fclose(captured);
    for (const QByteArray &line : text.split('\n'))
        if (!line.isEmpty())
            result.stderrLines << line;
    return result;
}

// What the backdrop shows and holds, to tell whether a refresh changed it.
struct Shown
{
    QImage held;
    QImage backdrop;
};

Shown shown()
{
    return { form1->Picture1.picture().copy(), shownImage(*form1).copy() };
}

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

QByteArray le16(int v) { QByteArray b(2, 0); qToLittleEndian<quint16>(quint16(v), b.data()); return b; }
QByteArray le32(qint64 v) { QByteArray b(4, 0); qToLittleEndian<quint32>(quint32(v), b.data()); return b; }
QByteArray be32(qint64 v) { QByteArray b(4, 0); qToBigEndian<quint32>(quint32(v), b.data()); return b; }

QByteArray bmpHeader(int width, int height, qint64 fileSize)
{
    return "BM" + le32(fileSize) + le32(0) + le32(54)
            + le32(40) + le32(width) + le32(height) + le16(1) + le16(24) + le32(0)
            + le32(0) + le32(2835) + le32(2835) + le32(0) + le32(0);
}

// A BMP whose header claims width x height, followed by only `bytes` bytes of pixels.
QByteArray bmpClaiming(int width, int height, int bytes)
{
    return bmpHeader(width, height, 54 + bytes) + QByteArray(bytes, '\x40');
}

// A GIF whose screen and only frame claim width x height, with one tiny code block.
QByteArray gifClaiming(int width, int height)
{
    return "GIF89a" + le16(width) + le16(height) + QByteArray("\x80\x00\x00", 3)
            + QByteArray("\x00\x00\x00\xff\xff\xff", 6)
            + ',' + le16(0) + le16(0) + le16(width) + le16(height) + '\0'
            + QByteArray("\x02\x02\x4c\x01\x00", 5) + ';';
}

QByteArray encoded(const QImage &image, const char *format)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, format);
    return bytes;
}

// A real small JPEG with its frame header rewritten to claim width x height.
QByteArray jpegClaiming(int width, int height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray bytes = encoded(small, "jpeg");
    const int sof = bytes.indexOf(QByteArray("\xff\xc0", 2));
    if (sof < 0)
        qFatal("no baseline frame header in Qt's JPEG");
    qToBigEndian<quint16>(quint16(height), bytes.data() + sof + 5);
    qToBigEndian<quint16>(quint16(width), bytes.data() + sof + 7);
    return bytes;
}

quint32 crc32(const QByteArray &bytes)
{
    quint32 crc = 0xffffffff;
    for (const char c : bytes) {
        crc ^= uchar(c);
        for (int k = 0; k < 8; ++k)
            crc = (crc >> 1) ^ (0xedb88320 & (0 - (crc & 1)));
    }
    return ~crc;
}

QByteArray pngChunk(const QByteArray &type, const QByteArray &data)
{
    return be32(data.size()) + type + data + be32(crc32(type + data));
}

// A real small PNG with its header rewritten (and its checksum made right) to claim width x height.
QByteArray pngClaiming(int width, int height)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    QByteArray bytes = encoded(small, "png");
    qToBigEndian<quint32>(quint32(width), bytes.data() + 16);
    qToBigEndian<quint32>(quint32(height), bytes.data() + 20);
    qToBigEndian<quint32>(crc32(bytes.mid(12, 17)), bytes.data() + 29);
    return bytes;
}

// An icon whose directory entries all point at one picture, a PNG, and say "256 x 256" (a
// size byte of 0).
QByteArray iconHolding(const QByteArray &png, int entries = 1)
{
    QByteArray icon = le16(0) + le16(1) + le16(entries);
    for (int i = 0; i < entries; ++i)
        icon += QByteArray("\x00\x00\x00\x00", 4) + le16(1) + le16(32) + le32(png.size()) + le32(6 + 16 * entries);
    return icon + png;
}

const QByteArray PngSignature("\x89PNG\r\n\x1a\n", 8);

// An icon whose directory says "256 x 256" (a size byte of 0) but whose embedded PNG is a
// one-bit size x size picture of stripes: a few dozen kilobytes that unpack to size² pixels.
QByteArray iconWithPngOf(int size)
{
    const int rowBytes = 1 + (size + 7) / 8;
    QByteArray row(rowBytes, '\x55');
    row[0] = 0; // no row filter
    QByteArray raw;
    raw.reserve(qsizetype(rowBytes) * size);
    for (int y = 0; y < size; ++y)
        raw += row;
    const QByteArray zlibStream = qCompress(raw, 9).mid(4); // without Qt's length prefix
    const QByteArray png = PngSignature
            + pngChunk("IHDR", be32(size) + be32(size) + QByteArray("\x01\x00\x00\x00\x00", 5))
            + pngChunk("IDAT", zlibStream) + pngChunk("IEND", QByteArray());
    return iconHolding(png);
}

// A real small PNG with a text chunk after its header that claims `length` bytes, of which
// the file holds a few.
QByteArray pngWithTextClaiming(quint32 length)
{
    QImage small(16, 16, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    const QByteArray bytes = encoded(small, "png");
    const int afterHeader = 8 + 12 + 13;
    return bytes.left(afterHeader) + be32(length) + "tEXt" + "Comment" + '\0' + "hello" + bytes.mid(afterHeader);
}

// A real small PNG with `count` empty chunks after its header, of a kind libpng passes over.
QByteArray pngWithEmptyChunks(int count)
{
    QImage small(1, 1, QImage::Format_RGB32);
    small.fill(Qt::darkCyan);
    const QByteArray bytes = encoded(small, "png");
    const int afterHeader = 8 + 12 + 13;
    return bytes.left(afterHeader) + pngChunk("emPt", QByteArray()).repeated(count) + bytes.mid(afterHeader);
}

// An icon of `entries` PNGs that overlap: each is a signature and one chunk that leaps over
// the rest into a chain of `chunks` empty chunks, which all of them share.
QByteArray iconOfOverlappingPngs(int entries, int chunks)
{
    const qint64 first = 6 + 16 * entries;
    // Each PNG takes 16 bytes up to its leap; the last one's leap lands 4 bytes on, past its checksum.
    const qint64 chain = first + 16 * entries + 4;
    const qint64 end = chain + 12 * (chunks + 1);
    QByteArray directory = le16(0) + le16(1) + le16(entries);
    QByteArray pngs;
    for (int i = 0; i < entries; ++i) {
        const qint64 at = first + 16 * i;
        directory += QByteArray("\x00\x00\x00\x00", 4) + le16(1) + le16(32) + le32(end - at) + le32(at);
        pngs += PngSignature + be32(chain - (at + 20)) + "leAp";
    }
    return directory + pngs + QByteArray(4, '\0') + pngChunk("emPt", QByteArray()).repeated(chunks)
            + pngChunk("IEND", QByteArray());
}

// The large picture: 500-pixel squares, each of its own colour.
constexpr int LargeSide = 6000;
constexpr int Square = 500;

QRgb squareColour(int column, int row)
{
    return qRgb(20 * column + 10, 20 * row + 10, 255 - 10 * (column + row));
}

// Written a row at a time, so the test itself never holds the decoded picture.
void writeLargeBmp(const QString &path)
{
    QFile file(path);
    const qint64 rowBytes = qint64(LargeSide) * 3;
    if (!file.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    file.write(bmpHeader(LargeSide, LargeSide, 54 + rowBytes * LargeSide));
    for (int y = LargeSide - 1; y >= 0; --y) { // bottom row first
        QByteArray row(rowBytes, 0);
        for (int x = 0; x < LargeSide; ++x) {
            const QRgb c = squareColour(x / Square, y / Square);
            row[3 * x] = char(qBlue(c));
            row[3 * x + 1] = char(qGreen(c));
            row[3 * x + 2] = char(qRed(c));
        }
        file.write(row);
    }
    if (!file.flush())
        qFatal("cannot write %s", qPrintable(path));
}

// The program's own reports; anything else on stderr comes from a library.
QByteArrayList programLines(const QByteArrayList &lines)
{
    QByteArrayList ours;
    for (const QByteArray &line : lines)
        if (line.startsWith("moodbackdrop: "))
            ours << line;
    return ours;
}

// Broken PNGs on which libpng prints "libpng error: ..." itself, beside the program's report.
const QStringList LibpngSpeaksUp = { "invalid.1.png", "invalid.2.png", "invalid.3.png", "invalid.4.png" };

QString describePixel(int x, int y, QRgb actual, QRgb expected)
{
    return QString("pixel (%1, %2) is #%3, expected #%4")
            .arg(x).arg(y).arg(actual & 0xffffff, 6, 16, QChar('0')).arg(expected & 0xffffff, 6, 16, QChar('0'));
}

} // namespace

class BrokenPicturesTest : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void hostileFile_data();
    void hostileFile();
    void notARegularFile_data();
    void notARegularFile();
    void decompressionBomb_data();
    void decompressionBomb();
    void largerThanScreen_data();
    void largerThanScreen();
    void awkwardNames_data();
    void awkwardNames();
    void swappedForFifoAfterLookUp();
    void growingWhileRead();

private:
    // Holds the known good picture in the given mode and returns what that shows.
    Shown holdGoodPicture(bool stretched);
    void verifyKept(const Shown &before);

    QTemporaryDir m_dir;
    std::unique_ptr<Form1> m_form;
    QString m_good;
    QString m_large;
};

void BrokenPicturesTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    QCOMPARE(QGuiApplication::primaryScreen()->size(), Screen);
    m_form = std::make_unique<Form1>();

    // 7 x 5 pixels, each different, so a kept picture cannot be mistaken for another.
    QImage good(7, 5, QImage::Format_RGB32);
    for (int y = 0; y < good.height(); ++y)
        for (int x = 0; x < good.width(); ++x)
            good.setPixel(x, y, qRgb(30 * x + 15, 40 * y + 20, 200 - 5 * (x + y)));
    m_good = m_dir.filePath("good.png");
    QVERIFY(good.save(m_good));

    m_large = m_dir.filePath("large.bmp");
    writeLargeBmp(m_large);
}

void BrokenPicturesTest::cleanupTestCase()
{
    m_form.reset();
}

Shown BrokenPicturesTest::holdGoodPicture(bool stretched)
{
    Settings.FileName = m_good;
    Settings.DrawMode = stretched ? 1 : 0;
    const Refresh r = refresh();
    if (!r.stderrLines.isEmpty() || form1->Picture1.picture().size() != QSize(7, 5))
        qFatal("the known good picture %s did not load", qPrintable(m_good));
    return shown();
}

void BrokenPicturesTest::verifyKept(const Shown &before)
{
    const Shown after = shown();
    QVERIFY2(after.held == before.held, "the held picture changed");
    QVERIFY2(after.backdrop == before.backdrop, "the backdrop changed");
}

void BrokenPicturesTest::hostileFile_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<bool>("stretched");
    QTest::addColumn<QString>("missing");

    const QStringList folders = {
        GdkPixbufImages + "/fail",
        GdkPixbufImages + "/randomly-modified",
        AflImages + "/bmp",
        AflImages + "/gif",
        AflImages + "/ico",
        AflImages + "/jpeg",
        AflImages + "/tiff",
        AflImages + "/webp",
    };
    for (const QString &folder : folders) {
        const QDir dir(folder);
        if (!dir.exists()) {
            QTest::newRow(qPrintable("missing " + folder)) << QString() << false << folder;
            continue;
        }
        const QString label = dir.dirName() == "fail" || dir.dirName() == "randomly-modified"
                ? dir.dirName() : "afl-" + dir.dirName();
        for (const QString &name : dir.entryList(QDir::Files, QDir::Name)) {
            for (const bool stretched : { false, true })
                QTest::newRow(qPrintable(label + "/" + name + (stretched ? " stretched" : " tiled")))
                        << dir.filePath(name) << stretched << QString();
        }
    }

    const auto row = [this](const char *tag, const QString &name, const QByteArray &bytes) {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        QTest::newRow(tag) << path << false << QString();
    };
    // Half a megabyte each, in which the PNG check once walked the same 40000 chunks for every
    // entry: 40 s of processor time.
    row("icon of 4000 entries for one png of 40000 empty chunks", "shared.ico",
        iconHolding(pngWithEmptyChunks(40000), 4000));
    row("icon of 4000 pngs overlapping in 40000 empty chunks", "overlapping.ico",
        iconOfOverlappingPngs(4000, 40000));
}

void BrokenPicturesTest::hostileFile()
{
    QFETCH(QString, file);
    QFETCH(bool, stretched);
    QFETCH(QString, missing);
    if (!missing.isEmpty())
        QSKIP(qPrintable(missing + " is missing: install gdk-pixbuf-tests and afl++-doc (scripts/install-deps.sh)"));

    // What Qt's own reader makes of the file, apart from the program: the outcome expected.
    QImageReader reader(file);
    const bool readable = !reader.read().isNull();

    const Shown before = holdGoodPicture(stretched);
    Settings.FileName = file;
    const Refresh r = refresh();

    QVERIFY2(r.peakGrowthMiB <= PeakGrowthBoundMiB,
             qPrintable(QString("peak memory grew by %1 MiB").arg(r.peakGrowthMiB)));
    QVERIFY2(r.cpuMs <= CpuBoundMs, qPrintable(QString("the refresh took %1 ms of processor time").arg(r.cpuMs)));
    const QByteArrayList ours = programLines(r.stderrLines);
    QVERIFY2(ours.size() == (readable ? 0 : 1),
             qPrintable(QString("Qt's reader %1 it, the program %2 it: %3")
                                .arg(readable ? "reads" : "refuses", ours.isEmpty() ? "shows" : "refuses",
                                     QString::fromLocal8Bit(ours.join(" | ")))));
    QVERIFY2(ours.size() <= 1, ours.join("\n").constData());
    // libpng writes a line of its own before ours; nothing else may.
    if (!LibpngSpeaksUp.contains(QFileInfo(file).fileName()))
        QVERIFY2(r.stderrLines == ours, r.stderrLines.join("\n").constData());
    if (ours.size() == 1) {
        // Refused: the report names the file, and the backdrop is as it was.
        QVERIFY2(ours[0].contains(QFile::encodeName(file)), ours[0].constData());
        verifyKept(before);
    } else {
        // Shown: whatever Qt made of it replaced the known picture, and a tile shows it from the corner.
        const QImage &held = form1->Picture1.picture();
        QVERIFY(!held.isNull());
        QVERIFY2(held != before.held, "a picture said to be shown is not held");
        if (!stretched) {
            const QRect corner(QPoint(0, 0), held.size().boundedTo(Screen));
            QCOMPARE(shownImage(*form1).copy(corner), held.copy(corner));
        }
    }
}

void BrokenPicturesTest::notARegularFile_data()
{
    QTest::addColumn<QString>("file");

    // Opening a FIFO for reading waits for a writer: if the refresh opened it, this would hang.
    const QString fifo = m_dir.filePath("fifo.png");
    QVERIFY(::mkfifo(QFile::encodeName(fifo).constData(), 0600) == 0);
    const QString zeroLink = m_dir.filePath("zero.bmp");
    QVERIFY(QFile::link("/dev/zero", zeroLink));

    QTest::newRow("fifo") << fifo;
    QTest::newRow("directory") << m_dir.path();
    QTest::newRow("/dev/zero") << QStringLiteral("/dev/zero");
    QTest::newRow("link to /dev/zero") << zeroLink;
}

void BrokenPicturesTest::notARegularFile()
{
    QFETCH(QString, file);
    for (const bool stretched : { false, true }) {
        const Shown before = holdGoodPicture(stretched);
        Settings.FileName = file;
        const Refresh r = refresh();
        QVERIFY2(r.peakGrowthMiB <= PeakGrowthBoundMiB,
                 qPrintable(QString("peak memory grew by %1 MiB").arg(r.peakGrowthMiB)));
        // Counts as absent: the picture held stays on the backdrop.
        verifyKept(before);
    }
}

void BrokenPicturesTest::decompressionBomb_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("declared");

    const auto row = [this](const char *tag, const QString &name, const QByteArray &bytes, const QByteArray &declared) {
        const QString path = m_dir.filePath(name);
        writeFile(path, bytes);
        QTest::newRow(tag) << path << declared;
    };
    // Qt's BMP reader refuses a header this large itself, so no size reaches the program.
    row("bmp 60000 x 60000", "bomb60000.bmp", bmpClaiming(60000, 60000, 64), QByteArray());
    row("bmp 16000 x 16000", "bomb16000.bmp", bmpClaiming(16000, 16000, 64), "16000");
    row("gif 60000 x 60000", "bomb.gif", gifClaiming(60000, 60000), "60000");
    row("jpeg 60000 x 60000", "bomb.jpg", jpegClaiming(60000, 60000), "60000");
    row("png 60000 x 60000", "bomb.png", pngClaiming(60000, 60000), "60000");
    // Large enough a file for its pixel count, yet 1.6 GB once decoded.
    row("jpeg 20000 x 20000 in 512 KB", "big.jpg", jpegClaiming(20000, 20000) + QByteArray(512 * 1024, '\0'), "20000");
    // The directory entry claims 256 x 256; the PNG inside unpacks to 16000 x 16000. The
    // decoder's memory limit, set from the file's size, stops it before a size is named.
    row("icon hiding a 16000 x 16000 png", "bomb.ico", iconWithPngOf(16000), QByteArray());
    // Found by fuzzing: libpng takes (and clears) the memory a text chunk claims before it
    // reads it, here 1.8 GB, also for a PNG inside an icon.
    row("png with a text chunk claiming 1.8 GB", "text.png", pngWithTextClaiming(0x6c000019), QByteArray());
    row("icon holding that png", "text.ico", iconHolding(pngWithTextClaiming(0x6c000019)), QByteArray());
    // Found by fuzzing: a GIF that claims 0 x 2000 and decodes to 65535 x 2000, and one whose
    // 1 x 1 frame sits on a 16129 x 8961 canvas.
    row("gif claiming an empty size", "empty.gif", QByteArray::fromBase64(
            "R0lGODlh///QB/AAAAAHAP///ywAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAgACAAQMAhABADsAAAEAAAAAAA=="),
        QByteArray());
    row("gif frame on a huge canvas", "canvas.gif", QByteArray::fromBase64("R0lGODlhAT8BI/AAAAAAAP///ywAAAAAAQABAAACAkwBADs="),
        QByteArray());
}

void BrokenPicturesTest::decompressionBomb()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, declared);

    const Shown before = holdGoodPicture(false);
    Settings.FileName = file;
    const Refresh r = refresh();

    QVERIFY2(r.peakGrowthMiB <= PeakGrowthBoundMiB,
             qPrintable(QString("peak memory grew by %1 MiB").arg(r.peakGrowthMiB)));
    QVERIFY2(r.stderrLines.size() == 1,
             qPrintable(QString("%1 lines on stderr: %2").arg(r.stderrLines.size()).arg(r.stderrLines.join(" | "))));
    const QByteArray &line = r.stderrLines[0];
    const QByteArray name = QFile::encodeName(file);
    QVERIFY2(line.contains(name), line.constData());
    // A reason follows the name: the size the file claims, where the reader got as far as that.
    const QByteArray reason = line.mid(line.indexOf(name) + name.size());
    QVERIFY2(reason.size() > 8, line.constData());
    // Where the reader stops before it has a size, the reason names none.
    if (declared.isEmpty())
        QVERIFY2(!QRegularExpression("\\d+ ?[x×] ?\\d+").match(QString::fromUtf8(reason)).hasMatch(), line.constData());
    else
        QVERIFY2(reason.contains(declared), line.constData());
    verifyKept(before);
}

void BrokenPicturesTest::largerThanScreen_data()
{
    QTest::addColumn<bool>("stretched");
    QTest::newRow("tiled") << false;
    QTest::newRow("stretched") << true;
}

void BrokenPicturesTest::largerThanScreen()
{
    QFETCH(bool, stretched);

    holdGoodPicture(stretched);
    Settings.FileName = m_large;
    const Refresh r = refresh();

    QVERIFY2(r.stderrLines.isEmpty(), r.stderrLines.join("\n").constData());
    QVERIFY2(r.peakGrowthMiB <= PeakGrowthBoundMiB,
             qPrintable(QString("peak memory grew by %1 MiB").arg(r.peakGrowthMiB)));
    const QImage screen = shownImage(*form1);
    QCOMPARE(screen.size(), Screen);
    if (!stretched) {
        // Tiled: the picture's own top-left 1024 x 768 pixels, unscaled.
        for (int y = 0; y < Screen.height(); ++y)
            for (int x = 0; x < Screen.width(); ++x) {
                const QRgb expected = squareColour(x / Square, y / Square);
                if (screen.pixel(x, y) != expected)
                    QFAIL(qPrintable(describePixel(x, y, screen.pixel(x, y), expected)));
            }
    } else {
        // Stretched: all 12 x 12 squares, each at its scaled place; the middle of a square lies
        // tens of screen pixels from its edges, beyond the reach of any scaling filter.
        const int squares = LargeSide / Square;
        for (int row = 0; row < squares; ++row)
            for (int column = 0; column < squares; ++column) {
                const int x = (column * Square + Square / 2) * Screen.width() / LargeSide;
                const int y = (row * Square + Square / 2) * Screen.height() / LargeSide;
                const QRgb expected = squareColour(column, row);
                if (screen.pixel(x, y) != expected)
                    QFAIL(qPrintable(describePixel(x, y, screen.pixel(x, y), expected)));
            }
    }
}

QTEST_MAIN(BrokenPicturesTest)
#include "brokenpictures_test.moc"

void BrokenPicturesTest::awkwardNames_data()
{
    QTest::addColumn<QString>("file");
    QTest::addColumn<QByteArray>("reported"); // what the one stderr line says; empty for none

    QTest::newRow("longer than the system allows") << "/" + QString(5000, 'p') + ".bmp" << QByteArray("too long");
    const QString newline = m_dir.filePath("two\nlines.bmp");
    writeFile(newline, "BM not really a bitmap");
    QTest::newRow("newline in the name") << newline << QByteArray("two\\x0alines.bmp");
    // A name whose bytes are no UTF-8 cannot be named in the program's text: it is absent.
    const QByteArray raw = QFile::encodeName(m_dir.path()) + "/\xff\xfe.png";
    QFile good(m_good);
    QVERIFY(good.open(QIODevice::ReadOnly));
    const QByteArray bytes = good.readAll();
    FILE *copy = std::fopen(raw.constData(), "wb");
    QVERIFY(copy && std::fwrite(bytes.constData(), 1, size_t(bytes.size()), copy) == size_t(bytes.size()));
    std::fclose(copy);
    QTest::newRow("not UTF-8 on disk") << QFile::decodeName(raw) << QByteArray();
}

void BrokenPicturesTest::awkwardNames()
{
    QFETCH(QString, file);
    QFETCH(QByteArray, reported);
    for (const bool stretched : { false, true }) {
        const Shown before = holdGoodPicture(stretched);
        Settings.FileName = file;
        const Refresh r = refresh();
        verifyKept(before);
        if (reported.isEmpty()) {
            QVERIFY2(r.stderrLines.isEmpty(), r.stderrLines.join("\n").constData());
        } else {
            QCOMPARE(r.stderrLines.size(), 1);
            QVERIFY2(r.stderrLines[0].contains(reported), r.stderrLines[0].constData());
        }
    }
}

void BrokenPicturesTest::swappedForFifoAfterLookUp()
{
    // The name is looked up, then opened: a FIFO put in its place in between must not block.
    const QString name = m_dir.filePath("swapped.bmp");
    QVERIFY(QFile::copy(m_good, name));
    QString unreachable;
    QVERIFY(Platform::isRegularFile(name, &unreachable));
    QVERIFY(QFile::remove(name));
    QVERIFY(::mkfifo(QFile::encodeName(name).constData(), 0600) == 0);
    QFile file;
    QString error;
    QVERIFY(!Platform::openRegularFile(name, file, &error));
    QVERIFY2(error.contains("regular"), qPrintable(error));
    QVERIFY(!file.isOpen());

    // Removed in between: a failure of its own, with its own reason.
    const QString removed = m_dir.filePath("removed.bmp");
    QVERIFY(QFile::copy(m_good, removed));
    QVERIFY(Platform::isRegularFile(removed, &unreachable));
    QVERIFY(QFile::remove(removed));
    error.clear();
    QVERIFY(!Platform::openRegularFile(removed, file, &error));
    QVERIFY2(!error.isEmpty() && !error.contains("regular"), qPrintable(error));
}

void BrokenPicturesTest::growingWhileRead()
{
    // Another program keeps appending to the picture while it is refreshed again and again.
    const QString path = m_dir.filePath("growing.png");
    QVERIFY(QFile::copy(m_good, path));
    std::atomic<bool> stop = false;
    enum { Opening, Opened, NotOpened };
    std::atomic<int> open = Opening;
    std::atomic<int> chunks = 0;
    std::thread writer([&] {
        QFile file(path);
        open = file.open(QIODevice::Append) ? Opened : NotOpened;
        if (open == NotOpened)
            return;
        const QByteArray chunk(64 * 1024, '\x5a');
        for (int i = 0; i < 2000 && !stop; ++i) {
            if (file.write(chunk) == chunk.size() && file.flush())
                ++chunks;
        }
    });
    // The picture grows under the first refresh already.
    const bool writing = QTest::qWaitFor([&] { return chunks > 0 || open == NotOpened; }, 10000);
    if (!writing || open != Opened) {
        stop = true;
        writer.join();
        QFAIL(open == NotOpened ? "the writer could not open the picture" : "the writer never wrote");
    }
    for (int i = 0; i < 20; ++i) {
        Settings.FileName = path;
        Settings.DrawMode = i % 2;
        const Refresh r = refresh();
        QVERIFY2(r.peakGrowthMiB <= PeakGrowthBoundMiB, qPrintable(QString("peak memory grew by %1 MiB").arg(r.peakGrowthMiB)));
        QCOMPARE(form1->Picture1.picture().size(), QSize(7, 5));
    }
    stop = true;
    writer.join();
}
