// A long run of the real program as a user has it: on a private Xvfb with openbox, next to a
// "game" window, with the keeper lowering the backdrop every 50 ms. The settings dialog is
// opened (right click) and closed with OK a thousand times, from outside, with the pointer and
// the keyboard: each time another picture typed into the file name box, one colour bar moved
// by one step (an arrow clicked, or the keyboard), and tiling switched with stretching.
//
// What it measures, from /proc:
//   - the program's resident memory (VmRSS) after the first 100 OKs and at the end: the end
//     may be at most 5 % above, or memory is leaking or piling up;
//   - its open file descriptors at the same two points: they may not grow;
//   - its CPU time (utime + stime, all threads) in a minute of idling before the OKs and
//     again after them, scaled to seconds per hour: what the keeper costs while nobody
//     touches the program; and the CPU per hour over the whole run.
// Every OK is checked in the store file (picture, colour and mode as set), and the screen is
// compared with the picture and mode now and then, so the figures are those of OKs that
// really happened.
//
//   bench_soak                        1000 cycles every 0.6 s, 60 s idle before and after
//   --cycles N --period-ms MS --idle-seconds S --checkpoint N
//   --csv FILE                        one line of memory, descriptors and CPU after every OK
//   --program PATH                    another build of the program
//   --env NAME=VALUE                  for the program alone (e.g. a heaptrack preload)
//   --plain-malloc                    glibc's allocator as it comes (see FixedMmapThreshold)
//
// Exit status: 0 when memory and descriptors held, 1 when either criterion failed, 2 when the
// run itself failed (no X session, the program ended, OKs that did not take).
#include "xsession.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageWriter>
#include <QTemporaryDir>
#include <QTextStream>
#include <QThread>

#include <X11/keysym.h>

#include <algorithm>
#include <array>
#include <cstdarg>
#include <cstdio>
#include <dirent.h>
#include <optional>
#include <unistd.h>

namespace {

const QString Application = QStringLiteral("Moodbackdrop");
const QByteArray WindowClass = "moodbackdrop";
const QString Caption = QStringLiteral("Moodbackdrop v1.5 設定");

constexpr int ScreenWidth = XSession::ScreenWidth;
constexpr int ScreenHeight = XSession::ScreenHeight;

// The game sits right of the dialog; the backdrop is clicked away from both.
const QRect GameRect(600, 440, 320, 240);
const QPoint OnBackdrop(960, 60);

// The dialog's fixed layout in its client coordinates (392 x 300).
const QSize DialogSize(392, 300);
const QPoint Swatch(48, 76);          // the 49 x 41 colour preview at (24, 56)
const QPoint FileNameBox(200, 164);   // 353 x 24 at (24, 152)
const QPoint TileOption(152, 200);    // 233 x 17 at (144, 192)
const QPoint StretchOption(152, 224); // 233 x 17 at (144, 216)
const QPoint OkButton(340, 276);      // 89 x 41 at (296, 256)
// The red, green and blue bars are 209 x 17 at x 168 and y 32, 64 and 96, an arrow at each end.
QPoint barArrow(int bar, bool right)
{
    return QPoint(right ? 168 + 209 - 6 : 168 + 5, 32 + 32 * bar + 8);
}

// Only run out when something is broken.
constexpr int Bound = 10000;
// After the checkpoints' OKs, a pause before memory is read: the repaint is done and
// whatever Qt frees late has been freed.
constexpr int SettleMs = 1000;
constexpr double RssLimit = 1.05;
// glibc's allocator by default raises its mmap threshold to the largest block freed so far, so
// the decoded pictures (megabytes each) soon come from the heap, whose top it gives back only
// now and then: the program's resident memory then swings by 10 MB or more from one OK to the
// next with nothing leaking, and one reading after 100 OKs and one at the end compare by
// chance. A fixed threshold (glibc's own starting value) keeps every large block mapped for
// itself and returned when freed, so what stays resident is what the program holds.
constexpr char FixedMmapThreshold[] = "glibc.malloc.mmap_threshold=131072";
// With the fixed threshold the resident memory after each OK lies within a few KiB of a line;
// a slope above this says the program holds on to something from every OK.
constexpr double TrendNoteKiB = 256;
// A cycle that fails is cancelled and the run goes on; this many end it.
constexpr int MaxFailures = 10;
// The screen is compared every this many cycles: prime to the ten-cycle round of pictures and
// modes, so that over the run every picture is seen in both modes.
constexpr int ScreenEvery = 7;

// ---- the program from /proc ---------------------------------------------------------------

QByteArray readProc(const QString &name)
{
    QFile file(name);
    // /proc files report size 0: read until the end.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A field of /proc/PID/status in KiB, such as "VmRSS"; -1 when absent.
qint64 statusKiB(qint64 pid, const QByteArray &field)
{
    const QByteArray key = field + ':';
    for (const QByteArray &line : readProc(QStringLiteral("/proc/%1/status").arg(pid)).split('\n'))
        if (line.startsWith(key))
            return line.mid(key.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

int openFds(qint64 pid)
{
    DIR *folder = opendir(QStringLiteral("/proc/%1/fd").arg(pid).toLatin1().constData());
    if (!folder)
        return -1;
    int count = 0;
    while (const dirent *entry = readdir(folder))
        if (entry->d_name[0] != '.')
            ++count;
    closedir(folder);
    return count;
}

// utime + stime of every thread, in seconds: fields 14 and 15 of /proc/PID/stat, counted after
// the command name, which may itself hold spaces and parentheses.
double cpuSeconds(qint64 pid)
{
    const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
    const int end = stat.lastIndexOf(')');
    if (end < 0)
        return -1;
    const QList<QByteArray> fields = stat.mid(end + 2).split(' ');
    if (fields.size() < 13)
        return -1;
    return double(fields[11].toLongLong() + fields[12].toLongLong()) / double(sysconf(_SC_CLK_TCK));
}

// The scheduler's own count of each thread's time on a CPU, in seconds: the same time as
// cpuSeconds() without its 10 ms steps, which matter for an idle minute, and thread by thread.
using ThreadTimes = QHash<qint64, double>;
ThreadTimes threadTimes(qint64 pid)
{
    ThreadTimes times;
    const QDir tasks(QStringLiteral("/proc/%1/task").arg(pid));
    for (const QString &task : tasks.entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QByteArray stat = readProc(tasks.filePath(task) + QStringLiteral("/schedstat"));
        if (!stat.isEmpty())
            times.insert(task.toLongLong(), stat.split(' ').value(0).toDouble() / 1e9);
    }
    return times;
}

// The time the threads spent between two counts. A thread that ended meanwhile (Qt's pool
// threads end after half a minute without work) takes its time with it: only the threads
// there at the end count, the new ones from zero.
struct Spent
{
    double main = 0;   // the GUI thread: the keeper, painting, the dialog
    double others = 0; // the X event reader, pool threads
    double total() const { return main + others; }
};
Spent spentBetween(const ThreadTimes &before, const ThreadTimes &after, qint64 pid)
{
    Spent spent;
    for (auto thread = after.cbegin(); thread != after.cend(); ++thread) {
        const double delta = thread.value() - before.value(thread.key(), 0);
        (thread.key() == pid ? spent.main : spent.others) += delta;
    }
    return spent;
}

// Our own children of that name: the session's X server and window manager.
qint64 childNamed(const QByteArray &name)
{
    const QString self = QString::number(getpid());
    for (const QString &entry : QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        bool number = false;
        const qint64 pid = entry.toLongLong(&number);
        if (!number)
            continue;
        const QByteArray stat = readProc(QStringLiteral("/proc/%1/stat").arg(pid));
        const int open = stat.indexOf('(');
        const int close = stat.lastIndexOf(')');
        if (open < 0 || close < open || stat.mid(open + 1, close - open - 1) != name)
            continue;
        // After ")": state, then the parent's pid.
        if (stat.mid(close + 2).split(' ').value(1) == self.toLatin1())
            return pid;
    }
    return -1;
}

struct Sample
{
    double wall = 0; // seconds into the run
    qint64 rss = -1; // KiB, VmRSS: the sum of the next three
    qint64 anon = -1;  // the heap and other private memory
    qint64 file = -1;  // mapped files: libraries, fonts
    qint64 shmem = -1; // shared memory: the X backing stores
    qint64 peak = -1;  // VmHWM: the most VmRSS has been
    int fds = -1;
    double cpu = -1;  // s, from /proc/PID/stat
};

// ---- pictures -----------------------------------------------------------------------------

// Each picture is four solid quadrants in colours of its own, so a picture left over from an
// earlier OK never passes for the one set now, and both the tiles and a stretched picture can
// be checked on the screen.
struct Picture
{
    QString path;
    QSize size;
    std::array<QRgb, 4> colours; // top left, top right, bottom left, bottom right
    bool lossy = false;

    QRgb colour(bool right, bool bottom) const { return colours[(bottom ? 2 : 0) + (right ? 1 : 0)]; }
    int quadrant(int x, int y) const { return (y >= size.height() / 2 ? 2 : 0) + (x >= size.width() / 2 ? 1 : 0); }
};

QImage quadrantImage(const Picture &picture, QImage::Format format)
{
    QImage image(picture.size, format);
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            image.setPixel(x, y, picture.colours[picture.quadrant(x, y)] | 0xff000000);
    return image;
}

// Qt reads GIF but does not write it: an uncompressed GIF89a of our own. Every pixel goes out
// as a literal 9-bit LZW code, with a clear code often enough that the decoder's table never
// outgrows 9 bits.
QByteArray gifBytes(const Picture &picture)
{
    QByteArray out("GIF89a");
    auto word = [&out](int value) {
        out.append(char(value & 0xff));
        out.append(char(value >> 8));
    };
    const int width = picture.size.width();
    const int height = picture.size.height();
    word(width);
    word(height);
    out.append(char(0xf7)); // a global table of 256 colours, 8 bits a channel
    out.append(char(0));    // background colour
    out.append(char(0));    // square pixels
    for (int index = 0; index < 256; ++index) {
        const QRgb colour = index < 4 ? picture.colours[size_t(index)] : 0;
        out.append(char(qRed(colour)));
        out.append(char(qGreen(colour)));
        out.append(char(qBlue(colour)));
    }
    out.append(char(0x2c)); // the image, the whole logical screen, not interlaced
    word(0);
    word(0);
    word(width);
    word(height);
    out.append(char(0));
    out.append(char(8)); // LZW minimum code size

    constexpr int Clear = 256;
    constexpr int End = 257;
    QByteArray data;
    quint32 bits = 0;
    int bitCount = 0;
    auto code = [&](int value) {
        bits |= quint32(value) << bitCount;
        bitCount += 9;
        while (bitCount >= 8) {
            data.append(char(bits & 0xff));
            bits >>= 8;
            bitCount -= 8;
        }
    };
    int sinceClear = 0;
    code(Clear);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            if (sinceClear == 250) {
                code(Clear);
                sinceClear = 0;
            }
            code(picture.quadrant(x, y));
            ++sinceClear;
        }
    }
    code(End);
    if (bitCount > 0)
        data.append(char(bits & 0xff));
    for (qsizetype at = 0; at < data.size(); at += 255) {
        const QByteArray block = data.mid(at, 255);
        out.append(char(block.size()));
        out.append(block);
    }
    out.append(char(0));    // no more blocks
    out.append(char(0x3b)); // trailer
    return out;
}

bool writePicture(const Picture &picture, QString *error)
{
    const QString suffix = QFileInfo(picture.path).suffix();
    if (suffix == QLatin1String("gif")) {
        QFile file(picture.path);
        if (file.open(QIODevice::WriteOnly) && file.write(gifBytes(picture)) > 0)
            return true;
        *error = file.errorString();
        return false;
    }
    // The icon goes out with an alpha channel (all opaque): the program's path for pictures
    // that could have transparent parts.
    const QImage image = quadrantImage(picture, suffix == QLatin1String("ico") ? QImage::Format_ARGB32
                                                                               : QImage::Format_RGB32);
    QImageWriter writer(picture.path);
    if (picture.lossy)
        writer.setQuality(95);
    if (writer.write(image))
        return true;
    *error = writer.errorString();
    return false;
}

// ---- the screen ---------------------------------------------------------------------------

bool near(QRgb a, QRgb b, int tolerance)
{
    return qAbs(qRed(a) - qRed(b)) <= tolerance && qAbs(qGreen(a) - qGreen(b)) <= tolerance
            && qAbs(qBlue(a) - qBlue(b)) <= tolerance;
}

QString describe(QRgb colour)
{
    return QStringLiteral("(%1,%2,%3)").arg(qRed(colour)).arg(qGreen(colour)).arg(qBlue(colour));
}

// Whether screen shows picture tiled from the top-left corner, or stretched over the screen.
// Points near a quadrant's edge are left out where scaling blends or JPEG rings.
bool screenShows(const QImage &screen, const Picture &picture, bool stretched, const QRect &skip, QString *mismatch)
{
    if (screen.isNull()) {
        *mismatch = QStringLiteral("the screen could not be read");
        return false;
    }
    const int w = picture.size.width();
    const int h = picture.size.height();
    const int tolerance = picture.lossy ? 24 : 2;
    // Stretching blends over about one source pixel, magnified.
    const int stretchMargin = std::max({ ScreenWidth / w, ScreenHeight / h, 2 }) + 4;
    const int tileMargin = picture.lossy ? 8 : 0;
    QList<int> xs, ys;
    for (int x = 0; x < ScreenWidth; x += 31)
        xs.append(x);
    xs.append(ScreenWidth - 1);
    for (int y = 0; y < ScreenHeight; y += 29)
        ys.append(y);
    ys.append(ScreenHeight - 1);
    auto nearEdge = [](int at, int size, int margin) {
        const int half = size / 2;
        return margin > 0 && (at < margin || at >= size - margin || qAbs(at - half) < margin);
    };
    for (const int y : ys) {
        for (const int x : xs) {
            if (skip.contains(x, y))
                continue;
            QRgb want;
            if (stretched) {
                if (qAbs(x - ScreenWidth / 2) < stretchMargin || qAbs(y - ScreenHeight / 2) < stretchMargin)
                    continue;
                want = picture.colour(x >= ScreenWidth / 2, y >= ScreenHeight / 2);
            } else {
                // A picture larger than the screen is cut, not tiled: x % w is x.
                const int u = x % w;
                const int v = y % h;
                if (nearEdge(u, w, tileMargin) || nearEdge(v, h, tileMargin))
                    continue;
                want = picture.colours[size_t(picture.quadrant(u, v))];
            }
            const QRgb got = screen.pixel(x, y);
            if (!near(got, want, tolerance)) {
                *mismatch = QStringLiteral("at (%1,%2): %3, expected %4").arg(x).arg(y).arg(describe(got), describe(want));
                return false;
            }
        }
    }
    return true;
}

// ---- the store ----------------------------------------------------------------------------

struct Stored
{
    QString fileName;
    int backColor = -1;
    int drawMode = -1;
    bool operator==(const Stored &other) const
    {
        return fileName == other.fileName && backColor == other.backColor && drawMode == other.drawMode;
    }
};

Stored readStore(const QString &path)
{
    Stored stored;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return stored;
    for (const QByteArray &line : file.readAll().split('\n')) {
        const QByteArray value = line.mid(line.indexOf('=') + 1).trimmed();
        if (line.startsWith("FileName="))
            stored.fileName = QString::fromUtf8(value);
        else if (line.startsWith("BackColor="))
            stored.backColor = value.toInt();
        else if (line.startsWith("DrawMode="))
            stored.drawMode = value.toInt();
    }
    return stored;
}

QString describe(const Stored &stored)
{
    return QStringLiteral("FileName=%1 BackColor=%2 DrawMode=%3")
            .arg(stored.fileName).arg(stored.backColor).arg(stored.drawMode);
}

int pack(const std::array<int, 3> &rgb)
{
    return rgb[0] + 256 * rgb[1] + 65536 * rgb[2];
}

std::array<int, 3> unpack(int backColor)
{
    return { backColor & 0xff, (backColor >> 8) & 0xff, (backColor >> 16) & 0xff };
}

QByteArray storeText(const Stored &stored)
{
    return QStringLiteral("[Settings]\nFileName=%1\nBackColor=%2\nDrawMode=%3\n")
            .arg(stored.fileName).arg(stored.backColor).arg(stored.drawMode).toUtf8();
}

void pause(int ms)
{
    const QDeadlineTimer deadline(ms, Qt::PreciseTimer);
    while (!deadline.hasExpired()) {
        QCoreApplication::processEvents();
        QThread::msleep(std::clamp<qint64>(deadline.remainingTime(), 0, 20));
    }
}

// ---- the run ------------------------------------------------------------------------------

struct Options
{
    int cycles = 1000;
    int periodMs = 600;
    int idleSeconds = 60;
    int checkpoint = 100;
    QString csv;
    QString program;
    QStringList environment; // NAME=VALUE, for the program only
    bool plainMalloc = false;
};

class Soak
{
public:
    explicit Soak(const Options &options) : m_options(options) {}
    int run();

private:
    bool makePictures(QString *error);
    bool startSession(QString *error);
    bool programRuns() const;
    Sample sample() const;
    bool cycle(int index, QString *failure);
    bool openDialog(QString *failure);
    bool closeDialogCancelling();
    bool shown(xcb_window_t window);
    QRgb swatch();
    void clickOnDialog(QPoint client) { m_session->click(m_dialogOrigin + client, XCB_BUTTON_INDEX_1); }
    struct Idle
    {
        double seconds = 0, cpu = 0, server = 0, manager = 0;
        Spent run; // by the scheduler's count
        bool below = false;
    };
    Idle idle(const char *when);
    void log(const char *format, ...) const __attribute__((format(printf, 2, 3)));
    void trace(int cycle);

    Options m_options;
    QTemporaryDir m_folder;
    QList<Picture> m_pictures;
    std::unique_ptr<XSession> m_session;
    qint64 m_pid = -1;
    qint64 m_serverPid = -1;
    qint64 m_managerPid = -1;
    xcb_window_t m_game = XCB_WINDOW_NONE;
    xcb_window_t m_backdrop = XCB_WINDOW_NONE;
    xcb_window_t m_dialog = XCB_WINDOW_NONE;
    QPoint m_dialogOrigin;
    Stored m_expected; // what the store holds after the last OK
    QElapsedTimer m_clock;
    std::unique_ptr<QFile> m_csv;
    int m_screenChecks = 0;
    int m_screenPassed = 0;
    int m_keyboardSteps = 0;
    double m_busySeconds = 0;
    QList<QPair<int, qint64>> m_trend; // VmRSS after each OK from the checkpoint on
};

// Least squares: KiB per OK.
double slope(const QList<QPair<int, qint64>> &points)
{
    if (points.size() < 2)
        return 0;
    double sx = 0, sy = 0, sxx = 0, sxy = 0;
    for (const auto &[x, y] : points) {
        sx += x;
        sy += double(y);
        sxx += double(x) * x;
        sxy += double(x) * double(y);
    }
    const double n = double(points.size());
    const double d = n * sxx - sx * sx;
    return d == 0 ? 0 : (n * sxy - sx * sy) / d;
}

void Soak::log(const char *format, ...) const
{
    va_list arguments;
    va_start(arguments, format);
    std::printf("[%7.1f s] ", m_clock.isValid() ? m_clock.elapsed() / 1000.0 : 0.0);
    std::vprintf(format, arguments);
    std::printf("\n");
    std::fflush(stdout);
    va_end(arguments);
}

bool Soak::makePictures(QString *error)
{
    if (!m_folder.isValid()) {
        *error = m_folder.errorString();
        return false;
    }
    auto add = [&](const char *name, QSize size, std::array<QRgb, 4> colours, bool lossy) {
        m_pictures.append({ m_folder.filePath(QLatin1String(name)), size, colours, lossy });
    };
    // Sizes that divide neither side of the screen, one bitmap with odd sides; the last photo
    // is larger than the screen, so the program cuts it (tiling) or decodes it scaled (stretching).
    add("tile.bmp", { 37, 23 }, { qRgb(250, 20, 20), qRgb(20, 250, 20), qRgb(20, 20, 250), qRgb(250, 250, 20) }, false);
    add("bands.gif", { 64, 48 }, { qRgb(0, 0, 0), qRgb(255, 255, 255), qRgb(255, 0, 255), qRgb(0, 255, 255) }, false);
    add("photo.jpg", { 320, 240 }, { qRgb(200, 120, 40), qRgb(40, 120, 200), qRgb(120, 200, 40), qRgb(240, 240, 240) }, true);
    add("icon.ico", { 48, 48 }, { qRgb(128, 0, 0), qRgb(0, 128, 0), qRgb(0, 0, 128), qRgb(128, 128, 0) }, false);
    add("large.jpg", { 2400, 1800 }, { qRgb(30, 60, 90), qRgb(220, 40, 120), qRgb(90, 220, 60), qRgb(250, 200, 40) }, true);
    for (const Picture &picture : m_pictures) {
        if (!writePicture(picture, error)) {
            *error = picture.path + QStringLiteral(": ") + *error;
            return false;
        }
        // The picture must read back as drawn, or the screen checks below prove nothing.
        const QImage back(picture.path);
        if (back.size() != picture.size
            || !near(back.pixel(picture.size.width() / 4, picture.size.height() / 4), picture.colours[0],
                     picture.lossy ? 8 : 0)) {
            *error = picture.path + QStringLiteral(" does not read back as written");
            return false;
        }
    }
    return true;
}

bool Soak::startSession(QString *error)
{
    m_session = std::make_unique<XSession>(WindowManager::Openbox);
    if (!m_session->start()) {
        *error = m_session->errorString();
        return false;
    }
    m_serverPid = childNamed("Xvfb");
    m_managerPid = childNamed("openbox");
    m_game = m_session->createGameWindow(GameRect);
    if (!waitUntil([this] { return m_session->activeWindow() == m_game; }, Bound)) {
        *error = QStringLiteral("the window manager did not focus the game");
        return false;
    }
    // The program starts on a plain mid grey, no picture, tiling: the cycles take it from there.
    m_expected = { QString(), pack({ 128, 128, 128 }), 0 };
    // The session passes our environment on to the program: what is for the program alone is
    // set just around its start.
    QStringList environment = m_options.environment;
    if (!m_options.plainMalloc) {
        const QByteArray tunables = qgetenv("GLIBC_TUNABLES");
        environment.prepend(QStringLiteral("GLIBC_TUNABLES=") + QString::fromLocal8Bit(tunables)
                            + (tunables.isEmpty() ? "" : ":") + QString::fromLatin1(FixedMmapThreshold));
    }
    QList<QPair<QByteArray, std::optional<QByteArray>>> saved;
    for (const QString &setting : environment) {
        const QByteArray name = setting.section(QLatin1Char('='), 0, 0).toLocal8Bit();
        saved.append({ name, qEnvironmentVariableIsSet(name) ? std::optional(qgetenv(name)) : std::nullopt });
        qputenv(name, setting.section(QLatin1Char('='), 1).toLocal8Bit());
    }
    const bool started = m_session->startProgram(m_options.program, Application, storeText(m_expected));
    for (const auto &[name, value] : saved) {
        if (value)
            qputenv(name, *value);
        else
            qunsetenv(name);
    }
    if (!started) {
        *error = m_session->errorString();
        return false;
    }
    m_pid = m_session->program()->processId();
    if (!waitUntil([this] {
            m_backdrop = m_session->findProgramWindow(WindowClass);
            return m_backdrop != XCB_WINDOW_NONE && m_session->clientListStacking().contains(m_backdrop);
        }, Bound)) {
        *error = QStringLiteral("no managed backdrop window appeared");
        return false;
    }
    if (!waitUntil([this] { return m_session->isBelow(m_backdrop, m_game); }, Bound)) {
        *error = QStringLiteral("the backdrop did not go below the game");
        return false;
    }
    return true;
}

bool Soak::programRuns() const
{
    return m_session && m_session->program() && m_session->program()->state() == QProcess::Running;
}

Sample Soak::sample() const
{
    Sample s;
    s.wall = m_clock.elapsed() / 1000.0;
    s.rss = statusKiB(m_pid, "VmRSS");
    s.anon = statusKiB(m_pid, "RssAnon");
    s.file = statusKiB(m_pid, "RssFile");
    s.shmem = statusKiB(m_pid, "RssShmem");
    s.peak = statusKiB(m_pid, "VmHWM");
    s.fds = openFds(m_pid);
    s.cpu = cpuSeconds(m_pid);
    return s;
}

bool Soak::shown(xcb_window_t window)
{
    return m_session->programWindows(WindowClass).contains(window);
}

QRgb Soak::swatch()
{
    const QImage grabbed = m_session->grab(QRect(m_dialogOrigin + Swatch, QSize(1, 1)));
    return grabbed.isNull() ? 0 : grabbed.pixel(0, 0);
}

// A right click on the backdrop; then the dialog must be up as a user needs it: managed, with
// the keyboard, and its preview showing the stored colour (so it has been painted and seeded).
bool Soak::openDialog(QString *failure)
{
    m_session->click(OnBackdrop, XCB_BUTTON_INDEX_3);
    xcb_window_t dialog = XCB_WINDOW_NONE;
    if (!waitUntil([&] {
            const QList<xcb_window_t> managed = m_session->clientListStacking();
            for (const xcb_window_t window : m_session->programWindows(WindowClass))
                if (window != m_backdrop && managed.contains(window)) {
                    dialog = window;
                    return true;
                }
            return false;
        }, Bound)) {
        *failure = QStringLiteral("no dialog appeared");
        return false;
    }
    if (m_dialog == XCB_WINDOW_NONE && m_session->windowName(dialog) != Caption) {
        *failure = QStringLiteral("the window that appeared is named \"%1\"").arg(m_session->windowName(dialog));
        return false;
    }
    m_dialog = dialog;
    const QRect client = m_session->geometry(m_dialog);
    if (client.size() != DialogSize) {
        *failure = QStringLiteral("the dialog is %1 x %2").arg(client.width()).arg(client.height());
        return false;
    }
    m_dialogOrigin = client.topLeft();
    const auto rgb = unpack(m_expected.backColor);
    const QRgb stored = qRgb(rgb[0], rgb[1], rgb[2]);
    QRgb preview = 0;
    if (!waitUntil([&] {
            preview = swatch();
            return m_session->inputFocus() == m_dialog && preview == stored;
        }, Bound)) {
        *failure = QStringLiteral("the dialog did not get the keyboard or its preview shows %1, not %2")
                           .arg(describe(preview), describe(stored));
        return false;
    }
    return true;
}

// After a failed cycle: close the dialog as the window manager does, which cancels, and take
// what the store holds as the state to go on from.
bool Soak::closeDialogCancelling()
{
    if (m_dialog != XCB_WINDOW_NONE && shown(m_dialog)) {
        m_session->pressKey(XK_F4, { XK_Alt_L });
        if (!waitUntil([this] { return !shown(m_dialog); }, Bound))
            return false;
    }
    m_expected = readStore(m_session->storeFile());
    return m_expected.backColor >= 0;
}

// One OK: another picture, the other mode, one bar moved by one step. The bars go up red,
// green, blue, then down again, so the colour differs from the last OK's every time and stays
// near mid grey.
bool Soak::cycle(int index, QString *failure)
{
    const Picture &picture = m_pictures[index % m_pictures.size()];
    const bool stretch = index % 2 == 1;
    const int bar = index % 3;
    const bool up = (index / 3) % 2 == 0;

    if (!openDialog(failure))
        return false;

    // Replace the name as a user does: click into it, select it all, type over it.
    clickOnDialog(FileNameBox);
    m_session->pressKey(XK_a, { XK_Control_L });
    if (!m_session->typeText(picture.path)) {
        *failure = QStringLiteral("cannot type %1").arg(picture.path);
        return false;
    }

    // Every fourth time by the keyboard: back from the name box to the bar (the tab order is
    // red, green, blue, name), then an arrow key. Else the bar's arrow button is clicked.
    if (index % 4 == 3) {
        for (int step = 0; step < 3 - bar; ++step)
            m_session->pressKey(XK_Tab, { XK_Shift_L });
        m_session->pressKey(up ? XK_Right : XK_Left);
        ++m_keyboardSteps;
    } else {
        clickOnDialog(barArrow(bar, up));
    }
    clickOnDialog(stretch ? StretchOption : TileOption);

    auto rgb = unpack(m_expected.backColor);
    rgb[size_t(bar)] += up ? 1 : -1;
    const Stored wanted { picture.path, pack(rgb), stretch ? 1 : 0 };

    clickOnDialog(OkButton);
    if (!waitUntil([this] { return !shown(m_dialog); }, Bound)) {
        *failure = QStringLiteral("the dialog is still up after OK");
        return false;
    }
    // The store is written before the dialog hides.
    Stored stored;
    if (!waitUntil([&] { return (stored = readStore(m_session->storeFile())) == wanted; }, 2000)) {
        *failure = QStringLiteral("the store holds %1, not %2").arg(describe(stored), describe(wanted));
        return false;
    }
    m_expected = wanted;

    if (index % ScreenEvery == 0 || (index + 1) % m_options.checkpoint == 0 || index + 1 == m_options.cycles) {
        ++m_screenChecks;
        const QRect game = m_session->footprint(m_game);
        QString mismatch;
        if (!waitUntil([&] { return screenShows(m_session->grab(), picture, stretch, game, &mismatch); }, 5000)) {
            *failure = QStringLiteral("the screen does not show %1 %2: %3")
                               .arg(QFileInfo(picture.path).fileName(), stretch ? "stretched" : "tiled", mismatch);
            return false;
        }
        ++m_screenPassed;
    }
    return true;
}

Soak::Idle Soak::idle(const char *when)
{
    log("idle %s: %d s with no input", when, m_options.idleSeconds);
    Idle result;
    const double cpu = cpuSeconds(m_pid);
    const ThreadTimes run = threadTimes(m_pid);
    const ThreadTimes server = threadTimes(m_serverPid);
    const ThreadTimes manager = threadTimes(m_managerPid);
    QElapsedTimer timer;
    timer.start();
    // Nothing is sent to the X server meanwhile: whatever the program does is its own doing.
    pause(m_options.idleSeconds * 1000);
    result.seconds = timer.nsecsElapsed() / 1e9;
    result.cpu = cpuSeconds(m_pid) - cpu;
    result.run = spentBetween(run, threadTimes(m_pid), m_pid);
    result.server = spentBetween(server, threadTimes(m_serverPid), m_serverPid).total();
    result.manager = spentBetween(manager, threadTimes(m_managerPid), m_managerPid).total();
    // ...and the keeper has kept the backdrop under the game all the while.
    result.below = m_session->isBelow(m_backdrop, m_game);
    const double perHour = 3600.0 / result.seconds;
    log("idle %s: program %.2f s CPU in %.1f s: %.1f s/hour (scheduler: GUI thread %.1f, other threads "
        "%.1f s/hour); Xvfb %.1f s/hour, openbox %.1f s/hour",
        when, result.cpu, result.seconds, result.cpu * perHour, result.run.main * perHour,
        result.run.others * perHour, result.server * perHour, result.manager * perHour);
    return result;
}

void Soak::trace(int cycle)
{
    const Sample s = sample();
    if (cycle >= m_options.checkpoint && (m_trend.isEmpty() || cycle > m_trend.last().first))
        m_trend.append({ cycle, s.rss });
    if (!m_csv)
        return;
    QTextStream(m_csv.get()) << cycle << ',' << QString::number(s.wall, 'f', 2) << ',' << s.rss << ',' << s.anon
                             << ',' << s.file << ',' << s.shmem << ',' << s.fds << ','
                             << QString::number(s.cpu, 'f', 2) << '\n';
    m_csv->flush();
}

int Soak::run()
{
    m_clock.start();
    if (!m_options.csv.isEmpty()) {
        m_csv = std::make_unique<QFile>(m_options.csv);
        if (!m_csv->open(QIODevice::WriteOnly | QIODevice::Truncate | QIODevice::Text)) {
            std::fprintf(stderr, "bench_soak: cannot write %s\n", qPrintable(m_options.csv));
            return 2;
        }
        QTextStream(m_csv.get()) << "cycle,seconds,rss_kib,anon_kib,file_kib,shmem_kib,fds,cpu_s\n";
    }
    QString error;
    if (!makePictures(&error)) {
        std::fprintf(stderr, "bench_soak: cannot make the pictures: %s\n", qPrintable(error));
        return 2;
    }
    if (!startSession(&error)) {
        std::fprintf(stderr, "bench_soak: %s\n", qPrintable(error));
        return 2;
    }
    const Sample start = sample();
    log("program %s runs as pid %lld: RSS %lld KiB, %d fds", qPrintable(m_options.program), m_pid, start.rss,
        start.fds);
    trace(0);

    // Let start-up finish before the minute that counts.
    pause(2000);
    const Idle before = idle("before the OKs");

    int failures = 0;
    int done = 0;
    std::optional<Sample> atCheckpoint;
    const Sample cyclesStart = sample();
    QElapsedTimer pacing;
    pacing.start();
    for (int index = 0; index < m_options.cycles; ++index) {
        if (!programRuns())
            break;
        QString failure;
        QElapsedTimer busy;
        busy.start();
        const bool ok = cycle(index, &failure);
        m_busySeconds += busy.nsecsElapsed() / 1e9;
        if (ok) {
            ++done;
        } else {
            ++failures;
            log("cycle %d failed: %s", index + 1, qPrintable(failure));
            if (!programRuns() || !closeDialogCancelling() || failures >= MaxFailures)
                break;
        }
        trace(index + 1);
        if (index + 1 == m_options.checkpoint || index + 1 == m_options.cycles) {
            pause(SettleMs);
            const Sample s = sample();
            if (index + 1 == m_options.checkpoint)
                atCheckpoint = s;
            log("after %d OKs: RSS %lld KiB (anon %lld, file %lld, shmem %lld), %d fds, %.1f s CPU", index + 1,
                s.rss, s.anon, s.file, s.shmem, s.fds, s.cpu);
        } else if ((index + 1) % 100 == 0) {
            const Sample s = sample();
            log("after %d OKs: RSS %lld KiB (anon %lld, file %lld, shmem %lld), %d fds, %.1f s CPU", index + 1,
                s.rss, s.anon, s.file, s.shmem, s.fds, s.cpu);
        }
        // One cycle every period; a slow one is not made up for by hurrying the next.
        if (pacing.elapsed() < m_options.periodMs)
            pause(int(m_options.periodMs - pacing.elapsed()));
        pacing.start();
    }
    const double cyclesSeconds = m_clock.elapsed() / 1000.0 - cyclesStart.wall;
    if (!programRuns()) {
        log("the program has ended (exit status %d)", m_session->program() ? m_session->program()->exitCode() : -1);
        std::printf("\nRESULT: FAILED: the program ended during the run\n");
        return 2;
    }
    const Sample atEnd = sample();
    const Sample cyclesEnd = atEnd;
    const Idle after = idle("after the OKs");
    const Sample finish = sample();
    trace(m_options.cycles);

    const bool complete = done == m_options.cycles && failures == 0 && atCheckpoint.has_value();
    const double ratio = atCheckpoint && atCheckpoint->rss > 0 ? double(atEnd.rss) / double(atCheckpoint->rss) : 0;
    const bool rssHeld = atCheckpoint && ratio <= RssLimit;
    const bool fdsHeld = atCheckpoint && atEnd.fds <= atCheckpoint->fds;
    const double totalSeconds = finish.wall - start.wall;
    const int checkpoint = m_options.checkpoint;

    const double trend = slope(m_trend) * 1000;
    auto row = [](const QString &label, const QString &value) {
        std::printf("  %-38s %s\n", qPrintable(label), qPrintable(value));
    };
    auto perHour = [](double cpu, double seconds) { return seconds > 0 ? cpu * 3600 / seconds : 0; };
    std::printf("\n==== Soak summary ====\n");
    row(QStringLiteral("OKs verified in the store"),
        QStringLiteral("%1 of %2 (%3 failed; %4 bar steps by keyboard, the rest by clicks)")
                .arg(done).arg(m_options.cycles).arg(failures).arg(m_keyboardSteps));
    row(QStringLiteral("screen samples matching"), QStringLiteral("%1 of %2").arg(m_screenPassed).arg(m_screenChecks));
    row(QStringLiteral("cycles"), QStringLiteral("%1 s in all; %2 s busy per cycle on average")
                                          .arg(cyclesSeconds, 0, 'f', 1)
                                          .arg(m_busySeconds / std::max(1, done + failures), 0, 'f', 3));
    row(QStringLiteral("malloc"), m_options.plainMalloc ? QStringLiteral("glibc defaults") : QString::fromLatin1(FixedMmapThreshold));
    if (atCheckpoint) {
        row(QStringLiteral("RSS after %1 OKs").arg(checkpoint), QStringLiteral("%1 KiB").arg(atCheckpoint->rss));
        row(QStringLiteral("RSS at end (after %1 OKs)").arg(done), QStringLiteral("%1 KiB").arg(atEnd.rss));
        row(QStringLiteral("RSS ratio end / after %1").arg(checkpoint),
            QStringLiteral("%1 (limit %2)  %3").arg(ratio, 0, 'f', 4).arg(RssLimit, 0, 'f', 2).arg(rssHeld ? "PASS" : "FAIL"));
        row(QStringLiteral("RSS trend from %1 OKs on").arg(checkpoint),
            QStringLiteral("%1%2 KiB per 1000 OKs (least squares over every OK)")
                    .arg(trend >= 0 ? "+" : "").arg(trend, 0, 'f', 1));
        row(QStringLiteral("peak RSS (VmHWM) after %1 / at end").arg(checkpoint),
            QStringLiteral("%1 / %2 KiB").arg(atCheckpoint->peak).arg(atEnd.peak));
        row(QStringLiteral("fds after %1 OKs").arg(checkpoint), QString::number(atCheckpoint->fds));
        row(QStringLiteral("fds at end"), QStringLiteral("%1  %2").arg(atEnd.fds).arg(fdsHeld ? "PASS" : "FAIL"));
    } else {
        row(QStringLiteral("RSS, fds"), QStringLiteral("not measured: the run never reached %1 OKs").arg(checkpoint));
    }
    auto idleRow = [&](const QString &label, const Idle &idle) {
        row(label, QStringLiteral("%1 s/hour (%2 s CPU in %3 s; scheduler: %4 s/hour, GUI thread %5)")
                           .arg(perHour(idle.cpu, idle.seconds), 0, 'f', 1)
                           .arg(idle.cpu, 0, 'f', 2)
                           .arg(idle.seconds, 0, 'f', 0)
                           .arg(perHour(idle.run.total(), idle.seconds), 0, 'f', 1)
                           .arg(perHour(idle.run.main, idle.seconds), 0, 'f', 1));
    };
    idleRow(QStringLiteral("keeper CPU, idle before the OKs"), before);
    idleRow(QStringLiteral("keeper CPU, idle after the OKs"), after);
    row(QStringLiteral("Xvfb, openbox CPU, idle before"), QStringLiteral("%1, %2 s/hour")
                                                                .arg(perHour(before.server, before.seconds), 0, 'f', 1)
                                                                .arg(perHour(before.manager, before.seconds), 0, 'f', 1));
    row(QStringLiteral("total CPU over the run"), QStringLiteral("%1 s/hour (%2 s CPU in %3 s)")
                                                          .arg(perHour(finish.cpu - start.cpu, totalSeconds), 0, 'f', 1)
                                                          .arg(finish.cpu - start.cpu, 0, 'f', 1)
                                                          .arg(totalSeconds, 0, 'f', 0));
    row(QStringLiteral("CPU during the OK cycles"), QStringLiteral("%1 s/hour (%2 s CPU in %3 s)")
                                                            .arg(perHour(cyclesEnd.cpu - cyclesStart.cpu, cyclesSeconds), 0, 'f', 1)
                                                            .arg(cyclesEnd.cpu - cyclesStart.cpu, 0, 'f', 1)
                                                            .arg(cyclesSeconds, 0, 'f', 0));
    row(QStringLiteral("backdrop below the game after idling"),
        QStringLiteral("%1, %2").arg(before.below ? "yes" : "NO", after.below ? "yes" : "NO"));

    // Within the limit is not the same as flat: a steady climb is worth a look whatever the ratio.
    if (atCheckpoint && !m_options.plainMalloc && m_trend.size() >= 100 && trend > TrendNoteKiB)
        std::printf("\nnote: resident memory climbs steadily, %.0f KiB per 1000 OKs: something is kept from every OK\n",
                    trend);

    if (!complete || !before.below || !after.below) {
        std::printf("\nRESULT: FAILED: the run did not complete as intended\n");
        return 2;
    }
    if (!rssHeld || !fdsHeld) {
        std::printf("\nRESULT: FAILED:%s%s\n", rssHeld ? "" : " resident memory grew", fdsHeld ? "" : " descriptors leaked");
        return 1;
    }
    std::printf("\nRESULT: PASS\n");
    return 0;
}

} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Soak run of the backdrop program with its settings dialog."));
    parser.addHelpOption();
    const QCommandLineOption cycles(QStringLiteral("cycles"), QStringLiteral("OK cycles (1000)."), QStringLiteral("n"), QStringLiteral("1000"));
    const QCommandLineOption period(QStringLiteral("period-ms"), QStringLiteral("One cycle every this many ms (600)."), QStringLiteral("ms"), QStringLiteral("600"));
    const QCommandLineOption idleSeconds(QStringLiteral("idle-seconds"), QStringLiteral("Idle stretch before and after the cycles (60)."), QStringLiteral("s"), QStringLiteral("60"));
    const QCommandLineOption checkpoint(QStringLiteral("checkpoint"), QStringLiteral("Memory and descriptors are compared with their values after this many OKs (100)."), QStringLiteral("n"), QStringLiteral("100"));
    const QCommandLineOption csv(QStringLiteral("csv"), QStringLiteral("Write memory, descriptors and CPU after every OK to this file."), QStringLiteral("file"));
    const QCommandLineOption program(QStringLiteral("program"), QStringLiteral("The program to run."), QStringLiteral("path"), QStringLiteral(MOODBACKDROP_PROGRAM));
    const QCommandLineOption environment(QStringLiteral("env"), QStringLiteral("Set NAME=VALUE in the program's environment (again for more)."), QStringLiteral("setting"));
    const QCommandLineOption plainMalloc(QStringLiteral("plain-malloc"), QStringLiteral("Leave glibc's allocator to its defaults: resident memory then swings with its heap."));
    parser.addOptions({ cycles, period, idleSeconds, checkpoint, csv, program, environment, plainMalloc });
    parser.process(app);

    Options options;
    options.cycles = parser.value(cycles).toInt();
    options.periodMs = parser.value(period).toInt();
    options.idleSeconds = parser.value(idleSeconds).toInt();
    options.checkpoint = parser.value(checkpoint).toInt();
    options.csv = parser.value(csv);
    options.program = parser.value(program);
    options.environment = parser.values(environment);
    options.plainMalloc = parser.isSet(plainMalloc);
    for (const QString &setting : options.environment)
        if (!setting.contains(QLatin1Char('=')) || setting.startsWith(QLatin1Char('='))) {
            std::fprintf(stderr, "bench_soak: --env takes NAME=VALUE, not %s\n", qPrintable(setting));
            return 2;
        }
    if (options.cycles < 1 || options.periodMs < 0 || options.idleSeconds < 1 || options.checkpoint < 1
        || options.checkpoint > options.cycles) {
        std::fprintf(stderr, "bench_soak: need cycles >= checkpoint >= 1, period-ms >= 0, idle-seconds >= 1\n");
        return 2;
    }
    // Memory is compared at the same picture and mode only when both points are at the end of
    // a round of ten cycles; other values are allowed, for short trial runs.
    if (options.checkpoint % 10 != 0 || options.cycles % 10 != 0)
        std::fprintf(stderr, "bench_soak: note: checkpoint and cycles that are multiples of 10 compare "
                             "memory at the same picture and mode\n");
    Soak soak(options);
    return soak.run();
}
